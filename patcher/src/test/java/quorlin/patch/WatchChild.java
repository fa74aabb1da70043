package quorlin.patch;

import static java.nio.charset.StandardCharsets.UTF_8;

import java.io.BufferedReader;
import java.io.FileOutputStream;
import java.io.IOException;
import java.io.InputStreamReader;
import java.io.PrintStream;
import java.net.URI;
import java.nio.file.Files;
import java.nio.file.Path;
import java.nio.file.StandardOpenOption;
import java.security.KeyFactory;
import java.security.PublicKey;
import java.security.spec.X509EncodedKeySpec;
import java.util.Base64;

/**
 * Runs the watch loop in a process of its own, so that its uploads run the real rclone with an
 * environment of the test's choosing. The loop's output and error streams go to two files apart
 * from rclone's own output. The test steps the loop: after each pass the child writes "PAUSE" to
 * the output file and waits for a line on standard input; the end of input stops the watch.
 *
 * <p>Arguments: publisher folder, instance folder, feed URL, endpoint, bucket, access key, output
 * file, error file, and optionally a file to append to when the list build prints its summary (a
 * change in the middle of a release attempt). The first input line is the secret. The live
 * release is the one in web/manifest.patch.
 */
final class WatchChild {
    private WatchChild() {
    }

    public static void main(String[] args) throws Exception {
        BufferedReader control = new BufferedReader(new InputStreamReader(System.in, UTF_8));
        char[] secret = control.readLine().toCharArray();
        Path folder = Path.of(args[0]);
        Path instance = PatchPaths.validProfile(Path.of(args[1]));
        URI feedUrl = URI.create(args[2]);
        R2Upload upload = new R2Upload(args[4], URI.create(args[3]), args[5], secret);
        PublicKey key = KeyFactory.getInstance("Ed25519").generatePublic(new X509EncodedKeySpec(
                Base64.getDecoder().decode(Files.readString(
                        folder.resolve("publisher-public.key")).trim())));
        Feed live = ReleaseManifest.readFeed(
                Files.readAllBytes(folder.resolve("web/manifest.patch")), key);
        Path touch = args.length > 8 ? Path.of(args[8]) : null;
        try (PrintStream out = new Touching(new FileOutputStream(args[6]), touch);
             PrintStream err = new PrintStream(new FileOutputStream(args[7]), true, UTF_8)) {
            WatchPublisher.watch(folder, instance, feedUrl, live, upload, () -> {
                out.println("PAUSE");
                try {
                    if (control.readLine() != null) {
                        return;
                    }
                } catch (IOException e) {
                    // the test is gone
                }
                throw new InterruptedException();
            }, out, err);
        } catch (InterruptedException stopped) {
            // the test closed the control input
        }
    }

    /** Appends to a file, once, right after the list build's summary line. */
    private static final class Touching extends PrintStream {
        private Path file;

        Touching(FileOutputStream target, Path file) {
            super(target, true, UTF_8);
            this.file = file;
        }

        @Override
        public void println(String line) {
            super.println(line);
            if (file != null && line.startsWith("Scanned ")) {
                try {
                    Files.writeString(file, " moved", StandardOpenOption.APPEND);
                } catch (IOException e) {
                    throw new IllegalStateException(e);
                }
                file = null;
            }
        }
    }
}
