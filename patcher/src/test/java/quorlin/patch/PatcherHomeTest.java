package quorlin.patch;

import static org.junit.jupiter.api.Assertions.assertEquals;
import static org.junit.jupiter.api.Assertions.assertTrue;

import java.nio.file.Files;
import java.nio.file.Path;
import org.junit.jupiter.api.Test;
import org.junit.jupiter.params.ParameterizedTest;
import org.junit.jupiter.params.provider.CsvSource;

class PatcherHomeTest {
    @Test
    void homeFolderIsTheFolderOfTheRunningCode() throws Exception {
        Path home = PatcherHome.of(null, null, null).HOME_FOLDER();
        assertTrue(Files.isDirectory(home), String.valueOf(home));
        Path location = TestSupport.JAR.toAbsolutePath();
        // The test classes run from the built archive, so its folder is the home folder.
        assertEquals(location.getParent(), home);
    }

    @ParameterizedTest(name = "user home and working folder {0}")
    @CsvSource(nullValues = "none", value = {
        "/home/\u00fc ser,  /home/\u00fc ser",
        "none,            none",
        // The runtime names no folder that is a path: none, which only the desktop needs.
        "bad<NUL>home,    none"})
    void userHomeAndWorkingFolderAreTheFoldersTheRuntimeNames(String named, String home)
            throws Exception {
        String text = named == null ? null : named.replace("<NUL>", "\u0000");
        assertEquals(home == null ? null : Path.of(home), PatcherHome.of(null, text, null)
                .userHome());
        assertEquals(home == null ? null : Path.of(home), PatcherHome.of(null, null, text)
                .workingFolder());
    }

    @ParameterizedTest(name = "launcher folder {0}")
    @CsvSource(nullValues = "none", value = {
        "none,                  /patcher folder",
        "/My Pack #1 = \u00fc,  /My Pack #1 = \u00fc",
        // Not a path at all: no kit, which the update reports as a missing one.
        "bad<NUL>folder,        none"})
    void kitIsTheLauncherFolderElseThePatchersOwn(String launcher, String kit) {
        Path folder = Path.of("/patcher folder");
        assertEquals(kit == null ? null : Path.of(kit),
                PatcherHome.kitFolder(launcher == null ? null
                        : launcher.replace("<NUL>", "\u0000"), folder));
    }
}
