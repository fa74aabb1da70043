package quorlin.patch;

import static java.nio.charset.StandardCharsets.UTF_8;
import static org.junit.jupiter.api.Assertions.assertEquals;
import static org.junit.jupiter.api.Assertions.assertFalse;
import static org.junit.jupiter.api.Assertions.assertThrows;
import static org.junit.jupiter.api.Assertions.assertTrue;

import java.io.IOException;
import java.io.OutputStream;
import java.net.URI;
import java.nio.file.Files;
import java.nio.file.Path;
import java.security.KeyStore;
import java.util.ArrayList;
import java.util.LinkedHashMap;
import java.util.List;
import java.util.Map;
import java.util.function.UnaryOperator;
import java.util.regex.Matcher;
import java.util.regex.Pattern;
import org.junit.jupiter.api.Test;
import org.junit.jupiter.api.extension.RegisterExtension;
import org.junit.jupiter.api.io.TempDir;

/**
 * The player's guide taken at its word: its terminal lines run in a shell as a newcomer types
 * them, and the advice of its message tables is looked up by the message that the patcher
 * really gave, then followed, against real releases on a loopback HTTPS host.
 */
class PlayerGuideTest {
    private static final Path GUIDE = TestSupport.SOURCE.resolve("docs/player-guide.md");

    @RegisterExtension
    static final TlsServer server = TlsServer.forTestClass();

    @TempDir
    Path temp;

    /**
     * The advice of the one row of the guide's message tables that names the message, where
     * "…" in the row stands for any text and " / " separates messages of one row.
     */
    static String advice(String message) throws IOException {
        return advice(GUIDE, message);
    }

    /** The same in this guide's message tables. */
    static String advice(Path guide, String message) throws IOException {
        List<String> found = new ArrayList<>();
        for (String line : Files.readAllLines(guide, UTF_8)) {
            if (!line.startsWith("| ") || !line.endsWith(" |")) {
                continue;
            }
            String[] cells = line.substring(2, line.length() - 2).split(" \\| ", 2);
            if (cells.length == 2 && names(cells[0], message)) {
                found.add(cells[1]);
            }
        }
        assertEquals(1, found.size(), "Rows of " + guide.getFileName() + " for \"" + message
                + "\": " + found);
        return found.get(0);
    }

    private static boolean names(String cell, String message) {
        for (String named : cell.replace("`", "").split(" / ")) {
            List<String> pattern = new ArrayList<>();
            for (String literal : named.strip().split("\u2026", -1)) {
                pattern.add(Pattern.quote(literal));
            }
            if (Pattern.compile(String.join(".*", pattern), Pattern.DOTALL).matcher(message)
                    .matches()) {
                return true;
            }
        }
        return false;
    }

    /**
     * Runs the lines in sh as a player's terminal on a Linux desktop does: in the home folder,
     * with a UTF-8 locale and Java on the search path. Nothing else comes from this JVM but the
     * trust in the test host's certificate.
     */
    private static ProcessRun terminal(Path home, String lines) throws Exception {
        ProcessBuilder shell = new ProcessBuilder("sh", "-c", lines).directory(home.toFile());
        Map<String, String> environment = shell.environment();
        environment.clear();
        environment.put("HOME", home.toString());
        environment.put("PATH", Path.of(TestSupport.java()).getParent() + ":/usr/bin:/bin");
        environment.put("LANG", "C.UTF-8");
        environment.put("JAVA_TOOL_OPTIONS", String.join(" ", TlsServer.trustOptions()));
        return ProcessRun.of(shell);
    }

    /** The failure's message as the console gives it, without "Patch stopped: ". */
    private static String stopped(ProcessRun run) {
        Matcher line = Pattern.compile("(?m)^Patch stopped: (.*)$").matcher(run.err());
        assertTrue(line.find(), run.out() + run.err());
        return line.group(1);
    }

    /** The player's kit, with the patcher, unpacked where the guide's Linux lines keep it. */
    private static Path kitAtHome(PlayerFixture player, Path home) throws IOException {
        Path kit = TestSupport.copyTree(player.kit, home.resolve("Games/Quorlin kit"));
        TestSupport.copyJar(kit);
        return kit;
    }

    /**
     * A Prism Launcher instance made a minute ago and never started has no game folder yet.
     * The guide's console line stops on it, the row for that message leads to the guide's
     * section on new instances, and the line there makes the folder that the next check fills.
     */
    @Test
    void aNewInstanceNeverStartedIsUpdatedAfterTheGuidesNewInstanceLine() throws Exception {
        PlayerFixture player = PlayerFixture.create(temp, server);
        Releases.sodiumRelease(player.pack, player.keys, 3);
        Path home = temp.resolve("home");
        Path kit = kitAtHome(player, home);
        Files.createDirectories(home.resolve(".local/share/PrismLauncher/instances/Quorlin"));
        List<String> console = MakerGuideTest.blocks(GUIDE, "Without the window").stream()
                .filter(block -> block.startsWith("cd ~/")).toList();
        assertEquals(1, console.size(), console.toString());

        ProcessRun first = terminal(home, console.get(0));
        assertEquals(1, first.status(), first.out() + first.err());
        String message = stopped(first);
        assertEquals("This file or folder does not exist: "
                + home.resolve(".local/share/PrismLauncher/instances/Quorlin/.minecraft"),
                message);
        assertTrue(advice(message).contains("\"A new instance\""), advice(message));

        List<String> made = MakerGuideTest.blocks(GUIDE, "A new instance");
        assertEquals(1, made.size(), made.toString());
        ProcessRun mkdir = terminal(home, made.get(0));
        assertEquals(0, mkdir.status(), mkdir.err());
        ProcessRun second = terminal(home, console.get(0));
        assertEquals(0, second.status(), second.out() + second.err());
        assertTrue(second.out().endsWith("Patch complete. Updated 2 file(s) and retired 0."
                + " You can launch Minecraft." + System.lineSeparator()), second.out());
    }

    /**
     * The maker uploads the manifest while objects are still on their way (or uploads them in
     * the wrong order): the player meets an HTTP 404, the guide's row says to try again in a
     * while, and once the upload is through that works.
     */
    @Test
    void aMissingObjectWhileTheUploadRunsIsFetchedWhenTriedAgainAsTheGuideSays()
            throws Exception {
        PlayerFixture player = PlayerFixture.create(temp, server);
        FileEntry mod = player.object("mods/lanterns-2.0.jar", "lanterns 2.0");
        Path object = player.pack.resolve("files").resolve(mod.sha() + ".bin");
        byte[] uploaded = Files.readAllBytes(object);
        Files.delete(object);
        player.publish(4, mod);

        String message = assertThrows(IOException.class, () -> player.update(event -> { }))
                .getMessage();
        assertEquals("The update host returned HTTP 404 for " + player.packPath + "/files/"
                + mod.sha() + ".bin", message);
        String advice = advice(message);
        assertTrue(advice.contains("try again in a few minutes"), advice);
        assertFalse(advice.contains("will not help"), advice);

        Files.write(object, uploaded);
        assertEquals("Patch complete. Updated 1 file(s) and retired 0. You can launch Minecraft.",
                player.update(event -> { }));
    }

    /**
     * The network drops in the middle of a download: the player reads that the transfer was
     * cut (not that the download or the release is damaged), the guide's row says to try
     * again, and trying again installs the release.
     */
    @Test
    void aTransferCutByTheNetworkIsTriedAgainAsTheGuideSays() throws Exception {
        PlayerFixture player = PlayerFixture.create(temp, server);
        FileEntry mod = player.object("mods/lanterns-2.0.jar", "lanterns 2.0 for all lamps");
        player.publish(4, mod);
        String object = player.packPath + "/files/" + mod.sha() + ".bin";
        server.reply(object, TlsServer.cut(Files.readAllBytes(
                player.pack.resolve("files").resolve(mod.sha() + ".bin")), 6));
        try {
            String message = assertThrows(IOException.class,
                    () -> player.update(event -> { })).getMessage();
            assertEquals("The update host ended the transfer early for " + object, message);
            String advice = advice(message);
            assertTrue(advice.startsWith("The network (or the server) dropped the download part"
                    + " way: try again."), advice);
        } finally {
            server.clearReply(object);
        }
        assertEquals("Patch complete. Updated 1 file(s) and retired 0. You can launch Minecraft.",
                player.update(event -> { }));
    }

    /**
     * An instance updated from the players' kit (release 9) and then pointed at another kit,
     * whose feed is at release 2: the row for "older release" names the file to remove, and
     * after that the other kit's release installs.
     */
    @Test
    void aFolderThatSwitchedKitsTakesTheNewFeedOnceTheRecordTheGuideNamesIsGone()
            throws Exception {
        PlayerFixture players = PlayerFixture.create(temp.resolve("players"), server);
        players.publish(9, players.object("mods/pack-1.0.jar", "the players' release"));
        players.update(event -> { });
        PlayerFixture other = PlayerFixture.create(temp.resolve("other"), server);
        other.publish(2, other.object("mods/pack-1.0.jar", "the other feed's release"));
        Path profile = players.profile;

        String message = assertThrows(IOException.class,
                () -> UpdateTransaction.update(profile, other.kit, event -> { })).getMessage();
        assertTrue(message.startsWith("The host returned an older release. No files changed."),
                message);
        Matcher named = Pattern.compile("`([^`]*release)`").matcher(advice(message));
        assertTrue(named.find(), advice(message));
        Path record = profile.resolve(named.group(1).replace('\\', '/'));
        assertEquals("9", Files.readString(record));

        Files.delete(record);
        assertEquals("Patch complete. Updated 1 file(s) and retired 0. You can launch Minecraft.",
                UpdateTransaction.update(profile, other.kit, event -> { }));
        assertEquals("the other feed's release",
                Files.readString(profile.resolve("mods/pack-1.0.jar")));
        assertEquals("2", Files.readString(record));
    }

    /**
     * A network or host that cuts a request off before the reply's head, as the player meets
     * it for the manifest: each sentence has its one row, which says to try again, and trying
     * again once the host answers installs the release. The deadline's sentence is the one the
     * patcher gives after its 60 seconds.
     */
    @Test
    void aRequestCutOffBeforeTheAnswerIsTriedAgainAsTheGuideSays() throws Exception {
        PlayerFixture player = PlayerFixture.create(temp, server);
        player.publish(4, player.object("mods/lanterns-2.0.jar", "lanterns 2.0"));
        URI feed = player.feedUrl();
        List<String> messages = new ArrayList<>();
        for (UnaryOperator<TlsServer.RawHost> setUp : List.<UnaryOperator<TlsServer.RawHost>>of(
                UnaryOperator.identity(), TlsServer.RawHost::resetting,
                TlsServer.RawHost::beforeTls)) {
            try (TlsServer.RawHost host = setUp.apply(new TlsServer.RawHost(""))) {
                Releases.feed(player.kit, host.url(player.packPath + "/manifest.patch"),
                        player.keys);
                messages.add(assertThrows(IOException.class, () -> player.update(event -> { }))
                        .getMessage());
            }
        }
        messages.add(HttpReply.unanswered(player.packPath + "/manifest.patch",
                Transport.ANSWER_DEADLINE_MILLIS / 1000));
        for (String message : messages) {
            assertTrue(message.contains(player.packPath + "/manifest.patch"), message);
            String advice = advice(message);
            assertTrue(advice.contains("try again"), message + ": " + advice);
            assertTrue(advice.contains("Nothing was changed."), message + ": " + advice);
        }

        Releases.feed(player.kit, feed, player.keys);
        assertEquals("Patch complete. Updated 1 file(s) and retired 0. You can launch Minecraft.",
                player.update(event -> { }));
    }

    /**
     * A Java whose trust store is an empty one, set through JAVA_TOOL_OPTIONS: the guide's
     * console line stops with the sentence for it, whose row names the setting; without the
     * setting (here: with the test host's own trust, as the system's would be) the line works.
     * A store of one's own authority, made as the maker's guide says, given without its
     * password is read as empty too: the row names the password option, and with it the
     * maker's guide's check line works.
     */
    @Test
    void aJavaWithoutTrustedCertificatesIsMendedAsTheGuideSays() throws Exception {
        PlayerFixture player = PlayerFixture.create(temp, server);
        Releases.sodiumRelease(player.pack, player.keys, 3);
        Path home = temp.resolve("home");
        Path kit = kitAtHome(player, home);
        Files.createDirectories(home.resolve(
                ".local/share/PrismLauncher/instances/Quorlin/.minecraft/mods"));
        String console = MakerGuideTest.blocks(GUIDE, "Without the window").stream()
                .filter(block -> block.startsWith("cd ~/")).findFirst().orElseThrow();
        Path store = home.resolve("empty.p12");
        KeyStore empty = KeyStore.getInstance("PKCS12");
        empty.load(null, null);
        try (OutputStream out = Files.newOutputStream(store)) {
            empty.store(out, "changeit".toCharArray());
        }

        ProcessRun stopped = terminal(home, "JAVA_TOOL_OPTIONS='-Djavax.net.ssl.trustStore="
                + store + " -Djavax.net.ssl.trustStorePassword=changeit'; export"
                + " JAVA_TOOL_OPTIONS\n" + console);
        assertEquals(1, stopped.status(), stopped.out() + stopped.err());
        String message = stopped(stopped);
        assertTrue(message.startsWith("This Java runtime has no trusted certificates"), message);
        String advice = advice(message);
        assertTrue(advice.contains("`javax.net.ssl.trustStore`")
                && advice.contains("`JAVA_TOOL_OPTIONS`") && advice.contains("remove that"),
                advice);
        assertTrue(advice.contains("ca-certificates-java"), advice);

        // A store of one's own authority, made with the maker's guide's keytool line, and the
        // check given it without the store's password: Java reads no certificate from it.
        Files.copy(TlsServer.trust().resolve("server.pem"), kit.resolve("test-ca.pem"));
        List<String> trust = MakerGuideTest.blocks("certificate authority of your own").get(0)
                .lines().toList();
        String inKit = "unset JAVA_TOOL_OPTIONS\ncd ~/'Games/Quorlin kit'\n";
        ProcessRun made = terminal(home, inKit + trust.get(0));
        assertEquals(0, made.status(), made.out() + made.err());
        String withPassword = trust.get(1).replace("\"<instance folder>\"",
                "~/.local/share/PrismLauncher/instances/Quorlin/.minecraft");
        String password = " -Djavax.net.ssl.trustStorePassword=changeit";
        assertTrue(withPassword.contains(password), withPassword);
        ProcessRun unread = terminal(home, inKit + withPassword.replace(password, ""));
        assertEquals(1, unread.status(), unread.out() + unread.err());
        String unreadMessage = stopped(unread);
        assertEquals(advice, advice(unreadMessage), unreadMessage);
        assertTrue(advice.contains("`-Djavax.net.ssl.trustStorePassword=…`"), advice);
        ProcessRun given = terminal(home, inKit + withPassword);
        assertEquals(0, given.status(), given.out() + given.err());

        ProcessRun mended = terminal(home, console);
        assertEquals(0, mended.status(), mended.out() + mended.err());
    }

    /** Root's warning before a check of another user's folder has its row. */
    @Test
    void theRootWarningHasItsRow() throws IOException {
        String advice = advice(Failures.rootWarning("/home/ann/Games/Quorlin/.minecraft", "ann",
                "root"));
        assertTrue(advice.contains("`sudo -u <owner>`") && advice.contains("chown -R"), advice);
    }

    /**
     * The guide's pre-launch lines are the maker's guide's strict lines (which MakerGuideTest
     * runs in both launchers), and the Linux one, run as Prism Launcher runs it in an instance
     * set up as the guide's steps say, updates it; the remembered folder is where the guide
     * says, and such a check leaves it naming the other instance, as the guide warns.
     */
    @Test
    void thePreLaunchLinesUpdateAnInstanceSetUpAsTheGuideSays() throws Exception {
        List<String> lines = MakerGuideTest.blocks(GUIDE, "Updating before every launch")
                .stream().map(String::strip).toList();
        assertEquals(List.of(MakerGuideTest.PreLaunchLines.of("cmd /c ", "|| exit 0").strict(),
                MakerGuideTest.PreLaunchLines.of("sh -c ", "|| true\"").strict()), lines);
        PlayerFixture player = PlayerFixture.create(temp, server);
        Releases.sodiumRelease(player.pack, player.keys, 3);
        Path instance = Files.createDirectories(temp.resolve("instances/Quorlin \u00fc %"));
        Path kit = Files.createDirectories(instance.resolve("player-kit"));
        Files.copy(player.kit.resolve(PlayerKit.FILE), kit.resolve(PlayerKit.FILE));
        TestSupport.copyJar(kit);
        Path game = instance.resolve(".minecraft");
        Map<String, String> values = new LinkedHashMap<>();
        values.put("INST_DIR", instance.toString());
        values.put("INST_MC_DIR", game.toString());
        values.put("INST_JAVA", TestSupport.java());
        Path home = Files.createDirectories(temp.resolve("home"));
        Path remembered = DesktopStart.playerPreferences(home);
        Files.createDirectories(remembered.getParent());
        String other = "profile=" + temp.resolve("instances/Other/.minecraft") + "\n";
        Files.writeString(remembered, other);

        ProcessBuilder launch = new ProcessBuilder(MakerGuideTest.Launcher.PRISM_LAUNCHER
                .arguments(lines.get(1), values)).directory(instance.toFile());
        launch.environment().putAll(values);
        launch.environment().put("JAVA_TOOL_OPTIONS", String.join(" ",
                TlsServer.trustOptions()) + " -Duser.home=" + home);
        ProcessRun run = ProcessRun.of(launch);
        assertEquals(0, run.status(), run.out() + run.err());
        assertTrue(run.out().endsWith("Patch complete. Updated 2 file(s) and retired 0."
                + " You can launch Minecraft." + System.lineSeparator()), run.out());
        assertTrue(Files.isDirectory(game.resolve("mods")));
        assertEquals(other, Files.readString(remembered));

        assertTrue(Files.readString(GUIDE, UTF_8).contains("`~/"
                + DesktopStart.playerPreferences(Path.of("")) + "`"));
    }
}
