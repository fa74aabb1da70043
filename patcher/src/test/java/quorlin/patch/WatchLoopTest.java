package quorlin.patch;

import static java.nio.charset.StandardCharsets.UTF_8;
import static org.junit.jupiter.api.Assertions.assertEquals;
import static org.junit.jupiter.api.Assertions.assertTrue;
import static org.junit.jupiter.api.Assertions.fail;

import java.io.IOException;
import java.net.URI;
import java.nio.file.Files;
import java.nio.file.Path;
import java.util.ArrayList;
import java.util.List;
import java.util.Map;
import java.util.regex.Matcher;
import java.util.regex.Pattern;
import org.junit.jupiter.api.AfterEach;
import org.junit.jupiter.api.BeforeEach;
import org.junit.jupiter.api.Test;
import org.junit.jupiter.api.extension.RegisterExtension;
import org.junit.jupiter.api.io.TempDir;

/**
 * The watch loop against a real instance folder, with the real list build, publish, rclone and a
 * real S3 server on loopback. The loop runs in a child JVM (see {@link WatchChild}) and the test
 * steps it pass by pass, changing files in between, so no test waits for a clock.
 */
class WatchLoopTest {
    private static final String ACCESS_KEY = "loop-access-key";
    private static final String SECRET = "loop secret/+=%";
    private static final String SCANNING =
            "Scanning for changes. A release starts after two matching scans, 30 seconds apart.";
    private static final URI FEED = URI.create("https://cdn.example.com/quorlin/manifest.patch");

    @RegisterExtension
    static final S3Server server = S3Server.forTestClass(ACCESS_KEY, SECRET);

    @TempDir
    Path root;
    private Path folder;
    private Path instance;
    private Path options;
    private Session session;

    /** A publisher folder with keys and release 1 of an instance, as the maker left them. */
    @BeforeEach
    void publishedInstance() throws Exception {
        MakerFixture maker = MakerFixture.create(root, "mods/example mod.jar")
                .withStandInPatcher();
        folder = maker.folder;
        instance = maker.instance;
        options = MakerFixture.write(instance, "config/options 100%.txt", "render=far");
        MakerFixture.write(folder, "patch-scope.txt", "# what the pack shares\n");
        assertEquals(1, maker.firstRelease(FEED).sequence());
    }

    @AfterEach
    void stop() throws Exception {
        if (session != null) {
            session.close();
        }
    }

    @Test
    void releasesAfterTwoMatchingScansAndStaysQuietUntilTheScopeFileChanges() throws Exception {
        Files.writeString(options, "render=near");
        session = new Session("loop-release", null);
        server.createBucket("loop-release");

        assertEquals(List.of(SCANNING), session.first());
        assertEquals(0, requests("loop-release"));
        List<String> second = session.next();
        // The same report as the publish command's, against the live release.
        assertEquals(List.of("Changed 1 file: config/options 100%.txt.",
                "Release 2 holds 2 files (" + ReleaseReport.size(
                        Files.size(instance.resolve("mods/example mod.jar")) + 11) + ").",
                "A player on release 1 downloads 1 file (11 bytes).",
                "Release 2 lists 1 content object (11 bytes) that the live release 1 did not.",
                "Address in player-kit/feed.properties: " + FEED),
                assertSummaryThen("Patch 2 is live.", second));
        assertEquals(2, liveSequence("loop-release"));
        assertEquals(3, server.objects("loop-release").size(), "two objects and the manifest");
        int uploaded = requests("loop-release");

        assertEquals(List.of(), session.next());
        assertEquals(List.of(), session.next());
        Files.writeString(folder.resolve("patch-scope.txt"), "# what the pack shares\n# more\n");
        assertEquals(List.of(), session.next());
        assertEquals(List.of(), assertSummaryThen(
                "The published patch already matches this instance.", session.next()));
        assertEquals(List.of(), session.next());

        assertEquals(uploaded, requests("loop-release"));
        assertEquals("", session.errors());
    }

    @Test
    void anInstanceThatMatchesTheLiveReleaseIsReportedOnceAndNothingIsUploaded()
            throws Exception {
        session = new Session("loop-same", null);
        server.createBucket("loop-same");

        assertEquals(List.of(SCANNING), session.first());
        assertEquals(List.of(), assertSummaryThen(
                "The published patch already matches this instance.", session.next()));
        assertEquals(List.of(), session.next());
        assertEquals(List.of(), session.next());
        assertEquals(0, requests("loop-same"));
        assertEquals("", session.errors());
    }

    @Test
    void aFileThatChangesBeforeEveryScanNeverReleases() throws Exception {
        session = new Session("loop-busy", null);
        server.createBucket("loop-busy");
        assertEquals(List.of(SCANNING), session.first());
        for (int i = 0; i < 5; i++) {
            Files.writeString(options, "render=" + "x".repeat(i));
            assertEquals(List.of(), session.next());
        }
        assertEquals(0, requests("loop-busy"));
        assertSummaryThen("Patch 2 is live.", session.next());
        assertEquals(2, liveSequence("loop-busy"));
    }

    @Test
    void aChangeDuringTheReleaseAttemptUploadsNothingAndTheNextReleaseSkipsItsNumber()
            throws Exception {
        Files.writeString(options, "render=near");
        session = new Session("loop-moving", options);
        server.createBucket("loop-moving");

        assertEquals(List.of(SCANNING), session.first());
        assertSummaryThen("Files changed during the scan. Waiting for them to settle.",
                session.next());
        assertEquals(0, requests("loop-moving"));
        assertEquals(List.of(), session.next());
        assertSummaryThen("Patch 3 is live.", session.next());
        assertEquals(3, liveSequence("loop-moving"));
        assertEquals("render=near moved", server.objects("loop-moving").values().stream()
                .filter(content -> content.startsWith("render=")).findFirst().orElseThrow());
    }

    @Test
    void aFailedUploadPausesAndTheNextStablePairRetries() throws Exception {
        Files.writeString(options, "render=near");
        // The bucket does not exist yet, so rclone's copy really fails.
        session = new Session("loop-late", null);

        assertEquals(List.of(SCANNING), session.first());
        // The release was published to web/ and reported; its upload failed.
        List<String> failed = session.next();
        assertTrue(failed.get(0).startsWith("Scanned 1 mod JARs"), failed.get(0));
        assertEquals("Release 2 lists 1 content object (11 bytes) that the live release 1 did"
                + " not.",
                failed.get(failed.size() - 2));
        assertEquals("Publish paused: R2 upload failed during copy. Retrying after the next "
                + "stable scans." + System.lineSeparator(), session.errors());
        assertEquals(Map.of(), server.objects("loop-late"));

        server.createBucket("loop-late");
        assertEquals(List.of(), session.next());
        // The object the failed upload left in web/files has not reached the bucket: the
        // report counts it again, and rclone sends exactly it beside what release 1 lists
        // (which this fresh bucket lacks, unlike a real one).
        List<String> retried = assertSummaryThen("Patch 3 is live.", session.next());
        assertTrue(retried.contains("Release 3 lists 1 content object (11 bytes) that the live"
                + " release 1 did not."),
                retried.toString());
        String mod = Digests.hash(instance.resolve("mods/example mod.jar"));
        assertEquals(List.of("PUT /loop-late/files/" + Releases.sha("render=near".getBytes(UTF_8))
                + ".bin 200"), server.requests().stream()
                .filter(r -> r.matches("PUT /loop-late/files/[0-9a-f]{64}\\.bin 200")
                        && !r.contains(mod)).toList());
        assertEquals(3, liveSequence("loop-late"));
        assertEquals(List.of(), session.next());
    }

    // --- helpers ----------------------------------------------------------------------------

    /** Checks the list build's summary and the result; gives the release's report between. */
    private static List<String> assertSummaryThen(String result, List<String> pass) {
        assertTrue(pass.size() >= 2, pass.toString());
        assertTrue(pass.get(0).startsWith("Scanned 1 mod JARs"), pass.get(0));
        assertEquals(result, pass.get(pass.size() - 1));
        return pass.subList(1, pass.size() - 1);
    }

    private static int requests(String bucket) throws IOException {
        return (int) server.requests().stream().filter(r -> r.contains(" /" + bucket)).count();
    }

    private static long liveSequence(String bucket) throws IOException {
        String manifest = server.objects(bucket).get("manifest.patch");
        Matcher matcher = Pattern.compile("(?m)^sequence=(\\d+)\\r?$").matcher(manifest);
        assertTrue(matcher.find(), manifest);
        return Long.parseLong(matcher.group(1));
    }

    /** One watch in a child JVM, stepped pass by pass. */
    private final class Session {
        private final Process process;
        private final Path out;
        private final Path err;
        private final Path rclone;
        private int consumed;

        Session(String bucket, Path touch) throws IOException {
            out = root.resolve("loop-out.txt");
            err = root.resolve("loop-err.txt");
            rclone = root.resolve("rclone-output.txt");
            Files.createFile(out);
            Files.createFile(err);
            List<String> arguments = new ArrayList<>(List.of(folder.toString(),
                    instance.toString(), FEED.toString(), server.endpoint.toString(), bucket,
                    ACCESS_KEY, out.toString(), err.toString()));
            if (touch != null) {
                arguments.add(touch.toString());
            }
            ProcessBuilder builder = new ProcessBuilder(TestSupport.childJvm(
                    "-Djava.io.tmpdir=" + Files.createDirectories(root.resolve("tmp")))
                    .main(WatchChild.class, arguments.toArray(String[]::new)))
                    .redirectErrorStream(true).redirectOutput(rclone.toFile());
            TestSupport.rcloneTrusts(builder.environment(), server.certificate);
            process = builder.start();
            send(SECRET);
        }

        /** The output of the first pass. */
        List<String> first() throws Exception {
            return readPass();
        }

        /** Lets the loop run one more pass and returns what it printed. */
        List<String> next() throws Exception {
            send("go");
            return readPass();
        }

        String errors() throws IOException {
            return Files.readString(err, UTF_8);
        }

        private void send(String line) throws IOException {
            process.getOutputStream().write((line + "\n").getBytes(UTF_8));
            process.getOutputStream().flush();
        }

        private List<String> readPass() throws Exception {
            while (true) {
                List<String> lines = Files.readAllLines(out, UTF_8);
                int pause = lines.subList(consumed, lines.size()).indexOf("PAUSE");
                if (pause >= 0) {
                    List<String> pass = List.copyOf(lines.subList(consumed, consumed + pause));
                    consumed += pause + 1;
                    return pass;
                }
                if (!process.isAlive()) {
                    fail("The watch ended: " + Files.readString(rclone, UTF_8) + errors());
                }
                Thread.sleep(20);
            }
        }

        void close() throws Exception {
            process.getOutputStream().close();
            if (process.waitFor() != 0) {
                fail("The watch failed: " + Files.readString(rclone, UTF_8));
            }
        }
    }
}
