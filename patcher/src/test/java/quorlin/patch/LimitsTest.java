package quorlin.patch;

import static org.junit.jupiter.api.Assertions.assertEquals;
import static org.junit.jupiter.api.Assertions.assertFalse;
import static org.junit.jupiter.api.Assertions.assertThrows;
import static org.junit.jupiter.api.Assertions.assertTimeoutPreemptively;
import static org.junit.jupiter.api.Assertions.assertTrue;

import com.sun.management.ThreadMXBean;
import java.io.IOException;
import java.lang.management.ManagementFactory;
import java.net.URI;
import java.nio.charset.StandardCharsets;
import java.nio.file.Files;
import java.nio.file.Path;
import java.time.Duration;
import java.util.ArrayList;
import java.util.List;
import java.util.Random;
import java.util.concurrent.TimeUnit;
import org.junit.jupiter.api.Test;
import org.junit.jupiter.api.extension.RegisterExtension;
import org.junit.jupiter.api.io.TempDir;

/**
 * What a hostile or broken host cannot make the patcher do: read past its limits, hold more
 * than the manifest limit in memory, or let two patchers install into one profile at once.
 */
class LimitsTest {
    private static final String MANIFEST = "/limits/manifest.patch";
    @RegisterExtension
    static final TlsServer server = TlsServer.forTestClass();
    private static final Path web = server.root();

    @TempDir
    Path folder;

    /**
     * A reply that sends exactly these bytes and then holds the connection open: a client that
     * wanted one byte more would wait for it, so a prompt answer proves where reading stopped.
     */
    private static void holdAfter(String path, int bytes) {
        server.reply(path, TlsServer.slow(new byte[bytes], 60_000));
    }

    @Test
    void endlessManifestStopsAtTheLimitPlusOneByteWithBoundedMemory() throws Exception {
        server.reply(MANIFEST, TlsServer.endless());
        ThreadMXBean threads = (ThreadMXBean) ManagementFactory.getThreadMXBean();
        Runtime runtime = Runtime.getRuntime();
        System.gc();
        long usedBefore = runtime.totalMemory() - runtime.freeMemory();
        long allocatedBefore = threads.getCurrentThreadAllocatedBytes();

        assertEquals("The update manifest is too large.", assertThrows(IOException.class,
                () -> manifest(server.url(MANIFEST))).getMessage());
        long allocated = threads.getCurrentThreadAllocatedBytes() - allocatedBefore;
        System.gc();
        long retained = runtime.totalMemory() - runtime.freeMemory() - usedBefore;
        System.out.printf("endless manifest: %,d bytes allocated while reading, %,d retained%n",
                allocated, retained);
        // The limit's bytes are gathered once in pieces and once whole; a few MiB of TLS and
        // HTTP buffers come on top, but never a growing amount.
        assertTrue(allocated < 2L * ReleaseManifest.MANIFEST_LIMIT + (6 << 20), "" + allocated);
        assertTrue(retained < 4 << 20, "" + retained);
    }

    @Test
    void manifestReadingStopsAtExactly8388609Bytes() {
        holdAfter(MANIFEST, ReleaseManifest.MANIFEST_LIMIT + 1);
        assertEquals("The update manifest is too large.", assertTimeoutPreemptively(
                Duration.ofSeconds(20), () -> assertThrows(IOException.class,
                        () -> manifest(server.url(MANIFEST)))).getMessage());
    }

    @Test
    void objectReadingStopsAtItsListedSizePlusOneByte() throws IOException {
        FileEntry entry = Releases.entry("mods/endless.jar", new byte[100_000]);
        String path = "/limits/files/" + entry.sha() + ".bin";
        URI address = Transport.objectAddress(server.url(MANIFEST), entry.sha());
        Path destination = folder.resolve("download-1.tmp");

        holdAfter(path, 100_001);
        assertEquals("Download exceeded its listed size: mods/endless.jar",
                assertTimeoutPreemptively(Duration.ofSeconds(20), () -> assertThrows(
                        IOException.class,
                        () -> TestSupport.download(address, destination, entry))).getMessage());
        assertTrue(Files.size(destination) <= 100_000);

        server.reply(path, TlsServer.endless());
        assertThrows(IOException.class, () -> TestSupport.download(address, destination, entry));
        assertTrue(Files.size(destination) <= 100_000);
    }

    /**
     * Two real patcher processes on one profile, started a random moment apart while one mod
     * is slow to arrive: each ends at the old or the new release, whenever they overlap one of
     * them stops with the busy message, and no file of the player's is ever lost. Six rounds
     * by default, fifty in the long run.
     */
    @Test
    void twoPatchersOnOneProfile() throws Exception {
        Path pack = Files.createDirectories(web.resolve("two"));
        java.security.KeyPair keys = Releases.keys();
        List<FileEntry> entries = new ArrayList<>();
        byte[] slow = "slow mod".getBytes(StandardCharsets.UTF_8);
        for (String name : List.of("mods/slow.jar", "config/a #1.toml", "mods/b \u00fc.jar")) {
            byte[] content = name.equals("mods/slow.jar") ? slow
                    : ("content of " + name).getBytes(StandardCharsets.UTF_8);
            Releases.object(pack, content);
            entries.add(Releases.entry(name, content));
        }
        // The slow mod keeps its patcher inside the installation, holding the lock, a while.
        server.reply("/two/files/" + Releases.sha(slow) + ".bin", TlsServer.slow(slow, 800));
        Files.write(pack.resolve("manifest.patch"),
                Releases.manifest(keys.getPrivate(), Releases.body(5, entries)));
        Path kit = Files.createDirectories(folder.resolve("kit"));
        Releases.feed(kit, server.url("/two/manifest.patch"), keys);

        int rounds = TestSupport.longRun() ? 50 : 6;
        Random random = new Random(50);
        int overlaps = 0;
        for (int round = 0; round < rounds; round++) {
            Path profile = Files.createDirectories(folder.resolve("profile " + round)
                    .resolve("mods")).getParent();
            Files.writeString(profile.resolve("mods/own.jar"), "player's own");
            Files.createDirectories(profile.resolve("config"));
            Files.writeString(profile.resolve("config/a #1.toml"), "old");
            Process first = patcher(kit, profile, folder.resolve("first " + round));
            Thread.sleep(random.nextInt(1500));
            Process second = patcher(kit, profile, folder.resolve("second " + round));
            int busy = 0;
            for (Process process : List.of(first, second)) {
                assertTrue(process.waitFor(120, TimeUnit.SECONDS), "a patcher hung");
            }
            for (String name : List.of("first ", "second ")) {
                Path out = folder.resolve(name + round);
                String err = Files.readString(out.resolveSibling(out.getFileName() + ".err"));
                String text = Files.readString(out);
                if (err.isEmpty()) {
                    assertTrue(text.endsWith("You can launch Minecraft." + System.lineSeparator()),
                            text);
                } else {
                    assertEquals("Patch stopped: " + UpdaterFolder.BUSY
                            + System.lineSeparator(), err);
                    assertFalse(text.contains("Installing"), text);
                    busy++;
                }
            }
            assertTrue(busy < 2, "both patchers stopped");
            overlaps += busy;
            assertEquals("5", Files.readString(profile.resolve(
                    UpdaterFolder.UPDATER_FOLDER + "/release")));
            assertEquals("player's own", Files.readString(profile.resolve("mods/own.jar")));
            for (FileEntry entry : entries) {
                assertEquals(entry.sha(), Digests.hash(profile.resolve(entry.path())));
            }
            try (var names = Files.list(profile.resolve(UpdaterFolder.UPDATER_FOLDER))) {
                assertEquals(List.of("lock", "release"),
                        names.map(name -> name.getFileName().toString()).sorted().toList());
            }
        }
        System.out.printf("two patchers: %d rounds, %d overlapped%n", rounds, overlaps);
        assertTrue(overlaps > 0, "the patchers never overlapped, so the lock was never tried");
    }

    private static Process patcher(Path kit, Path profile, Path out) throws IOException {
        List<String> command = TestSupport.childJvm("-XX:TieredStopAtLevel=1", "-XX:+UseSerialGC")
                .english().kit(kit).trusting().jar(TestSupport.JAR, "check", profile.toString());
        return new ProcessBuilder(command).redirectOutput(out.toFile())
                .redirectError(out.resolveSibling(out.getFileName() + ".err").toFile()).start();
    }

    /** The manifest at the address, within the players' limit. */
    private static byte[] manifest(URI address) throws IOException {
        return Transport.downloadManifest(address, ReleaseManifest.MANIFEST_LIMIT);
    }
}
