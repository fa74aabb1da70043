package quorlin.patch;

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
import java.util.ArrayList;
import java.util.List;
import java.util.Map;
import java.util.concurrent.TimeUnit;
import java.util.function.BooleanSupplier;
import java.util.stream.Collectors;

/**
 * What the Wine road tests share: the build's Windows fixtures, the Windows names of host paths,
 * Wine in the launcher tests' prefix with an environment of the test's own, the player window
 * found and its Check for Updates pressed on Xvfb, and the clean-up of whatever a road leaves
 * running.
 *
 * No Windows Java can be installed here, so the runtime is a stand-in: java.exe and javaw.exe
 * shims (launcher/tests/windows/javaw_shim.cpp, in {@link #HOST_RUNTIME}) read their command
 * line as the Windows Java launcher does and hand it, turned into host paths, to this machine's
 * Java through launcher/tests/host-java.
 */
final class WineRoad {
    static final Path BUILD = TestSupport.JAR.getParent();
    static final Path FIXTURES = BUILD.resolve("launcher/windows/fixtures");
    static final Path HOST_RUNTIME = FIXTURES.resolve("host");

    private WineRoad() {
    }

    /** The Windows name of a host path, through Wine's drive Z:. */
    static String win(Path path) {
        return "Z:" + path.toAbsolutePath().normalize().toString().replace('/', '\\');
    }

    /**
     * Writes the starter's environment file. Wine takes TEMP, PATH, ProgramFiles and the like
     * from its registry unless a Windows program sets them: the starter gives its program
     * exactly these, and the shims find the host's Java through the last two.
     */
    static Path environment(Path file, Map<String, String> variables, Path record)
            throws IOException {
        StringBuilder text = new StringBuilder();
        variables.forEach((name, value) -> text.append(name).append('=').append(value)
                .append('\n'));
        text.append("QUORLIN_FAKE_RECORD=").append(win(record)).append('\n');
        text.append("QUORLIN_HOST_RUN=")
                .append(win(TestSupport.SOURCE.resolve("launcher/tests/host-java"))).append('\n');
        Files.writeString(file, text, StandardCharsets.UTF_8);
        return file;
    }

    /**
     * Wine, in the launcher tests' prefix, running the starter with the environment file and
     * the Windows program (and, when given, the rest of its command line as it is). The JVM
     * options reach the host's Java: unknown names pass from here through Wine.
     */
    static ProcessBuilder starter(Path environment, String program, List<String> javaOptions,
            String... commandLine) {
        List<String> command = new ArrayList<>(List.of("wine",
                FIXTURES.resolve("starter.exe").toString(), win(environment), program));
        command.addAll(List.of(commandLine));
        ProcessBuilder builder = new ProcessBuilder(command);
        Map<String, String> variables = builder.environment();
        variables.put("WINEPREFIX", BUILD.resolve("launcher/wine-prefix").toString());
        variables.put("WINEDEBUG", "-all");
        variables.put("WINEDLLOVERRIDES", "mscoree,mshtml=;winemenubuilder.exe=d");
        // Wine names files in UTF-8 only with a UTF-8 locale.
        variables.put("LANG", "C.UTF-8");
        variables.put("JAVA_TOOL_OPTIONS", String.join(" ", javaOptions));
        variables.put("QUORLIN_HOST_JAVA", TestSupport.java());
        return builder;
    }

    /** The command's trimmed output when it succeeds, else "". */
    static String run(List<String> command) throws Exception {
        Process process = new ProcessBuilder(command)
                .redirectError(ProcessBuilder.Redirect.INHERIT).start();
        String output = new String(process.getInputStream().readAllBytes(),
                StandardCharsets.UTF_8);
        assertTrue(process.waitFor(60, TimeUnit.SECONDS), command + " hangs");
        return process.exitValue() == 0 ? Text.trim(output) : "";
    }

    /** The X id of the visible patcher window, once it shows. */
    static String awaitWindow(BooleanSupplier running, long deadline) throws Exception {
        while (System.nanoTime() < deadline && running.getAsBoolean()) {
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
     * Presses Check for Updates until the host is asked for the manifest (the first click can
     * come before the window takes input), then waits for the profile's release record, which
     * the update writes last.
     */
    static void checkForUpdates(TlsServer server, Path profile, BooleanSupplier running,
            long deadline) throws Exception {
        Robot robot = new Robot();
        while (server.requests().isEmpty()) {
            assertTrue(System.nanoTime() < deadline && running.getAsBoolean(),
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
        Path installed = profile.resolve(".quorlin-fernshade-patch/release");
        while (!Files.exists(installed)) {
            assertTrue(System.nanoTime() < deadline && running.getAsBoolean(),
                    "no release was installed");
            Thread.sleep(100);
        }
    }

    /**
     * Closes the window, a second after the update and then each second, until the patcher has
     * ended: closing while the update still finishes would only ask the player to wait.
     */
    static void closeWindow(String window, BooleanSupplier ended, long deadline)
            throws Exception {
        for (;;) {
            for (int n = 0; n < 10 && !ended.getAsBoolean(); n++) {
                Thread.sleep(100);
            }
            if (ended.getAsBoolean()) {
                return;
            }
            assertTrue(System.nanoTime() < deadline, "the patcher did not end with the window");
            run(List.of(TestSupport.CLOSE_WINDOW.toString(), window));
        }
    }

    /**
     * The middle of Check for Updates on the screen, or null before it is painted: the button is
     * the only wide band of its colour (the banner, an image, has no long run of one colour).
     */
    private static Point checkButton(Robot robot) {
        BufferedImage screen = robot.createScreenCapture(
                new Rectangle(Toolkit.getDefaultToolkit().getScreenSize()));
        int face = Palette.PRIMARY.getRGB() & 0xFFFFFF;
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

    /**
     * Ends whatever of a road still runs: the started processes and their descendants, and
     * Wine's processes and the host's Java, which Wine may have left to the system: each names
     * a path under the test's folder or works in one.
     */
    static void endAll(Path root, Process... started) {
        List<ProcessHandle> left = new ArrayList<>();
        for (Process process : started) {
            left.addAll(process.descendants().collect(Collectors.toList()));
            left.add(process.toHandle());
        }
        String mark = root.toString();
        ProcessHandle.allProcesses()
                .filter(process -> process.info().commandLine()
                        .map(line -> line.contains(mark)).orElse(false)
                        || workingFolder(process).startsWith(root))
                .forEach(left::add);
        left.forEach(ProcessHandle::destroyForcibly);
    }

    private static Path workingFolder(ProcessHandle process) {
        try {
            return Files.readSymbolicLink(Path.of("/proc", Long.toString(process.pid()), "cwd"));
        } catch (IOException | UnsupportedOperationException e) {
            return Path.of("/proc");
        }
    }
}
