package quorlin.patch;

import static org.junit.jupiter.api.Assertions.assertEquals;

import java.io.IOException;
import java.nio.file.AccessDeniedException;
import java.nio.file.FileSystemException;
import java.nio.file.InvalidPathException;
import java.nio.file.NoSuchFileException;
import org.junit.jupiter.api.Test;

class FailuresTest {
    @Test
    void errorMessageIsTheMessageOrTheShortTypeName() {
        assertEquals("Disk full.", Failures.errorMessage(new IOException("Disk full.")));
        assertEquals("", Failures.errorMessage(new IOException("")));
        assertEquals("NoSuchFileException",
                Failures.errorMessage(new NoSuchFileException(null)));
        assertEquals("This file or folder does not exist: /p/mods",
                Failures.errorMessage(new NoSuchFileException("/p/mods")));
        assertEquals("Access was denied to /p/a -> /p/b",
                Failures.errorMessage(new AccessDeniedException("/p/a", "/p/b", null)));
        assertEquals("/p/a: Read-only file system", Failures.errorMessage(
                new FileSystemException("/p/a", null, "Read-only file system")));
        // A name the file system's charset holds is refused for what it is, not the locale.
        assertEquals("Illegal char <<> at index 1: x<y", Failures.errorMessage(
                new InvalidPathException("x<y", "Illegal char <<> at index 1")));
    }
}
