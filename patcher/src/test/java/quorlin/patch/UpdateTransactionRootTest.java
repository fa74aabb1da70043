package quorlin.patch;

import static org.junit.jupiter.api.Assertions.assertEquals;
import static org.junit.jupiter.api.Assertions.assertFalse;
import static org.junit.jupiter.api.Assertions.assertThrows;
import static org.junit.jupiter.api.Assertions.assertTrue;
import static quorlin.patch.TestSupport.run;
import static quorlin.patch.TestSupport.succeeds;

import java.io.IOException;
import java.io.UncheckedIOException;
import java.nio.file.AtomicMoveNotSupportedException;
import java.nio.file.Files;
import java.nio.file.Path;
import java.util.Arrays;
import java.util.List;
import java.util.SortedMap;
import java.util.function.Consumer;
import java.util.stream.Stream;
import org.junit.jupiter.api.Assumptions;
import org.junit.jupiter.api.BeforeEach;
import org.junit.jupiter.api.Test;
import org.junit.jupiter.api.extension.RegisterExtension;
import org.junit.jupiter.api.io.TempDir;

/**
 * The cases of the transaction that need root: another volume mounted in the profile or the
 * updater folder (tmpfs, bind mounts), and a folder with the immutable flag. Without root they
 * skip; the rest of the transaction's tests are in UpdateTransactionTest.
 */
class UpdateTransactionRootTest {
    @RegisterExtension
    static final TlsServer server = TlsServer.forTestClass();

    @TempDir
    Path root;
    PlayerFixture player;
    Path profile;
    Path updater;

    @BeforeEach
    void profileKitAndHost() throws IOException {
        player = PlayerFixture.create(root, server);
        profile = player.profile;
        updater = player.updater;
    }

    /** Mounts a small tmpfs at the folder: another volume, as a second drive would be. */
    static void mountVolume(Path folder) throws IOException, InterruptedException {
        Assumptions.assumeTrue(succeeds("mount", "-t", "tmpfs", "-o", "size=1m", "tmpfs",
                folder.toString()), "mounting a tmpfs needs root");
    }

    // ---- the updater folder and the sweep ------------------------------------------------

    @Test
    void updaterFolderWithAnotherVolumeMountedThereIsRefused() throws Exception {
        player.publish(1, player.object("config/a.txt", "a"));
        Path elsewhere = Files.createDirectories(root.resolve("elsewhere"));
        // The Linux counterpart of a junction or a volume mounted in a folder on Windows.
        mountVolume(elsewhere);
        Files.createDirectories(updater);
        run("mount", "--bind", elsewhere.toString(), updater.toString());
        try {
            assertEquals("Unsafe updater folder.", player.failure());
            assertEquals(List.of(), Arrays.asList(elsewhere.toFile().list()));
        } finally {
            run("umount", updater.toString());
            run("umount", elsewhere.toString());
        }
        assertFalse(Files.exists(profile.resolve("config/a.txt")));
    }

    @Test
    void theSweepRemovesOnlyWhatThePatcherMakesAndNeverEntersAnotherVolume() throws Exception {
        // A folder of the player's on another volume, mounted where a killed run's folder would
        // be (a junction on Windows does the same): nothing in it is the sweep's, not even a
        // file named like a backup.
        Path volume = Files.createDirectories(root.resolve("other volume"));
        mountVolume(volume);
        Path mounted = Files.createDirectories(updater.resolve("patch-111"));
        try {
            Path shared = Files.createDirectories(volume.resolve("world backups"));
            Files.writeString(shared.resolve("notes.txt"), "the player's notes");
            Files.writeString(shared.resolve("world-backup.zip"), "a whole world");
            Files.writeString(shared.resolve("previous-5.bak"), "named like a backup");
            run("mount", "--bind", shared.toString(), mounted.toString());
            try {
                SortedMap<String, String> theirs = ProfileTree.snapshot(shared);
                // A killed run's own folder, where someone also left a file of their own.
                Path killed = Files.createDirectories(updater.resolve("patch-222"));
                Files.writeString(killed.resolve("download-3.tmp"), "half a downl");
                Files.writeString(killed.resolve("previous-4.bak"), "old a");
                Files.writeString(killed.resolve("notes.txt"), "put here by hand");
                player.publish(1, player.object("config/a.txt", "new a"));

                assertEquals("Patch complete. Updated 1 file(s) and retired 0. You can launch "
                        + "Minecraft.", player.update());
                assertEquals(theirs, ProfileTree.snapshot(shared));
                assertEquals(List.of("lock", "patch-111", "patch-222", "release"),
                        player.updaterEntries());
                assertEquals(List.of("notes.txt"), Arrays.asList(killed.toFile().list()));
            } finally {
                run("umount", mounted.toString());
            }
        } finally {
            run("umount", volume.toString());
        }
    }

    // ---- failures while applying ----------------------------------------------------------

    @Test
    void failedMoveRestoresEveryCompletedStepAndKeepsTheRecord() throws Exception {
        player.publish(1, player.object("config/a.txt", "old a"),
                player.object("locked/b.txt", "old b"),
                player.object("mods/old.jar", "old"));
        player.update();
        Path locked = profile.resolve("locked");
        Assumptions.assumeTrue(succeeds("chattr", "+i", locked.toString()),
                "chattr +i needs root and a file system with the immutable flag");
        try {
            Assumptions.assumeFalse(Files.isWritable(locked.resolve("b.txt"))
                    && succeeds("touch", locked.resolve("probe").toString()),
                    "the immutable flag is not enforced here");
            player.publish(2, player.object("config/a.txt", "new a"),
                    player.object("mods/new.jar", "new", "mods/old.jar"),
                    player.object("locked/b.txt", "new b"));
            SortedMap<String, String> before = ProfileTree.snapshot(profile);

            String message = player.failure();
            assertTrue(message.startsWith(
                    "Could not apply the patch. Close Minecraft and try again. "), message);
            assertTrue(message.contains("locked/b.txt"), message);
            assertEquals(before, ProfileTree.snapshot(profile));
            assertEquals("1", player.record());
            assertEquals(List.of("lock", "release"), player.updaterEntries());
        } finally {
            run("chattr", "-i", locked.toString());
        }
    }

    @Test
    void failedRestoreKeepsTheBackupsAndNamesTheirFolder() throws Exception {
        Path mods = profile.resolve("mods");
        Assumptions.assumeTrue(succeeds("mount", "-t", "tmpfs", "-o", "size=1m", "tmpfs",
                mods.toString()), "mounting a tmpfs needs root");
        try {
            player.write("config/a.txt", "old a");
            player.write("mods/new.jar", "new");
            player.write("mods/old.jar", "old");
            player.publish(1, player.object("config/a.txt", "new a"),
                    player.object("mods/new.jar", "new", "mods/old.jar"),
                    player.object("config/fresh.txt", "fresh"));
            // Deleting the retired mod works on its own volume, but putting it back from the
            // updater folder cannot be a rename; and a folder where the release record belongs
            // makes the very last step fail.
            Consumer<UpdateProgress> progress = event -> {
                player.events.add(event);
                if (event.installing()) {
                    try {
                        Files.createDirectories(updater.resolve("release").resolve("in the way"));
                    } catch (IOException e) {
                        throw new UncheckedIOException(e);
                    }
                }
            };

            IOException e = assertThrows(IOException.class,
                    () -> player.update(progress));
            List<String> kept = player.updaterEntries().stream()
                    .filter(name -> name.startsWith("patch-")).toList();
            assertEquals(1, kept.size());
            Path folder = updater.resolve(kept.get(0));
            assertEquals("Could not fully restore the profile. Backups are in " + folder,
                    e.getMessage());
            assertEquals("old a", player.read("config/a.txt"));
            assertFalse(Files.exists(profile.resolve("config/fresh.txt")));
            assertFalse(Files.exists(mods.resolve("old.jar")));
            try (Stream<Path> backups = Files.list(folder)) {
                assertTrue(backups.anyMatch(backup -> {
                    try {
                        return Files.readString(backup).equals("old");
                    } catch (IOException unreadable) {
                        return false;
                    }
                }), "the retired mod's backup is kept");
            }
            assertEquals(AtomicMoveNotSupportedException.class,
                    e.getCause().getSuppressed()[0].getClass());
            // config/a.txt was put back and config/fresh.txt taken out again; the index names the
            // one backup still needed, not the placeholder that stood for the new file.
            String index = Files.readString(folder.resolve(UpdaterFolder.RESTORE_INDEX));
            assertTrue(index.matches("previous-\\d+\\.bak\tmods/old\\.jar\\R"), index);
            assertEquals("old", Files.readString(folder.resolve(index.split("\t")[0])));
        } finally {
            run("umount", mods.toString());
        }
    }
}
