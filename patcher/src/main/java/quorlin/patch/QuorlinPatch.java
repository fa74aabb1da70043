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

/** The patcher's entry: the table of commands, and how a command that stops ends the process. */
public final class QuorlinPatch {
    static final String USAGE = "Use init, build-list [instance folder], "
            + "publish <HTTPS manifest URL>, watch <bucket> <S3 endpoint>, "
            + "or check <profile folder>.";
    /** The option of publish that numbers the release above one that players may hold. */
    static final String AFTER = "--after";
    static final String BAD_AFTER = "Give " + AFTER + " a release number in plain digits below "
            + Long.MAX_VALUE + ", for example " + AFTER + " 16.";

    private QuorlinPatch() {
    }

    public static void main(String[] args) {
        PatcherHome home;
        try {
            home = PatcherHome.of(System.getProperty(PatcherHome.LAUNCHER_DIRECTORY),
                    System.getProperty("user.home"), System.getProperty("user.dir"));
        } catch (IOException e) {
            // Without its own folder the patcher cannot start any command.
            Failures.exit(Failures.errorMessage(e));
            return;
        }
        try {
            run(home, List.of(args), System.in, System.out, System.err);
        } catch (DesktopStart.NoDesktop e) {
            // Not a stop but the console command that works instead.
            Failures.exit(e.getMessage());
        } catch (Throwable e) {
            // Errors of the runtime too (a stack overflow, an exhausted heap): the update has
            // restored the profile before letting them through, and the player reads one line.
            Failures.exit(Failures.stopped(e));
        }
        // Otherwise the status is 0, once the command returns or the window it opened closes.
    }

    /**
     * Runs one command line in the folders of this start; failures are thrown to the caller
     * with their message. The watch writes its uploader's own lines to err.
     */
    static void run(PatcherHome home, List<String> args, InputStream in, PrintStream out,
            PrintStream err) throws Exception {
        if (args.isEmpty()) {
            DesktopStart.player(home.kit(), home.userHome());
            return;
        }
        switch (args.get(0)) {
            case "init" -> {
                operands(args, 0, 0);
                SigningKeys.refuseKeysElsewhere(home.HOME_FOLDER(), home.workingFolder());
                SigningKeys.initialize(home.HOME_FOLDER(), out);
            }
            case "publish" -> {
                List<String> url = operands(args, 0, 3);
                long after = 0;
                if (!url.isEmpty() && url.get(0).equals(AFTER)) {
                    after = afterNumber(operands(url, 1, 2).get(0));
                    url = url.subList(2, url.size());
                }
                if (url.size() > 1) {
                    throw new IOException(USAGE);
                }
                String urlText = url.isEmpty()
                        ? prompt(in, out, "Public HTTPS URL for manifest.patch: ") : url.get(0);
                publishIn(home.HOME_FOLDER(), home.workingFolder(), urlText, after, out);
            }
            case "watch" -> {
                List<String> target = operands(args, 2, 2);
                watchIn(home.HOME_FOLDER(), home.workingFolder(), target.get(0),
                        target.get(1), out, err);
            }
            case "check" -> {
                Path profile = Path.of(operands(args, 1, 1).get(0));
                String warning = Failures.rootWarning(profile);
                if (warning != null) {
                    err.println(warning);
                }
                out.println(UpdateTransaction.update(profile, home.kit(),
                        ConsoleProgress.progressPrinter(out)));
            }
            case "build-list" -> {
                List<String> folder = operands(args, 0, 1);
                if (folder.isEmpty()) {
                    DesktopStart.chooser(home.HOME_FOLDER(), home.userHome(), out);
                } else {
                    Path instance = Path.of(folder.get(0));
                    SigningKeys.refuseKeysElsewhere(home.HOME_FOLDER(), home.workingFolder());
                    out.println(PatchList.build(home.HOME_FOLDER(), instance));
                }
            }
            default -> throw new IOException(USAGE);
        }
    }

    /** The arguments after the command, when the command takes that many. */
    private static List<String> operands(List<String> args, int least, int most)
            throws IOException {
        int count = args.size() - 1;
        if (count < least || count > most) {
            throw new IOException(USAGE);
        }
        return args.subList(1, args.size());
    }

    /**
     * The number after --after: ASCII digits only (no sign, none of the other scripts' digits
     * that Long.parseLong takes), and below the largest number, which no release can follow.
     */
    static long afterNumber(String text) throws IOException {
        if (text.isEmpty() || !text.chars().allMatch(c -> c >= '0' && c <= '9')) {
            throw new IOException(BAD_AFTER);
        }
        try {
            long number = Long.parseLong(text);
            if (number < Long.MAX_VALUE) {
                return number;
            }
        } catch (NumberFormatException e) {
            // More digits than a release number holds.
        }
        throw new IOException(BAD_AFTER);
    }

    /** A publish started in the archive's own folder, numbered on from web/ alone. */
    static void publishIn(Path publisherFolder, String urlText, PrintStream out)
            throws IOException {
        publishIn(publisherFolder, publisherFolder, urlText, 0, out);
    }

    /**
     * Checks the address before the lock, and lets the lock go before a failure is shown. The
     * release is numbered above after too; the folder the maker stands in only shapes the
     * sentence for missing keys.
     */
    @SuppressWarnings("try") // the lock is held, not used
    static void publishIn(Path publisherFolder, Path working, String urlText, long after,
            PrintStream out) throws IOException {
        URI url = FeedAddress.feedUrl(Text.trim(urlText));
        try (PublisherLock lock = WatchPublisher.acquire(publisherFolder)) {
            SigningKeys.refuseKeysElsewhere(publisherFolder, working);
            Publisher.publish(publisherFolder, url, null, after, out);
        }
    }

    /**
     * Watches the instance under the publisher lock, which it holds until the watch ends. An
     * archive run from another folder that holds the keys is sent there before the watch looks
     * for an instance or a kit of its own folder.
     */
    @SuppressWarnings("try") // the lock is held, not used
    private static void watchIn(Path publisherFolder, Path working, String bucket,
            String endpoint, PrintStream out, PrintStream err)
            throws IOException, InterruptedException {
        try (PublisherLock lock = WatchPublisher.acquire(publisherFolder)) {
            SigningKeys.refuseKeysElsewhere(publisherFolder, working);
            URI uri;
            try {
                uri = new URI(endpoint);
            } catch (URISyntaxException e) {
                throw new IOException(e.getMessage(), e);
            }
            WatchPublisher.run(publisherFolder, bucket, uri, out, err);
        }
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
