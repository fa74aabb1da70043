package quorlin.patch;

import static java.nio.charset.StandardCharsets.ISO_8859_1;
import static org.junit.jupiter.api.Assertions.assertEquals;
import static org.junit.jupiter.api.Assertions.assertFalse;
import static org.junit.jupiter.api.Assertions.assertThrows;
import static org.junit.jupiter.api.Assertions.assertTrue;
import static org.junit.jupiter.api.Assumptions.assumeTrue;
import static quorlin.patch.TestSupport.succeeds;

import java.io.IOException;
import java.nio.file.Files;
import java.nio.file.Path;
import java.util.List;
import java.util.stream.Stream;
import org.junit.jupiter.api.Test;
import org.junit.jupiter.api.io.TempDir;

/**
 * The safe files' cases that need root: a file with the immutable flag, a full disk and another
 * file system (small tmpfs mounts). Without root they skip; the rest are in SafeFilesTest.
 */
class SafeFilesRootTest {
    @TempDir
    Path temp;

    @Test
    void aFailedRenameLeavesTheTargetIntactAndNoTemporaryFile() throws Exception {
        Path file = temp.resolve("patch-list.txt");
        Files.writeString(file, "old");
        assumeTrue(succeeds("chattr", "+i", file.toString()), "chattr +i needs root on ext4");
        try {
            assertThrows(IOException.class,
                    () -> SafeFiles.atomicWrite(file, "new".getBytes(ISO_8859_1)));
        } finally {
            succeeds("chattr", "-i", file.toString());
        }
        assertEquals("old", Files.readString(file));
        assertEquals(List.of(file), listing());
    }

    @Test
    void aFailedWriteOnAFullDiskLeavesTheTargetIntactAndNoTemporaryFile() throws Exception {
        Path disk = Files.createDirectories(temp.resolve("disk"));
        assumeTrue(succeeds("mount", "-t", "tmpfs", "-o", "size=64k", "tmpfs", disk.toString()),
                "mounting a small tmpfs needs root");
        try {
            Path file = disk.resolve("manifest.patch");
            Files.writeString(file, "old");
            IOException e = assertThrows(IOException.class,
                    () -> SafeFiles.atomicWrite(file, new byte[1 << 20]));
            assertTrue(e.getMessage().contains("No space left"), e.getMessage());
            assertEquals("old", Files.readString(file));
            try (Stream<Path> left = Files.list(disk)) {
                assertEquals(List.of(file), left.toList());
            }
        } finally {
            succeeds("umount", disk.toString());
        }
    }

    @Test
    void moveNeverCopiesAcrossFileSystems() throws Exception {
        Path target = Files.writeString(temp.resolve("b"), "old");
        Path disk = Files.createDirectories(temp.resolve("other disk"));
        assumeTrue(succeeds("mount", "-t", "tmpfs", "-o", "size=64k", "tmpfs", disk.toString()),
                "mounting a tmpfs needs root");
        try {
            assertThrows(IOException.class, () -> SafeFiles.move(target, disk.resolve("b")));
            assertTrue(Files.exists(target));
            assertFalse(Files.exists(disk.resolve("b")));
        } finally {
            succeeds("umount", disk.toString());
        }
    }

    private List<Path> listing() throws IOException {
        try (Stream<Path> files = Files.walk(temp)) {
            return files.filter(p -> !p.equals(temp)).sorted().toList();
        }
    }
}
