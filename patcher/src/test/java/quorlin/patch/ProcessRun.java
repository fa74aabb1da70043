package quorlin.patch;

import static java.nio.charset.StandardCharsets.UTF_8;

import java.io.ByteArrayOutputStream;
import java.io.IOException;
import java.util.List;

/** How a child process ended and what it printed on each stream. */
record ProcessRun(int status, String out, String err) {
    /** Runs the command with no input; both streams are read at once, so neither can block. */
    static ProcessRun of(List<String> command) throws IOException, InterruptedException {
        return of(new ProcessBuilder(command));
    }

    /** The same for a child whose environment the test has set. */
    static ProcessRun of(ProcessBuilder child) throws IOException, InterruptedException {
        Process process = child.start();
        process.getOutputStream().close();
        ByteArrayOutputStream err = new ByteArrayOutputStream();
        Thread drain = new Thread(() -> {
            try {
                process.getErrorStream().transferTo(err);
            } catch (IOException ignored) {
                // the process ended; what arrived is kept
            }
        });
        drain.start();
        String out = new String(process.getInputStream().readAllBytes(), UTF_8);
        int status = process.waitFor();
        drain.join();
        return new ProcessRun(status, out, err.toString(UTF_8));
    }
}
