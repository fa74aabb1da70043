package quorlin.patch;

import static org.junit.jupiter.api.Assertions.assertEquals;
import static org.junit.jupiter.api.Assertions.assertTrue;

import java.nio.file.Files;
import java.nio.file.Path;
import org.junit.jupiter.api.Test;

class PatcherHomeTest {
    @Test
    void homeFolderIsTheFolderOfTheRunningCode() {
        Path home = PatcherHome.HOME_FOLDER;
        assertTrue(Files.isDirectory(home), String.valueOf(home));
        Path location = TestSupport.JAR.toAbsolutePath();
        // The test classes run from the built archive, so its folder is the home folder.
        assertEquals(location.getParent(), home);
    }
}
