package quorlin.patch;

import static org.junit.jupiter.api.Assertions.assertEquals;
import static org.junit.jupiter.api.Assertions.assertTrue;

import java.awt.Point;
import java.awt.Rectangle;
import java.awt.Robot;
import java.awt.Toolkit;
import java.awt.event.InputEvent;
import java.awt.image.BufferedImage;
import java.io.IOException;
import java.nio.charset.StandardCharsets;
import java.nio.file.Files;
import java.nio.file.Path;
import java.security.KeyPair;
import java.util.ArrayList;
import java.util.List;
import java.util.Map;
import java.util.SortedMap;
import java.util.TreeMap;
import java.util.concurrent.TimeUnit;
import java.util.stream.Stream;
import javax.imageio.ImageIO;
import org.junit.jupiter.api.Test;
import org.junit.jupiter.api.io.TempDir;

/**
 * The player's whole road on the Windows binaries: under Wine, the real launcher executable finds
 * a runtime through JAVA_HOME and runs the real patcher archive it carries, which opens the player
 * window on the remembered profile; a click on Check for Updates updates it from a loopback HTTPS
 * host serving a signed release; closing the window ends the patcher, and the launcher cleans up.
 *
 * No Windows Java can be installed here, so the runtime is a stand-in: the fake java.exe answers
 * the launcher's version probe, and a javaw.exe shim hands its three arguments, turned into host
 * paths, to this machine's Java (launcher/tests/windows/javaw_shim.cpp).
 */
class WindowsRoadWineGuiTest {
    private static final String EXE = "Quorlin Fernshade Echoes Patch.exe";
    /** Only a broken road waits this long; a sound one takes a few seconds. */
    private static final long SECONDS = 90;

    @TempDir
    Path root;

    /** The Windows name of a host path, through Wine's drive Z:. */
    private static String win(Path path) {
        return "Z:" + path.toAbsolutePath().normalize().toString().replace('/', '\\');
    }

    /** The command's trimmed output when it succeeds, else "". */
    private static String run(List<String> command) throws Exception {
        Process process = new ProcessBuilder(command)
                .redirectError(ProcessBuilder.Redirect.INHERIT).start();
        String output = new String(process.getInputStream().readAllBytes(),
                StandardCharsets.UTF_8);
        assertTrue(process.waitFor(60, TimeUnit.SECONDS), command + " hangs");
        return process.exitValue() == 0 ? Text.trim(output) : "";
    }

    /** The X id of the visible patcher window, once it shows. */
    private static String awaitWindow(Process launcher, long deadline) throws Exception {
        while (System.nanoTime() < deadline && launcher.isAlive()) {
            String found = run(List.of("xdotool", "search", "--onlyvisible", "--name",
                    "^" + PatcherWindow.TITLE + "$"));
            if (!found.isEmpty()) {
                return found.lines().findFirst().orElseThrow();
            }
            Thread.sleep(250);
        }
        throw new AssertionError("the player window never showed");
    }

    /**
     * The middle of Check for Updates on the screen, or null before it is painted: the button is
     * the only wide band of its colour (the banner, an image, has no long run of one colour).
     */
    private static Point checkButton(Robot robot) {
        BufferedImage screen = robot.createScreenCapture(
                new Rectangle(Toolkit.getDefaultToolkit().getScreenSize()));
        int face = PatcherWindow.PRIMARY.getRGB() & 0xFFFFFF;
        int top = -1;
        int bottom = -1;
        int left = 0;
        int right = 0;
        for (int y = 0; y < screen.getHeight(); y++) {
            int run = 0;
            for (int x = 0; x < screen.getWidth(); x++) {
                run = (screen.getRGB(x, y) & 0xFFFFFF) == face ? run + 1 : 0;
                if (run == 300) {
                    top = top < 0 ? y : top;
                    bottom = y;
                    left = x - run + 1;
                    right = x;
                    break;
                }
            }
        }
        return top < 0 ? null : new Point((left + right) / 2, (top + bottom) / 2);
    }

    @Test
    void launcherUpdatesTheRememberedProfileAndLeavesNothingBehind() throws Exception {
        Path build = Path.of(System.getProperty("quorlin.test.jar")).getParent();
        Path fixtures = build.resolve("launcher/windows/fixtures");
        Path source = Path.of(System.getProperty("quorlin.test.tools")).getParent();

        // A signed release on a loopback HTTPS host.
        Path web = Files.createDirectories(root.resolve("web"));
        try (TlsServer server = TlsServer.serve(web)) {
            Path pack = Files.createDirectories(web.resolve("pack #1"));
            KeyPair keys = Releases.keys();
            byte[] mod = "sodium 0.5.8 classes".getBytes(StandardCharsets.UTF_8);
            byte[] options = "fov:90\nrenderDistance:12\n".getBytes(StandardCharsets.UTF_8);
            Releases.object(pack, mod);
            Releases.object(pack, options);
            Files.write(pack.resolve("manifest.patch"), Releases.manifest(keys.getPrivate(),
                    Releases.body(7, List.of(
                            Releases.entry("mods/sodium 0.5.8.jar", mod, "mods/sodium-0.5.7.jar"),
                            Releases.entry("config/options = \u00fc.txt", options)))));

            // The player kit: the launcher and feed.properties, in a folder with a hostile name.
            Path kit = Files.createDirectories(root.resolve("Pack #1 %x% = \u00dcber"));
            Files.copy(build.resolve(EXE), kit.resolve(EXE));
            Releases.feed(kit, server.url("/pack #1/manifest.patch"), keys);

            // The runtime that JAVA_HOME names.
            Path bin = Files.createDirectories(root.resolve("jdk 17/bin"));
            Files.copy(fixtures.resolve("java.exe"), bin.resolve("java.exe"));
            Files.writeString(bin.resolve("java.txt"), "err Property settings:\\n"
                    + "    java.specification.version = 17\\r\\n    java.vendor = Fake\\r\\n\n");
            Files.copy(fixtures.resolve("host/javaw.exe"), bin.resolve("javaw.exe"));

            // The player's profile, remembered from an earlier run, with a world of their own.
            Path profile = Files.createDirectories(
                    root.resolve("Instances/Quorlin = \u00fc #2/mods")).getParent();
            Files.writeString(profile.resolve("mods/sodium-0.5.7.jar"), "old classes");
            byte[] world = "the player's own world".getBytes(StandardCharsets.UTF_8);
            Files.write(Files.createDirectories(profile.resolve("saves/World #1"))
                    .resolve("level.dat"), world);
            Path home = root.resolve("home");
            Path player = Files.createDirectories(home.resolve(".quorlin-fernshade-patch"));
            Path remembered = player.resolve("preferences.properties");
            SettingsFiles.saveProperties(remembered, Map.of("profile", profile.toString()));

            Path temp = Files.createDirectories(root.resolve("Temp Folder"));
            Path record = Files.createDirectories(root.resolve("record"));
            Path programs = Files.createDirectories(root.resolve("Program Files"));
            Path elsewhere = Files.createDirectories(root.resolve("elsewhere"));
            // Wine takes these from its registry unless a Windows program sets them: the
            // starter gives the launcher exactly this environment.
            Path environment = root.resolve("environment.txt");
            Files.writeString(environment, String.join("\n",
                    "TEMP=" + win(temp),
                    "TMP=" + win(temp),
                    "ProgramFiles=" + win(programs),
                    "ProgramW6432=" + win(programs),
                    "ProgramFiles(x86)=" + win(programs),
                    "APPDATA=" + win(root.resolve("profile/AppData/Roaming")),
                    "LOCALAPPDATA=" + win(root.resolve("profile/AppData/Local")),
                    "USERPROFILE=" + win(root.resolve("profile")),
                    "PATH=C:\\windows\\system32;C:\\windows",
                    "JAVA_HOME=" + win(bin.getParent()),
                    "QUORLIN_FAKE_RECORD=" + win(record),
                    "QUORLIN_HOST_RUN=" + win(source.resolve("launcher/tests/host-java")))
                    + "\n", StandardCharsets.UTF_8);

            List<String> toolOptions = new ArrayList<>(TlsServer.trustOptions());
            toolOptions.add("-Duser.home=" + home);
            Path errors = root.resolve("wine-errors.txt");
            ProcessBuilder builder = new ProcessBuilder("wine",
                    fixtures.resolve("starter.exe").toString(), win(environment),
                    win(kit.resolve(EXE)))
                    .directory(elsewhere.toFile())
                    .redirectOutput(root.resolve("wine-output.txt").toFile())
                    .redirectError(errors.toFile());
            Map<String, String> variables = builder.environment();
            variables.put("WINEPREFIX", build.resolve("launcher/wine-prefix").toString());
            variables.put("WINEDEBUG", "-all");
            variables.put("WINEDLLOVERRIDES", "mscoree,mshtml=;winemenubuilder.exe=d");
            variables.put("LANG", "C.UTF-8");
            // Unknown names pass from here through Wine and the launcher to the host's Java.
            variables.put("JAVA_TOOL_OPTIONS", String.join(" ", toolOptions));
            variables.put("QUORLIN_HOST_JAVA",
                    Path.of(System.getProperty("java.home"), "bin", "java").toString());

            long deadline = System.nanoTime() + TimeUnit.SECONDS.toNanos(SECONDS);
            Process launcher = builder.start();
            try {
                String window = awaitWindow(launcher, deadline);
                // Clicked until the host is asked for the manifest: the first click can come
                // before the window takes input.
                Robot robot = new Robot();
                while (server.requests().isEmpty()) {
                    assertTrue(System.nanoTime() < deadline && launcher.isAlive(),
                            "Check for Updates never asked the host");
                    Point check = checkButton(robot);
                    if (check != null) {
                        robot.mouseMove(check.x, check.y);
                        robot.mousePress(InputEvent.BUTTON1_DOWN_MASK);
                        robot.mouseRelease(InputEvent.BUTTON1_DOWN_MASK);
                    }
                    for (int n = 0; n < 30 && server.requests().isEmpty(); n++) {
                        Thread.sleep(100);
                    }
                }
                // The release record is written last; the window stays busy a moment after it.
                Path installed = profile.resolve(".quorlin-fernshade-patch/release");
                while (!Files.exists(installed)) {
                    assertTrue(System.nanoTime() < deadline && launcher.isAlive(),
                            "no release was installed");
                    Thread.sleep(100);
                }
                // Closing while the update still finishes would only ask the player to wait.
                while (!launcher.waitFor(1, TimeUnit.SECONDS)) {
                    assertTrue(System.nanoTime() < deadline,
                            "the launcher did not end with the window");
                    run(List.of(build.resolve("launcher/close_window").toString(), window));
                }
            } catch (Exception | AssertionError failure) {
                throw new AssertionError(failure.getMessage() + "\n" + diagnosis(server, errors),
                        failure);
            } finally {
                endAll(launcher);
            }

            assertEquals(0, launcher.exitValue(), () -> diagnosis(server, errors));
            SortedMap<String, String> expected = new TreeMap<>(Map.of(
                    ".quorlin-fernshade-patch", "folder",
                    ".quorlin-fernshade-patch/lock", Releases.sha(new byte[0]),
                    ".quorlin-fernshade-patch/release",
                    Releases.sha("7".getBytes(StandardCharsets.UTF_8)),
                    "config", "folder",
                    "config/options = \u00fc.txt", Releases.sha(options),
                    "mods", "folder",
                    "mods/sodium 0.5.8.jar", Releases.sha(mod),
                    "saves", "folder",
                    "saves/World #1", "folder",
                    "saves/World #1/level.dat", Releases.sha(world)));
            assertEquals(expected, ProfileTree.snapshot(profile),
                    "release 7 installed, the old mod retired, the world untouched");
            assertEquals("7", Files.readString(
                    profile.resolve(".quorlin-fernshade-patch/release")));
            List<String> requests = server.requests();
            assertEquals("/pack #1/manifest.patch", requests.get(0), requests::toString);
            assertEquals(List.of("/pack #1/files/" + Releases.sha(mod) + ".bin",
                    "/pack #1/files/" + Releases.sha(options) + ".bin").stream().sorted().toList(),
                    requests.subList(1, requests.size()).stream().sorted().toList(),
                    "each file of the release fetched once, after the manifest");

            List<String> arguments = Files.readAllLines(record.resolve("arguments.txt"));
            assertEquals(3, arguments.size(), arguments::toString);
            assertEquals("-Dquorlin.patch.launcherDirectory=" + win(kit), arguments.get(0));
            assertEquals("-jar", arguments.get(1));
            String start = win(temp) + "\\quorlin-fernshade-patch-";
            assertTrue(arguments.get(2).startsWith(start)
                    && arguments.get(2).endsWith("\\Quorlin-Fernshade-Patch.jar"),
                    arguments.get(2));
            assertEquals(List.of(win(kit)), Files.readAllLines(record.resolve("folder.txt")));
            assertEquals("0\n", Files.readString(record.resolve("status.txt")),
                    "the patcher itself ended with status 0");
            try (Stream<Path> left = Files.list(temp)) {
                assertEquals(List.of(), left.toList(), "left in the temporary folder");
            }
        }
    }

    /**
     * Ends whatever of the road still runs: Wine's processes below the launcher and the host's
     * Java, which Wine may have left to the system; each names a path in this test's folder.
     */
    private void endAll(Process launcher) {
        List<ProcessHandle> left = new ArrayList<>(launcher.descendants().toList());
        left.add(launcher.toHandle());
        String mark = root.toString();
        ProcessHandle.allProcesses()
                .filter(process -> process.info().commandLine()
                        .map(line -> line.contains(mark)).orElse(false))
                .forEach(left::add);
        left.forEach(ProcessHandle::destroyForcibly);
    }

    /** What the host was asked and what Wine and Java said, with a picture of the screen. */
    private String diagnosis(TlsServer server, Path errors) {
        StringBuilder text = new StringBuilder("Requests: " + server.requests());
        try {
            text.append("\nWine and Java said: ").append(Files.readString(errors));
        } catch (IOException e) {
            text.append("\nNo output from Wine: ").append(e.getMessage());
        }
        try {
            Path shot = Path.of(System.getProperty("quorlin.test.work"),
                    "WindowsRoadWineGuiTest-screen.png");
            ImageIO.write(new Robot().createScreenCapture(
                    new Rectangle(Toolkit.getDefaultToolkit().getScreenSize())), "png",
                    shot.toFile());
            text.append("\nThe screen: ").append(shot);
        } catch (Exception e) {
            text.append("\nNo picture of the screen: ").append(e);
        }
        return text.toString();
    }
}
