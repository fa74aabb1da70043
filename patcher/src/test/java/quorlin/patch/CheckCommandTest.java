package quorlin.patch;

import static org.junit.jupiter.api.Assertions.assertArrayEquals;
import static org.junit.jupiter.api.Assertions.assertEquals;
import static org.junit.jupiter.api.Assertions.assertFalse;
import static org.junit.jupiter.api.Assertions.assertThrows;
import static org.junit.jupiter.api.Assertions.assertTrue;

import java.io.ByteArrayOutputStream;
import java.io.IOException;
import java.io.OutputStream;
import java.io.PrintStream;
import java.net.URI;
import java.nio.channels.FileChannel;
import java.nio.channels.FileLock;
import java.nio.charset.StandardCharsets;
import java.nio.file.Files;
import java.nio.file.Path;
import java.nio.file.StandardOpenOption;
import java.nio.file.attribute.PosixFilePermission;
import java.security.KeyStore;
import java.time.Duration;
import java.util.ArrayList;
import java.util.Arrays;
import java.util.List;
import java.util.Locale;
import java.util.Set;
import java.util.stream.Stream;
import org.junit.jupiter.api.AfterAll;
import org.junit.jupiter.api.BeforeEach;
import org.junit.jupiter.api.Test;
import org.junit.jupiter.api.extension.RegisterExtension;
import org.junit.jupiter.api.io.TempDir;
import org.junit.jupiter.params.ParameterizedTest;
import org.junit.jupiter.params.provider.Arguments;
import org.junit.jupiter.params.provider.CsvSource;
import org.junit.jupiter.params.provider.MethodSource;
import org.junit.jupiter.params.provider.ValueSource;

class CheckCommandTest {
    @RegisterExtension
    static final TlsServer server = TlsServer.forTestClass();
    private static final Locale locale = Locale.getDefault();

    @TempDir
    Path root;
    PlayerFixture player;
    Path profile;
    Path kit;

    @AfterAll
    static void stop() {
        Locale.setDefault(locale);
    }

    @BeforeEach
    void profileKitAndRelease() throws IOException {
        player = PlayerFixture.create(root, server);
        profile = player.profile;
        kit = player.kit;
        player.publish(2, player.object("mods/a.jar", "content of mods/a.jar"),
                player.object("config/b.toml", "content of config/b.toml"));
    }

    @ParameterizedTest
    @CsvSource({
        "Verified mods/a.jar, 3, 1200, false, '3 / 1,200 files'",
        "Verified mods/a.jar, 12345, 12345, false, '12,345 / 12,345 files'",
        "Downloading update\u2026, 0, 5, false, Downloading update\u2026",
        "Reading the update manifest\u2026, 0, -1, false, Reading the update manifest\u2026",
        "Installing verified files\u2026, 5, 5, true, Installing verified files\u2026"})
    void progressPrinterShowsCountsInTheUserLocaleOrTheMessage(String message, int completed,
            int total, boolean installing, String line) {
        Locale.setDefault(Locale.ENGLISH);
        ByteArrayOutputStream bytes = new ByteArrayOutputStream();
        PrintStream out = new PrintStream(bytes, true, StandardCharsets.UTF_8);

        ConsoleProgress.progressPrinter(out).accept(
                new UpdateProgress(message, completed, total, installing));
        assertEquals(line + System.lineSeparator(), bytes.toString(StandardCharsets.UTF_8));
    }

    @ParameterizedTest(name = "{0}")
    @CsvSource({
        "de-DE, '1.234 / 20.000 files'",
        "fr-FR, '1\u202F234 / 20\u202F000 files'",
        "de-CH, '1\u2019234 / 20\u2019000 files'",
        "fa-IR, '1,234 / 20,000 files'",
        "ar-EG, '1,234 / 20,000 files'",
        "hi-IN, '1,234 / 20,000 files'",
        "mr-IN, '1,234 / 20,000 files'",
        "th-TH-u-nu-thai, '1,234 / 20,000 files'"})
    void progressPrinterGroupsTheLocaleWayWithAsciiDigits(String locale, String line) {
        Locale.setDefault(Locale.forLanguageTag(locale));
        ByteArrayOutputStream bytes = new ByteArrayOutputStream();
        PrintStream out = new PrintStream(bytes, true, StandardCharsets.UTF_8);

        ConsoleProgress.progressPrinter(out).accept(new UpdateProgress("x", 1234, 20000, false));
        assertEquals(line + System.lineSeparator(), bytes.toString(StandardCharsets.UTF_8));
    }

    @Test
    void checkPrintsEachEventThenTheResult() throws Exception {
        Locale.setDefault(Locale.ENGLISH);
        ByteArrayOutputStream bytes = new ByteArrayOutputStream();
        PrintStream out = new PrintStream(bytes, true, StandardCharsets.UTF_8);

        QuorlinPatch.run(player.home(), List.of("check", profile.toString()), System.in, out,
                System.err);
        String n = System.lineSeparator();
        assertEquals("Reading the update manifest\u2026" + n + "Checking your installed files\u2026"
                + n + "Downloading update\u2026" + n + "Downloading mods/a.jar" + n
                + "1 / 2 files" + n + "1 / 2 files" + n + "2 / 2 files" + n
                + "Installing verified files\u2026" + n
                + "Patch complete. Updated 2 file(s) and retired 0. You can launch Minecraft." + n,
                bytes.toString(StandardCharsets.UTF_8));
    }

    private Process patcher(String... arguments) throws IOException {
        return new ProcessBuilder(patcherCommand(true, arguments)).start();
    }

    /** The patcher archive as a child JVM, trusting the test server's certificate or not. */
    private List<String> patcherCommand(boolean trusted, String... arguments)
            throws IOException {
        TestSupport.ChildJvm patcher = TestSupport.childJvm().english().kit(kit);
        if (trusted) {
            patcher.trusting();
        }
        return patcher.jar(TestSupport.JAR, arguments);
    }

    private static String text(byte[] bytes) {
        return new String(bytes, StandardCharsets.UTF_8);
    }

    @Test
    void patcherProcessUpdatesThenReportsUpToDate() throws Exception {
        Process first = patcher("check", profile.toString());
        String out = text(first.getInputStream().readAllBytes());
        assertEquals(0, first.waitFor(), text(first.getErrorStream().readAllBytes()));
        assertTrue(out.endsWith("2 / 2 files" + System.lineSeparator()
                + "Installing verified files\u2026" + System.lineSeparator()
                + "Patch complete. Updated 2 file(s) and retired 0. You can launch Minecraft."
                + System.lineSeparator()), out);

        Process second = patcher("check", profile.toString());
        assertTrue(text(second.getInputStream().readAllBytes()).endsWith(
                "You're up to date. You can launch Minecraft." + System.lineSeparator()));
        assertEquals(0, second.waitFor());
    }

    /**
     * The console check is the one that runs before every game start: it loads no class of the
     * window toolkit, neither when it installs nor when it finds the profile up to date.
     */
    @Test
    void checkLoadsNoWindowToolkitClass() throws Exception {
        for (String result : List.of("Patch complete. Updated 2 file(s) and retired 0. You can "
                + "launch Minecraft.", "You're up to date. You can launch Minecraft.")) {
            Path log = root.resolve("classes-" + result.length() + ".log");
            ProcessRun check = ProcessRun.of(TestSupport.childJvm().english().kit(kit)
                    .trusting().options(List.of("-Xlog:class+load=info:file=" + log))
                    .jar(TestSupport.JAR, "check", profile.toString()));
            assertEquals(0, check.status(), check.err());
            assertTrue(check.out().endsWith(result + System.lineSeparator()), check.out());
            List<String> classes = Files.readAllLines(log, StandardCharsets.UTF_8);
            assertTrue(classes.stream().anyMatch(line -> line.contains(
                    " quorlin.patch.UpdateTransaction ")), "the log names the classes loaded");
            List<String> toolkit = classes.stream().filter(line -> line.matches(
                    ".* (java\\.awt|javax\\.swing|sun\\.awt|sun\\.java2d)\\..*")).toList();
            assertEquals(List.of(), toolkit);
        }
    }

    /**
     * A server running as another user than the one who ran the check must read its mods: what
     * a check installs has the mode of a file newly made in its folder, under the same umask.
     */
    @ParameterizedTest(name = "umask {0}")
    @ValueSource(strings = {"022", "007"})
    void installedFilesTakeTheModeOfANewFileInTheirFolder(String umask) throws Exception {
        Path fresh = profile.resolve("mods/fresh.jar");
        List<String> command = new ArrayList<>(List.of("sh", "-c",
                "umask " + umask + " && : > \"$0\" && exec \"$@\"", fresh.toString()));
        command.addAll(patcherCommand(true, "check", profile.toString()));
        ProcessRun check = ProcessRun.of(command);
        assertEquals(0, check.status(), check.err());

        Set<PosixFilePermission> mode = Files.getPosixFilePermissions(fresh);
        assertEquals(mode, Files.getPosixFilePermissions(profile.resolve("mods/a.jar")));
        assertEquals(mode, Files.getPosixFilePermissions(profile.resolve("config/b.toml")));
    }

    @Test
    void secondPatcherOnALockedProfileStopsWithStatus1() throws Exception {
        Path updater = Files.createDirectories(
                profile.resolve(UpdaterFolder.UPDATER_FOLDER));
        try (FileChannel channel = FileChannel.open(updater.resolve("lock"),
                StandardOpenOption.CREATE, StandardOpenOption.WRITE);
             FileLock held = channel.lock()) {
            Process second = patcher("check", profile.toString());
            String err = text(second.getErrorStream().readAllBytes());
            assertEquals(1, second.waitFor());
            assertEquals("Patch stopped: This profile is already being updated."
                    + System.lineSeparator(), err);
            assertTrue(held.isValid());
        }
        assertEquals(List.of("lock"), List.of(updater.toFile().list()));
    }

    @Test
    void folderWithoutModsStopsWithStatus1() throws Exception {
        Process check = patcher("check", kit.toString());
        String err = text(check.getErrorStream().readAllBytes());
        assertEquals(1, check.waitFor());
        assertEquals("Patch stopped: Choose the Minecraft profile folder containing the mods "
                + "folder." + System.lineSeparator(), err);
    }

    @ParameterizedTest(name = "reply {0}")
    @CsvSource({"of a stated length, 21", "in chunks, 0"})
    void hostThatStallsInTheMiddleOfABodyEndsTheRunAfterOneReadTimeOut(String reply,
            long length) throws Exception {
        byte[] content = "content of mods/a.jar".getBytes(StandardCharsets.UTF_8);
        String object = player.packPath + "/files/" + Releases.sha(content) + ".bin";
        server.reply(object, TlsServer.stalled(Arrays.copyOf(content, 8), length));
        ByteArrayOutputStream printed = new ByteArrayOutputStream();

        long start = System.nanoTime();
        Exception stopped = assertThrows(Exception.class, () -> QuorlinPatch.run(player.home(),
                List.of("check", profile.toString()), System.in, new PrintStream(printed),
                System.err));
        Duration taken = Duration.ofNanos(System.nanoTime() - start);

        assertEquals("The update host stopped sending " + object + ": Read timed out",
                Failures.errorMessage(stopped));
        // One read time-out is 30 s; closing must not wait for the silent host a second time.
        assertTrue(taken.compareTo(Duration.ofSeconds(45)) < 0, taken.toString());
        // Nothing of the connection is left behind, for the runtime to close some time later.
        assertEquals(0, server.connectionsFromThisProcess());
    }

    static Stream<Arguments> unreachableHosts() throws IOException {
        return Stream.of(
                Arguments.of("unknown host", URI.create("https://nohost.invalid/manifest.patch"),
                        true, "The update host could not be found: nohost.invalid"),
                Arguments.of("nothing listening", TestSupport.refusingAddress(), true,
                        "Could not connect to the update host: Connection refused"),
                Arguments.of("certificate of no trusted authority",
                        server.url("/pack/manifest.patch"), false,
                        "The update host's certificate is not trusted: PKIX path building failed"));
    }

    @ParameterizedTest(name = "{0}")
    @MethodSource("unreachableHosts")
    void unreachableHostIsNamedInASentenceThatKeepsThePlatformText(String name, URI feed,
            boolean trusted, String sentence) throws Exception {
        Releases.feed(kit, feed, player.keys);

        ProcessRun check = ProcessRun.of(patcherCommand(trusted, "check", profile.toString()));
        assertEquals(1, check.status(), check.out());
        assertTrue(check.err().startsWith("Patch stopped: " + sentence), check.err());
        assertEquals(1, check.err().lines().count(), check.err());
    }

    /**
     * A Java whose trust store holds no certificate (the fault of some Linux Java packages), or
     * is pointed at a file that is no store: the check against the test host ends with the
     * sentence that says so and how to mend it, not the runtime's "Unexpected error: …".
     */
    @ParameterizedTest(name = "{0}")
    @CsvSource({
        "a store without certificates, true, the trustAnchors parameter must be non-empty",
        "an empty file, false, problem accessing trust store"})
    void aJavaWithoutTrustedCertificatesSaysHowToMendIt(String store, boolean keyStore,
            String platform) throws Exception {
        Path file = root.resolve("trust store.p12");
        if (keyStore) {
            KeyStore empty = KeyStore.getInstance("PKCS12");
            empty.load(null, null);
            try (OutputStream out = Files.newOutputStream(file)) {
                empty.store(out, "changeit".toCharArray());
            }
        } else {
            Files.createFile(file);
        }

        ProcessRun check = ProcessRun.of(TestSupport.childJvm().english().kit(kit).options(
                List.of("-Djavax.net.ssl.trustStore=" + file,
                        "-Djavax.net.ssl.trustStorePassword=changeit"))
                .jar(TestSupport.JAR, "check", profile.toString()));
        assertEquals(1, check.status(), check.out());
        assertEquals("Patch stopped: This Java runtime has no trusted certificates (" + platform
                + "), so it cannot check the update host. Install your system's CA certificates"
                + " package (ca-certificates-java on Debian and Ubuntu), use another Java, or"
                + " remove a javax.net.ssl.trustStore setting (in JAVA_TOOL_OPTIONS, for"
                + " example) that names a wrong file or password." + System.lineSeparator(),
                check.err());
        assertFalse(Files.exists(profile.resolve(UpdaterFolder.UPDATER_FOLDER)));
    }

    /**
     * A check started with a locale that has no UTF-8 (LANG=C is what a systemd service gets
     * unless told otherwise): Java can name no file beyond ASCII, and says that the locale is
     * the cause and which variable to set; with a UTF-8 locale the same release installs.
     */
    @ParameterizedTest(name = "{0}")
    @CsvSource({"LANG=C, LANG", "LC_ALL=POSIX, LC_ALL",
        // LC_ALL outranks LC_CTYPE, which would have given UTF-8.
        "LC_ALL=C LC_CTYPE=C.UTF-8, LC_ALL", "LANG=C.UTF-8, ''"})
    void checkUnderALocaleWithoutUtf8NamesTheLocaleAsTheCause(String variables, String named)
            throws Exception {
        String name = "config/caf\u00e9 cr\u00e8me.toml";
        byte[] content = "flavour = 3".getBytes(StandardCharsets.UTF_8);
        player.publish(3, player.object(name, "flavour = 3"));
        Path plain = Files.createDirectories(root.resolve("plain/mods")).getParent();
        // Folders named in ASCII, so that only the release's name is beyond the locale.
        Path plainKit = Files.createDirectories(root.resolve("plain kit"));
        Releases.feed(plainKit, player.feedUrl(), player.keys);

        Process process = TestSupport.locale(new ProcessBuilder(TestSupport.childJvm()
                .kit(plainKit).trusting().jar(TestSupport.JAR, "check", plain.toString())),
                variables.split(" ")).start();
        process.getOutputStream().close();
        String err = text(process.getErrorStream().readAllBytes());
        int status = process.waitFor();

        if (named.isEmpty()) {
            assertEquals(0, status, err);
            assertArrayEquals(content, Files.readAllBytes(plain.resolve(name)));
        } else {
            assertEquals(1, status, err);
            // The name itself prints as the locale allows: "caf? cr?me.toml".
            assertTrue(err.startsWith("Patch stopped: This system's language setting cannot"
                    + " name the file or folder caf"), err);
            assertTrue(err.endsWith("; set " + named + "=C.UTF-8 (or another UTF-8 locale) and"
                    + " try again." + System.lineSeparator()), err);
            assertFalse(Files.exists(plain.resolve("config")), "nothing was installed");
        }
    }
}
