package quorlin.patch;

import static java.nio.charset.StandardCharsets.UTF_8;
import static org.junit.jupiter.api.Assertions.assertEquals;
import static org.junit.jupiter.api.Assertions.assertFalse;
import static org.junit.jupiter.api.Assertions.assertTrue;

import java.nio.file.Files;
import java.nio.file.Path;
import java.nio.file.attribute.PosixFilePermissions;
import java.util.List;
import java.util.Map;
import org.junit.jupiter.api.AfterEach;
import org.junit.jupiter.api.BeforeEach;
import org.junit.jupiter.api.Test;
import org.junit.jupiter.api.io.TempDir;
import org.junit.jupiter.params.ParameterizedTest;
import org.junit.jupiter.params.provider.CsvSource;
import org.junit.jupiter.params.provider.ValueSource;

/**
 * The watch command as the maker meets it: the real archive, copied into a publisher folder, run
 * on a real pseudo-terminal, with release 1 online on a loopback HTTPS server.
 */
class WatchConsoleTest {
    private static final String R2 = "https://0123abcd.r2.cloudflarestorage.com";
    private static final String CONFIRM = "Type WATCH and press Enter to start: ";
    private static final String ACCESS = "Cloudflare Access Key ID: ";
    private static final String SECRET = "Cloudflare Secret Access Key (hidden): ";

    @TempDir
    Path root;
    private Path folder;
    private Path instance;
    private TlsServer server;
    private PtySession session;

    @BeforeEach
    void publisherFolder() throws Exception {
        MakerFixture maker = MakerFixture.create(root).withPatcherArchive();
        folder = maker.folder;
        instance = maker.instance;
        server = maker.serveWeb();
        maker.firstRelease(server.url("/manifest.patch"));
        // The path may be followed by spaces and a line end.
        Files.writeString(folder.resolve("patch-instance.txt"), instance + "  \n");
    }

    @AfterEach
    void stop() {
        if (session != null) {
            session.kill();
        }
        server.close();
    }

    @Test
    void confirmedWatchShowsTheBannerHidesTheSecretAndStartsTheLoop() throws Exception {
        session = watch(Map.of());
        session.expect("Watching " + instance.toRealPath() + "\n"
                + "Uploading to my-bucket\n"
                + "Keep Minecraft closed in this instance while the watcher is active.\n"
                + "Press Ctrl+C when you want to stop automatic publishing.\n"
                + CONFIRM);
        session.type("wAtCh");
        session.expect(ACCESS);
        session.type("  key-id  ");
        session.expect(SECRET);
        session.type("very-hidden-secret");
        session.expect("Scanning for changes. A release starts after two matching scans, "
                + "30 seconds apart.");
        assertTrue(session.screen().contains(ACCESS + "  key-id  \n"), session.screen());
        assertFalse(session.screen().contains("very-hidden-secret"), session.screen());
        assertEquals(List.of("/manifest.patch"), server.requests());
    }

    @ParameterizedTest(name = "[{0}]")
    @ValueSource(strings = {" watch", "watch ", "", "no", "<Ctrl+D>"})
    void anyOtherAnswerEndsQuietlyAndSuccessfully(String answer) throws Exception {
        session = watch(Map.of());
        session.expect(CONFIRM);
        if (answer.equals("<Ctrl+D>")) {
            session.endInput();
        } else {
            session.type(answer);
        }
        assertEquals(0, session.exitStatus(), session.screen());
        String after = session.screen().substring(session.screen().indexOf(CONFIRM)
                + CONFIRM.length());
        assertEquals(answer.equals("<Ctrl+D>") ? "" : answer + "\n", after);
        assertEquals(List.of(), server.requests());
    }

    @ParameterizedTest(name = "key [{0}] secret [{1}]")
    @CsvSource(quoteCharacter = '"', value = {
        "\"   \", secret",
        "key-id, \"\"",
        "<Ctrl+D>, unused",
    })
    void aMissingCredentialIsRefused(String key, String secret) throws Exception {
        session = watch(Map.of());
        session.expect(CONFIRM);
        session.type("WATCH");
        session.expect(ACCESS);
        if (key.equals("<Ctrl+D>")) {
            session.endInput();
        } else {
            session.type(key);
        }
        session.expect(SECRET);
        if (key.equals("<Ctrl+D>")) {
            session.endInput();
        } else {
            session.type(secret);
        }
        session.expect("Patch stopped: Both Cloudflare S3 credentials are required.");
        assertEquals(1, session.exitStatus());
        assertEquals(List.of(), server.requests());
    }

    @Test
    void withNoReleaseOnlineTheWatchStopsBeforeItsLoop() throws Exception {
        server.reply("/manifest.patch", TlsServer.status(404));
        session = watch(Map.of());
        session.expect(CONFIRM);
        session.type("watch");
        session.expect(ACCESS);
        session.type("key-id");
        session.expect(SECRET);
        session.type("a secret with spaces ");
        session.expect("Patch stopped: The update host returned HTTP 404");
        assertEquals(1, session.exitStatus());
        assertFalse(session.screen().contains("Scanning for changes"), session.screen());
    }

    @ParameterizedTest(name = "rclone {0}")
    @ValueSource(strings = {"absent", "broken"})
    void withoutWorkingRcloneTheWatchAsksForNothing(String state) throws Exception {
        Path bin = Files.createDirectories(root.resolve("bin"));
        if (state.equals("broken")) {
            // The program is found but fails.
            Path rclone = bin.resolve("rclone");
            Files.writeString(rclone, "#!/bin/sh\necho broken\nexit 3\n");
            Files.setPosixFilePermissions(rclone, PosixFilePermissions.fromString("rwxr-xr-x"));
        }
        session = watch(Map.of("PATH", bin.toString()));
        session.expect("Patch stopped: Install rclone and confirm rclone version works in a new "
                + "PowerShell window.");
        assertEquals(1, session.exitStatus());
        assertFalse(session.screen().contains("Watching"), session.screen());
        assertFalse(session.screen().contains("broken"), session.screen());
    }

    @Test
    void withoutATerminalTheWatchSendsTheMakerToTheScript() throws Exception {
        String output = stoppedWithoutTerminal(command("my-bucket", R2));
        assertEquals("Patch stopped: Open Watch and Upload.cmd directly to enter your "
                + "credentials." + System.lineSeparator(), output);
    }

    @Test
    void aSecondPublisherOnTheSameFolderIsRefusedUntilTheFirstEnds() throws Exception {
        session = watch(Map.of());
        session.expect(CONFIRM);

        for (List<String> second : List.of(command("my-bucket", R2), publishCommand())) {
            String output = stoppedWithoutTerminal(second);
            assertEquals("Patch stopped: The publisher is already running. Stop it before "
                    + "starting another." + System.lineSeparator(), output);
        }

        session.type("not now");
        assertEquals(0, session.exitStatus());
        String output = stoppedWithoutTerminal(command("my-bucket", R2));
        assertTrue(output.contains("Open Watch and Upload.cmd directly"), output);
    }

    @Test
    void anEndpointThatIsNoUriFailsAfterTakingTheLock() throws Exception {
        String output = stoppedWithoutTerminal(command("my-bucket", "https://a b"));
        assertTrue(output.startsWith("Patch stopped: Illegal character in authority"), output);
        assertTrue(Files.exists(folder.resolve(".publisher.lock")));
    }

    // --- helpers ----------------------------------------------------------------------------

    /**
     * Runs the command in the root folder with no terminal and no input, checks that it ended
     * with status 1, and gives all it printed.
     */
    private String stoppedWithoutTerminal(List<String> command) throws Exception {
        Process process = new ProcessBuilder(command)
                .directory(root.toFile()).redirectErrorStream(true).start();
        process.getOutputStream().close();
        String output = new String(process.getInputStream().readAllBytes(), UTF_8);
        assertEquals(1, process.waitFor(), output);
        return output;
    }

    private PtySession watch(Map<String, String> environment) throws Exception {
        return new PtySession(command("my-bucket", R2), root, environment);
    }

    private List<String> command(String bucket, String endpoint) throws Exception {
        return patcher("watch", bucket, endpoint);
    }

    private List<String> publishCommand() throws Exception {
        return patcher("publish", server.url("/manifest.patch").toString());
    }

    /** The archive in the publisher folder as a child JVM, trusting the test server. */
    private List<String> patcher(String... arguments) throws Exception {
        return TestSupport.childJvm().trusting()
                .jar(folder.resolve(PublisherFolder.PATCHER), arguments);
    }
}
