package quorlin.patch;

import static java.nio.charset.StandardCharsets.UTF_8;
import static org.junit.jupiter.api.Assertions.assertTrue;

import java.io.IOException;
import java.io.InputStreamReader;
import java.io.Reader;
import java.nio.file.Path;
import java.util.List;
import java.util.Map;
import java.util.concurrent.TimeUnit;
import java.util.stream.Collectors;

/**
 * A command run on a real pseudo-terminal through util-linux's script(1), typed at like a
 * console: what the terminal shows is collected (echo included), and input is sent only once the
 * expected prompt is on the screen, as a person would.
 */
final class PtySession {
    private final Process process;
    private final StringBuilder screen = new StringBuilder();
    private int mark;

    PtySession(List<String> command, Path folder, Map<String, String> environment)
            throws IOException {
        String line = command.stream().map(PtySession::quote).collect(Collectors.joining(" "));
        ProcessBuilder builder = new ProcessBuilder("/usr/bin/script", "-qfec", line, "/dev/null")
                .directory(folder.toFile()).redirectErrorStream(true);
        builder.environment().put("SHELL", "/bin/sh");
        builder.environment().putAll(environment);
        process = builder.start();
        Thread reader = new Thread(() -> {
            try (Reader in = new InputStreamReader(process.getInputStream(), UTF_8)) {
                char[] buffer = new char[4096];
                for (int n; (n = in.read(buffer)) > 0; ) {
                    synchronized (screen) {
                        screen.append(buffer, 0, n);
                        screen.notifyAll();
                    }
                }
            } catch (IOException ended) {
                // the terminal closed
            }
        }, "pty reader");
        reader.setDaemon(true);
        reader.start();
    }

    private static String quote(String word) {
        return "'" + word.replace("'", "'\\''") + "'";
    }

    /** Waits until the text appears after everything already expected. */
    void expect(String text) throws InterruptedException {
        long end = System.nanoTime() + TimeUnit.SECONDS.toNanos(60);
        synchronized (screen) {
            while (true) {
                int at = screen().indexOf(text, mark);
                if (at >= 0) {
                    mark = at + text.length();
                    return;
                }
                long left = end - System.nanoTime();
                assertTrue(left > 0, () -> "never saw [" + text + "] in:\n" + screen());
                TimeUnit.NANOSECONDS.timedWait(screen, left);
            }
        }
    }

    /** Types a line and presses Enter. */
    void type(String line) throws IOException {
        process.getOutputStream().write((line + "\r").getBytes(UTF_8));
        process.getOutputStream().flush();
    }

    /** Ctrl+D at the start of a line: the end of input. */
    void endInput() throws IOException {
        process.getOutputStream().write(4);
        process.getOutputStream().flush();
    }

    /** The exit status of the command (script passes it on). */
    int exitStatus() throws InterruptedException {
        assertTrue(process.waitFor(60, TimeUnit.SECONDS), this::screen);
        return process.exitValue();
    }

    /** Everything the terminal showed, with its line ends as "\n". */
    String screen() {
        synchronized (screen) {
            return screen.toString().replace("\r\n", "\n");
        }
    }

    /** Ends the command and everything it started. */
    void kill() {
        process.descendants().forEach(ProcessHandle::destroyForcibly);
        process.destroyForcibly();
    }
}
