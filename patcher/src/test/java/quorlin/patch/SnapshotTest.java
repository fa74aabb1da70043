package quorlin.patch;

import static org.junit.jupiter.api.Assertions.assertEquals;
import static org.junit.jupiter.api.Assertions.assertNotEquals;

import java.nio.file.Files;
import java.nio.file.Path;
import java.nio.file.StandardCopyOption;
import java.nio.file.attribute.FileTime;
import java.time.Instant;
import java.util.Map;
import java.util.Set;
import org.junit.jupiter.api.BeforeEach;
import org.junit.jupiter.api.Test;
import org.junit.jupiter.api.io.TempDir;

/** Snapshots: the instance's shareable files and the scope file, by size, time and identity. */
class SnapshotTest {
    private static final FileTime WHEN =
            FileTime.from(Instant.parse("2026-03-04T05:06:07.123456Z"));

    @TempDir
    Path root;
    private Path folder;
    private Path instance;
    private Path options;

    @BeforeEach
    void instance() throws Exception {
        MakerFixture maker = MakerFixture.create(root);
        folder = maker.folder;
        instance = maker.instance;
        options = MakerFixture.write(instance, "config/options 100%.txt", "render=far");
        MakerFixture.write(instance, "logs/latest.log", "not shared");
        Files.setLastModifiedTime(options, WHEN);
    }

    @Test
    void coversTheScannedFilesAndTheScopeFileOnlyWhenItExists() throws Exception {
        Path mod = instance.resolve("mods/example.jar").toRealPath();
        Path config = options.toRealPath();
        assertEquals(Set.of(mod, config),
                WatchPublisher.snapshot(folder, instance.toRealPath()).keySet());

        Path scope = MakerFixture.write(folder, "patch-scope.txt", "# nothing more\n");
        Map<Path, Stamp> snapshot = WatchPublisher.snapshot(folder, instance.toRealPath());
        assertEquals(Set.of(mod, config, scope), snapshot.keySet());
        assertEquals(Stamp.of(scope), snapshot.get(scope));
        assertEquals(10, snapshot.get(config).bytes());
        assertEquals(WHEN, snapshot.get(config).modified());
    }

    @Test
    void aChangeOfTimeAloneOrOfIdentityAloneIsAChange() throws Exception {
        Map<Path, Stamp> before = WatchPublisher.snapshot(folder, instance.toRealPath());
        assertEquals(before, WatchPublisher.snapshot(folder, instance.toRealPath()));

        // One microsecond later, same size and content.
        Files.setLastModifiedTime(options, FileTime.from(WHEN.toInstant().plusNanos(1000)));
        assertNotEquals(before, WatchPublisher.snapshot(folder, instance.toRealPath()));
        Files.setLastModifiedTime(options, WHEN);
        assertEquals(before, WatchPublisher.snapshot(folder, instance.toRealPath()));

        // Another file moved into its place, with the same size and time.
        Path other = MakerFixture.write(instance, "config/other.tmp", "render=far");
        Files.setLastModifiedTime(other, WHEN);
        Files.move(other, options, StandardCopyOption.REPLACE_EXISTING,
                StandardCopyOption.ATOMIC_MOVE);
        assertEquals(Stamp.of(options).bytes(), before.get(options.toRealPath()).bytes());
        assertNotEquals(before, WatchPublisher.snapshot(folder, instance.toRealPath()));
    }
}
