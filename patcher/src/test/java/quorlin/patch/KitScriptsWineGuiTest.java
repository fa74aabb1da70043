package quorlin.patch;

import static org.junit.jupiter.api.Assertions.assertEquals;
import static org.junit.jupiter.api.Assertions.assertTrue;
import static quorlin.patch.WineRoad.win;

import java.io.File;
import java.io.IOException;
import java.nio.charset.StandardCharsets;
import java.nio.file.Files;
import java.nio.file.Path;
import java.security.KeyPair;
import java.util.ArrayList;
import java.util.LinkedHashMap;
import java.util.List;
import java.util.Map;
import java.util.SortedMap;
import java.util.concurrent.TimeUnit;
import java.util.stream.Stream;
import org.junit.jupiter.api.Test;
import org.junit.jupiter.api.io.TempDir;
import org.junit.jupiter.params.ParameterizedTest;
import org.junit.jupiter.params.provider.Arguments;
import org.junit.jupiter.params.provider.EnumSource;
import org.junit.jupiter.params.provider.MethodSource;

/**
 * The kit's scripts as makers and players run them: the real files from kit/, under Wine's
 * cmd.exe as Explorer starts them (a dropped folder as the argument), in folders whose names hold
 * spaces and characters outside the ANSI code page, with the real patcher archive. The java.exe
 * and javaw.exe on the PATH are stand-ins that read their command line in the ANSI code page as
 * the Windows Java launcher does and hand it to this machine's Java ({@link WineRoad}), so a path
 * that a script hands through the command line arrives as a real Java would see it.
 *
 * A script that runs a command keeps its console open until a key is pressed (keys are fed on
 * standard input here, and the prompt must follow the command's last words), then ends with the
 * command's status.
 *
 * Two faults of Wine's cmd, which Windows does not have, shape the folder names: it expands
 * variables again inside a parameter's value ("%~dp0" of a folder named "%x%" loses the "%x%"),
 * so no name holds "%"; and its short form of a path ("%~sI") shortens every folder but the
 * last, so the instance's own name stays inside the ANSI code page while its parent's does not.
 */
class KitScriptsWineGuiTest {
    private static final String PAUSE = "Press any key to continue";
    /** Only a broken script waits this long; a sound one takes a few seconds. */
    private static final long SECONDS = 120;

    @TempDir
    Path root;

    private int runs;

    /** What a script's console showed, its exit status, and the Java it ran (if any). */
    private record Console(int status, String output, List<String> java, Path record) {
        /** The text came, and then the pause for a key. */
        void pausedAfter(String text) {
            int at = output.indexOf(text);
            assertTrue(at >= 0, () -> "no \"" + text + "\" in:\n" + output);
            assertTrue(output.indexOf(PAUSE, at + text.length()) > 0,
                    () -> "no pause after \"" + text + "\" in:\n" + output);
        }
    }

    /** The maker's folder of instances, under a name outside the ANSI code page. */
    private Path instances() {
        return root.resolve("Instances (\u0141ukasz) & \u65e5\u672c");
    }

    /** A publisher folder as the maker unpacks it: the archive and the kit's scripts. */
    private Path publisher(String name) throws IOException {
        Path folder = Files.createDirectories(root.resolve(name));
        TestSupport.copyJar(folder);
        try (Stream<Path> scripts = Files.list(TestSupport.SOURCE.resolve("kit"))) {
            for (Path script : scripts.filter(file -> file.toString().endsWith(".cmd")).toList()) {
                Files.copy(script, folder.resolve(script.getFileName()));
            }
        }
        return folder;
    }

    /**
     * Runs the script as Explorer does ("cmd.exe /c" and the quoted script and arguments, so a
     * dropped folder is the first argument), with the stand-in runtime on the PATH and a few
     * presses of Enter on standard input.
     */
    private Console script(Path folder, String script, List<String> javaOptions,
            String... arguments) throws Exception {
        Path record = Files.createDirectories(root.resolve("record " + ++runs));
        Path environment = WineRoad.environment(record.resolve("environment.txt"), Map.of(
                "PATH", win(WineRoad.HOST_RUNTIME) + ";C:\\windows\\system32;C:\\windows"),
                record);
        StringBuilder line = new StringBuilder("/c \"\"" + win(folder.resolve(script)) + "\"");
        for (String argument : arguments) {
            line.append(" \"").append(argument).append('"');
        }
        line.append('"');
        Path keys = Files.writeString(record.resolve("keys.txt"), "\r\n".repeat(4));
        Path output = record.resolve("console.txt");
        Process cmd = WineRoad.starter(environment, "C:\\windows\\system32\\cmd.exe",
                javaOptions, line.toString())
                .redirectInput(keys.toFile())
                .redirectErrorStream(true)
                .redirectOutput(output.toFile())
                .start();
        if (!cmd.waitFor(SECONDS, TimeUnit.SECONDS)) {
            WineRoad.endAll(root, cmd);
            throw new AssertionError(script + " did not end:\n" + read(output));
        }
        Path called = record.resolve("arguments.txt");
        return new Console(cmd.exitValue(), read(output),
                Files.exists(called) ? Files.readAllLines(called) : List.of(), record);
    }

    /** Console output: the host's Java writes UTF-8, cmd.exe the ANSI code page. */
    private static String read(Path output) throws IOException {
        return Files.exists(output)
                ? new String(Files.readAllBytes(output), StandardCharsets.UTF_8) : "";
    }

    @Test
    void makerPublishesAndPlayerUpdatesFromFoldersOutsideTheAnsiCodePage() throws Exception {
        Path publisher = publisher("Publisher \u0141ukasz \u65e5\u672c (1) & Zo\u00eb");
        Path instance = Files.createDirectories(instances().resolve("Quorlin Zo\u00eb #2"));
        Path mod = MakerFixture.mod(instance, "mods/sodium 0.5.8.jar", "sodium");
        Path options = MakerFixture.write(instance, "config/sodium = \u00fc.json", "{}\n");

        try (TlsServer server = TlsServer.serve(publisher.resolve("web"))) {
            Console keys = script(publisher, "Create Signing Keys.cmd", List.of());
            assertEquals(0, keys.status(), keys::output);
            keys.pausedAfter("Created signing keys.");
            assertTrue(Files.exists(publisher.resolve("publisher-private.key")));

            // Dropped on the script, as a maker does with the instance folder.
            Console list = script(publisher, "Build Patch List.cmd", List.of(), win(instance));
            assertEquals(0, list.status(), list::output);
            list.pausedAfter("Scanned 1 mod JARs and 1 other files."
                    + " Wrote 2 entries to patch-list.txt.");
            assertEquals(instance.toRealPath().toString(),
                    Files.readString(publisher.resolve("patch-instance.txt")),
                    "the patcher records the instance by its full name");

            String feed = server.url("/manifest.patch").toString();
            Console publish = script(publisher, "Publish Patch.cmd", List.of(), feed);
            assertEquals(0, publish.status(), publish::output);
            publish.pausedAfter("Release 1.");
            assertEquals(List.of("-jar", "Quorlin-Fernshade-Patch.jar", "publish", feed),
                    publish.java());

            // The player's kit as the maker sends it, in a folder of the player's naming, and
            // the player's profile, remembered from an earlier run.
            Path kit = Files.createDirectories(root.resolve("Spieler \u0141ukasz \u65e5\u672c"));
            try (Stream<Path> files = Files.list(publisher.resolve("player-kit"))) {
                for (Path file : files.toList()) {
                    Files.copy(file, kit.resolve(file.getFileName()));
                }
            }
            Path profile = Files.createDirectories(
                    root.resolve("Minecraft \u0141ukasz \u65e5\u672c/mods")).getParent();
            Path home = root.resolve("home");
            SettingsFiles.saveProperties(Files.createDirectories(
                    home.resolve(".quorlin-fernshade-patch")).resolve("preferences.properties"),
                    Map.of("profile", profile.toString()));
            List<String> javaOptions = new ArrayList<>(TlsServer.trustOptions());
            javaOptions.add("-Duser.home=" + home);

            // The script starts the window and ends; the window's Java reports its own end.
            Console player = script(kit, "Run Patch.cmd", javaOptions);
            assertEquals(0, player.status(), player::output);
            Path ended = player.record().resolve("status.txt");
            long deadline = System.nanoTime() + TimeUnit.SECONDS.toNanos(SECONDS);
            try {
                String window = WineRoad.awaitWindow(() -> !Files.exists(ended), deadline);
                WineRoad.checkForUpdates(server, profile, () -> !Files.exists(ended), deadline);
                WineRoad.closeWindow(window, () -> Files.exists(ended), deadline);
            } finally {
                WineRoad.endAll(root);
            }
            assertEquals("0\n", Files.readString(ended), "the patcher window ended well");
            assertEquals(List.of("-jar", "Quorlin-Fernshade-Patch.jar"),
                    Files.readAllLines(player.record().resolve("arguments.txt")));
            assertEquals(List.of(win(kit)), Files.readAllLines(
                    player.record().resolve("folder.txt")));

            SortedMap<String, String> expected = ProfileTree.afterRelease(1, Map.of(
                    "config", "folder",
                    "config/sodium = \u00fc.json", Releases.sha(Files.readAllBytes(options)),
                    "mods", "folder",
                    "mods/sodium 0.5.8.jar", Releases.sha(Files.readAllBytes(mod))));
            assertEquals(expected, ProfileTree.snapshot(profile),
                    "the release installed in the remembered profile");
        }
    }

    static Stream<Arguments> failures() {
        return Stream.of(
                Arguments.of("Create Signing Keys.cmd", "keys", List.of(),
                        "Signing keys already exist in this folder.",
                        List.of("-jar", "Quorlin-Fernshade-Patch.jar", "init")),
                Arguments.of("Build Patch List.cmd", "no mods", List.of("no mods"),
                        "Choose the Minecraft profile folder containing the mods folder.",
                        null),
                Arguments.of("Build Patch List.cmd", "two folders",
                        List.of("no mods", "other"),
                        "Use init, build-list [instance folder], publish <HTTPS manifest URL>",
                        null),
                Arguments.of("Publish Patch.cmd", "", List.of("http://example.net/manifest.patch"),
                        "Use an HTTPS feed URL ending in /manifest.patch.",
                        List.of("-jar", "Quorlin-Fernshade-Patch.jar", "publish",
                                "http://example.net/manifest.patch")),
                Arguments.of("Watch and Upload.cmd", "", List.of(),
                        "Edit BUCKET and ENDPOINT at the top of Watch and Upload.cmd",
                        List.of()),
                Arguments.of("Watch and Upload.cmd", "edited", List.of(),
                        "Run Build Patch List.cmd once to select the instance to watch.",
                        List.of("-jar", "Quorlin-Fernshade-Patch.jar", "watch", "quorlin-pack",
                                "https://0123abcd.r2.cloudflarestorage.com")));
    }

    /**
     * A command that fails keeps the console open for its message and ends with status 1; the
     * watcher's script stops before Java while it still holds its placeholders.
     */
    @ParameterizedTest(name = "{0} {1}")
    @MethodSource("failures")
    void failingCommandKeepsTheConsoleOpenAndEndsWithItsStatus(String script, String setUp,
            List<String> arguments, String message, List<String> java) throws Exception {
        Path publisher = publisher("Publisher \u0141ukasz \u65e5\u672c (1) & Zo\u00eb");
        List<String> given = new ArrayList<>();
        for (String argument : arguments) {
            given.add(argument.startsWith("http") ? argument
                    : win(Files.createDirectories(instances().resolve(argument))));
        }
        switch (setUp) {
            case "keys" -> Files.writeString(publisher.resolve(PublisherFolder.PUBLIC_KEY), "kept");
            case "edited" -> {
                Path file = publisher.resolve(script);
                Files.writeString(file, Files.readString(file)
                        .replace("set \"BUCKET=your-bucket-name\"",
                                "set \"BUCKET=quorlin-pack\"")
                        .replace("set \"ENDPOINT=https://your-account-id.",
                                "set \"ENDPOINT=https://0123abcd."));
            }
            default -> {
            }
        }

        Console console = script(publisher, script, List.of(), given.toArray(String[]::new));
        assertEquals(1, console.status(), console::output);
        console.pausedAfter(message);
        if (java != null) {
            assertEquals(java, console.java());
        }
    }

    /**
     * A command line as Qt's QProcess makes it on Windows for a program's arguments, the way
     * both launchers start a pre-launch command: an argument that is empty or holds a space or
     * tab goes in double quotes (with any backslashes it ends in after the closing quote), and
     * a quote inside is escaped with a backslash, the backslashes before it doubled.
     */
    static String qtCommandLine(List<String> arguments) {
        StringBuilder line = new StringBuilder();
        for (String argument : arguments) {
            StringBuilder text = new StringBuilder();
            int backslashes = 0;
            for (char c : argument.toCharArray()) {
                if (c == '"') {
                    text.append("\\".repeat(backslashes + 1));
                }
                backslashes = c == '\\' ? backslashes + 1 : 0;
                text.append(c);
            }
            if (text.isEmpty() || text.indexOf(" ") >= 0 || text.indexOf("\t") >= 0) {
                int end = text.length();
                while (end > 0 && text.charAt(end - 1) == '\\') {
                    end--;
                }
                text.insert(end, '"').insert(0, '"');
            }
            line.append(line.isEmpty() ? "" : " ").append(text);
        }
        return line.toString();
    }

    /**
     * The maker's guide's Windows pre-launch lines as MultiMC and Prism Launcher run them: the
     * variables replaced, the line split and handed to cmd.exe as QProcess does, in the game
     * folder. Each line runs from the first launch of a new instance, once with the game folder
     * just made and empty (as both launchers make it before the command), once with none at all
     * (the line does not depend on it; the command then runs in the instance's folder).
     */
    @ParameterizedTest
    @EnumSource(MakerGuideTest.Launcher.class)
    void theGuidesWindowsPreLaunchLinesUpdateANewInstance(MakerGuideTest.Launcher launcher)
            throws Exception {
        MakerGuideTest.PreLaunchLines lines =
                MakerGuideTest.PreLaunchLines.of("cmd /c ", "|| exit 0");
        Path web = Files.createDirectories(root.resolve("web"));
        KeyPair keys = Releases.keys();
        MakerGuideTest.release(web, keys);
        boolean madeForStrict = launcher == MakerGuideTest.Launcher.PRISM_LAUNCHER;

        Path instance = null;
        Path game = null;
        try (TlsServer server = TlsServer.serve(web)) {
            for (String line : List.of(lines.strict(), lines.lenient())) {
                boolean strict = line.equals(lines.strict());
                instance = root.resolve("Instances/Quorlin Fernshade Echoes ("
                        + (strict ? "strict" : "lenient") + ")");
                game = instance.resolve(".minecraft");
                Path kit = Files.createDirectories(instance.resolve("player-kit"));
                TestSupport.copyJar(kit);
                Releases.feed(kit, server.url("/manifest.patch"), keys);
                if (strict == madeForStrict) {
                    Files.createDirectories(game);
                }

                Console first = preLaunch(launcher, line, instance);
                assertEquals(0, first.status(), () -> line + "\n" + first.output());
                assertTrue(first.output().contains(
                        "Patch complete. Updated 2 file(s) and retired 0."), first::output);
                MakerGuideTest.assertInstalled(game);
            }
        }
        // Offline: the strict line blocks the launch, the lenient one lets the game start.
        Console blocked = preLaunch(launcher, lines.strict(), instance);
        assertEquals(1, blocked.status(), blocked::output);
        assertTrue(blocked.output().contains("Patch stopped: "), blocked::output);
        Console started = preLaunch(launcher, lines.lenient(), instance);
        assertEquals(0, started.status(), started::output);
        assertTrue(started.output().contains("Patch stopped: "), started::output);
        MakerGuideTest.assertInstalled(game);
    }

    /** Runs a pre-launch line for the instance as the launcher does, with Wine's cmd.exe. */
    private Console preLaunch(MakerGuideTest.Launcher launcher, String line, Path instance)
            throws Exception {
        Path game = instance.resolve(".minecraft");
        Map<String, String> values = new LinkedHashMap<>();
        values.put("INST_NAME", "Quorlin Fernshade Echoes");
        values.put("INST_ID", instance.getFileName().toString());
        values.put("INST_DIR", win(instance));
        values.put("INST_MC_DIR", win(game));
        values.put("INST_JAVA", win(WineRoad.HOST_RUNTIME.resolve("java.exe")));
        List<String> arguments = launcher.arguments(line, values);
        assertEquals("cmd", arguments.get(0), line);

        Path record = Files.createDirectories(root.resolve("record " + ++runs));
        Map<String, String> variables = new LinkedHashMap<>(values);
        variables.put("PATH", "C:\\windows\\system32;C:\\windows");
        Path environment = WineRoad.environment(record.resolve("environment.txt"), variables,
                record);
        Path output = record.resolve("console.txt");
        Process cmd = WineRoad.starter(environment, "C:\\windows\\system32\\cmd.exe",
                TlsServer.trustOptions(), qtCommandLine(arguments.subList(1, arguments.size())))
                .directory((Files.isDirectory(game) ? game : instance).toFile())
                .redirectInput(ProcessBuilder.Redirect.from(new File("/dev/null")))
                .redirectErrorStream(true)
                .redirectOutput(output.toFile())
                .start();
        if (!cmd.waitFor(SECONDS, TimeUnit.SECONDS)) {
            WineRoad.endAll(root, cmd);
            throw new AssertionError(line + " did not end:\n" + read(output));
        }
        return new Console(cmd.exitValue(), read(output), List.of(), record);
    }
}
