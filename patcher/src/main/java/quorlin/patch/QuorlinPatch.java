package quorlin.patch;

import java.io.BufferedReader;
import java.io.IOException;
import java.io.InputStream;
import java.io.InputStreamReader;
import java.io.PrintStream;
import java.net.URI;
import java.net.URISyntaxException;
import java.nio.charset.Charset;
import java.nio.file.Path;
import java.util.List;

/** The patcher's entry: constants, the command dispatch and how console commands end. */
public final class QuorlinPatch {
    /** The pack identifier that every manifest carries. */
    static final String PACK = "quorlin-fernshade-echoes";
    /** The largest file that a release may carry (512 MiB). */
    static final long FILE_LIMIT = 536_870_912L;
    /** The largest signed manifest (8 MiB). */
    static final int MANIFEST_LIMIT = 8_388_608;
    /** The most files that one release may list. */
    static final int ENTRY_LIMIT = 20_000;

    static final String USAGE = "Use init, build-list [instance folder], "
            + "publish <HTTPS manifest URL>, watch <bucket> <S3 endpoint>, "
            + "or check <profile folder>.";

    private QuorlinPatch() {
    }

    public static void main(String[] args) {
        try {
            run(List.of(args), System.in, System.out);
        } catch (Throwable e) {
            // Errors of the runtime too (a stack overflow, an exhausted heap): the update has
            // restored the profile before letting them through, and the player reads one line.
            System.err.println("Patch stopped: " + Failures.errorMessage(e));
            System.exit(1);
        }
    }

    /** Runs one command line; failures are thrown to the caller with their message. */
    static void run(List<String> args, InputStream in, PrintStream out) throws Exception {
        int count = args.size();
        String command = count == 0 ? "" : args.get(0);
        if (count == 0) {
            DesktopStart.player();
        } else if (count == 1 && command.equals("init")) {
            init(out);
        } else if (count <= 2 && command.equals("publish")) {
            publish(count == 2 ? args.get(1)
                    : prompt(in, out, "Public HTTPS URL for manifest.patch: "), out);
        } else if (count == 3 && command.equals("watch")) {
            watch(args.get(1), args.get(2), in, out);
        } else if (count == 2 && command.equals("check")) {
            check(Path.of(args.get(1)), out);
        } else if (count <= 2 && command.equals("build-list")) {
            buildList(count == 2 ? Path.of(args.get(1)) : null, out);
        } else {
            throw new IOException(USAGE);
        }
    }

    private static void init(PrintStream out) throws IOException {
        Publisher.initialize(PatcherHome.HOME_FOLDER, out);
    }

    private static void publish(String urlText, PrintStream out) throws IOException {
        publishIn(PatcherHome.HOME_FOLDER, urlText, out);
    }

    /** Checks the address before the lock, and lets the lock go before a failure is shown. */
    @SuppressWarnings("try") // the lock is held, not used
    static void publishIn(Path home, String urlText, PrintStream out) throws IOException {
        URI url = Transport.feedUrl(Text.trim(urlText));
        try (PublisherLock lock = WatchPublisher.acquire(home)) {
            Publisher.publish(home, url, null, out);
        }
    }

    /** Watches the instance under the publisher lock, which it holds until the watch ends. */
    @SuppressWarnings("try") // the lock is held, not used
    private static void watch(String bucket, String endpoint, InputStream in, PrintStream out)
            throws IOException, InterruptedException {
        try (PublisherLock lock = WatchPublisher.acquire(PatcherHome.HOME_FOLDER)) {
            URI uri;
            try {
                uri = new URI(endpoint);
            } catch (URISyntaxException e) {
                throw new IOException(e.getMessage(), e);
            }
            WatchPublisher.run(PatcherHome.HOME_FOLDER, bucket, uri, out, System.err);
        }
    }

    /** The player's update from a console, with progress lines on standard output. */
    private static void check(Path profile, PrintStream out) throws IOException {
        out.println(UpdateTransaction.update(profile, ConsoleProgress.progressPrinter(out)));
    }

    /** With a folder: build the patch list; without: the folder chooser on the GUI thread. */
    private static void buildList(Path instance, PrintStream out) throws IOException {
        if (instance == null) {
            DesktopStart.chooser();
            return;
        }
        out.println(PatchList.build(PatcherHome.HOME_FOLDER, instance));
    }

    /** Prints a prompt without a line break and reads one line; end of input gives "". */
    static String prompt(InputStream in, PrintStream out, String question) throws IOException {
        out.print(question);
        out.flush();
        BufferedReader reader = new BufferedReader(
                new InputStreamReader(in, Charset.defaultCharset()));
        String line = reader.readLine();
        return line == null ? "" : line;
    }
}
