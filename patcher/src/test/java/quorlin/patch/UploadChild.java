package quorlin.patch;

import static java.nio.charset.StandardCharsets.UTF_8;

import java.io.BufferedReader;
import java.io.IOException;
import java.io.InputStreamReader;
import java.net.URI;
import java.nio.file.Path;
import java.util.ArrayList;
import java.util.List;

/**
 * Runs one upload in a process of its own, so that a test can give rclone an environment (its
 * search path, the test certificate) and stop the patcher as Ctrl+C would. Arguments: web folder,
 * bucket, endpoint, access key, then the digests of the release's entries; the secret arrives as
 * one line on standard input, never on the command line.
 */
final class UploadChild {
    private UploadChild() {
    }

    public static void main(String[] args) throws InterruptedException {
        try {
            String line = new BufferedReader(new InputStreamReader(System.in, UTF_8)).readLine();
            List<FileEntry> entries = new ArrayList<>();
            for (int i = 4; i < args.length; i++) {
                entries.add(new FileEntry("config/file " + i + ".txt", args[i], 1, List.of()));
            }
            new R2Upload(args[1], URI.create(args[2]), args[3], line.toCharArray())
                    .upload(Path.of(args[0]), new Feed(1, entries));
            System.out.println("uploaded");
        } catch (IOException e) {
            System.err.println(Failures.errorMessage(e));
            System.exit(1);
        }
    }
}
