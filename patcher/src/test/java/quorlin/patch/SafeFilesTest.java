package quorlin.patch;

import static java.nio.charset.StandardCharsets.ISO_8859_1;
import static org.junit.jupiter.api.Assertions.assertEquals;
import static org.junit.jupiter.api.Assertions.assertFalse;
import static org.junit.jupiter.api.Assertions.assertThrows;

import java.io.IOException;
import java.nio.file.Files;
import java.nio.file.Path;
import java.nio.file.attribute.PosixFilePermissions;
import java.util.List;
import java.util.stream.Stream;
import org.junit.jupiter.api.Test;
import org.junit.jupiter.api.io.TempDir;

class SafeFilesTest {
    @TempDir
    Path temp;

    // --- atomicWrite and move ---

    @Test
    void atomicWriteReplacesTheFileWholeWithOwnerOnlyPermissions() throws IOException {
        Path file = temp.resolve("release %#=é");
        Files.writeString(file, "old contents that are longer");
        SafeFiles.atomicWrite(file, "new".getBytes(ISO_8859_1));
        assertEquals("new", Files.readString(file));
        assertEquals(List.of(file), listing());
        if (Files.getFileStore(file).supportsFileAttributeView("posix")) {
            assertEquals("rw-------",
                    PosixFilePermissions.toString(Files.getPosixFilePermissions(file)));
        }
    }

    @Test
    void atomicWriteIntoAMissingFolderFailsAndCreatesNothing() throws IOException {
        Path file = temp.resolve("missing/settings.properties");
        assertThrows(IOException.class, () -> SafeFiles.atomicWrite(file, new byte[1]));
        assertEquals(List.of(), listing());
    }

    @Test
    void moveReplacesTheTarget() throws Exception {
        Path source = temp.resolve("a");
        Path target = temp.resolve("b");
        Files.writeString(source, "new");
        Files.writeString(target, "old");
        SafeFiles.move(source, target);
        assertEquals("new", Files.readString(target));
        assertFalse(Files.exists(source));
    }

    private List<Path> listing() throws IOException {
        try (Stream<Path> files = Files.walk(temp)) {
            return files.filter(p -> !p.equals(temp)).sorted().toList();
        }
    }
}
