package quorlin.patch;

import java.io.Console;
import java.io.IOError;
import java.io.IOException;
import java.io.InputStream;
import java.io.OutputStream;
import java.io.PrintStream;
import java.net.URI;
import java.nio.file.Files;
import java.nio.file.InvalidPathException;
import java.nio.file.LinkOption;
import java.nio.file.Path;
import java.nio.file.StandardOpenOption;
import java.util.ArrayList;
import java.util.Arrays;
import java.util.HashMap;
import java.util.List;
import java.util.Map;
import java.util.regex.Pattern;

/**
 * The watch that publishes and uploads each stable change, in four steps: the entry's
 * {@code watchIn} holds the publisher lock around {@link #run}, which checks the target, the
 * instance, the console and rclone and reads the credentials; {@link #startWatching} checks them
 * and reads the live release; {@link #watch} scans, publishes and uploads until stopped.
 */
final class WatchPublisher {
    /** The pause after each scan of the watch command. */
    static final long POLL_MILLIS = 30_000;
    /** Cloudflare R2 serves each account's S3 endpoint under this domain. */
    static final String R2_DOMAIN = ".r2.cloudflarestorage.com";

    static final String BAD_TARGET = "Use the R2 bucket name and its HTTPS S3 endpoint without "
            + "the bucket name at the end.";
    static final String NO_INSTANCE =
            "Run Build Patch List.cmd once to select the instance to watch.";
    static final String INSIDE = "Keep the publisher folder outside the instance.";
    static final String NO_CONSOLE =
            "Open Watch and Upload.cmd directly to enter your credentials.";
    static final String NO_RCLONE =
            "Install rclone and confirm rclone version works in a new PowerShell window.";
    static final String NO_CREDENTIALS = "Both Cloudflare S3 credentials are required.";

    /** What the watch does after each scan; the command sleeps for {@link #POLL_MILLIS}. */
    @FunctionalInterface
    interface Pause {
        void pause() throws InterruptedException;
    }

    private static final Pattern BUCKET = Pattern.compile("[a-z0-9][a-z0-9-]{1,61}[a-z0-9]");

    private WatchPublisher() {
    }

    /**
     * Takes the publisher lock on ".publisher.lock" in the publisher folder, without waiting:
     * one publish or watch at a time works in a publisher folder. Fails with
     * {@link PublisherFolder#BUSY} while another holds it.
     */
    static PublisherLock acquire(Path publisherFolder) throws IOException {
        HeldLock held = HeldLock.take(publisherFolder.resolve(PublisherFolder.LOCK),
                PublisherFolder.BUSY, StandardOpenOption.WRITE, StandardOpenOption.CREATE);
        return new PublisherLock(held.channel(), held.lock());
    }

    /** Refuses a bucket name or endpoint that cannot be an R2 bucket's S3 target. */
    static void checkTarget(String bucket, URI endpoint) throws IOException {
        String host = endpoint.getHost();
        boolean valid = BUCKET.matcher(bucket).matches()
                && "https".equals(endpoint.getScheme())
                && host != null && host.endsWith(R2_DOMAIN)
                // The authority is the host alone: no user, no port, not even an empty one.
                && host.equals(endpoint.getRawAuthority())
                && endpoint.getRawPath().isEmpty()
                && endpoint.getRawQuery() == null
                && endpoint.getRawFragment() == null;
        if (!valid) {
            throw new IOException(BAD_TARGET);
        }
    }

    /** The real path of the instance named in patch-instance.txt, outside the publisher folder. */
    static Path watchedInstance(Path publisherFolder) throws IOException {
        String text = PublisherFolder.recordedInstance(publisherFolder);
        if (text.isEmpty()) {
            // No record, or an empty one, which would otherwise name the working folder.
            throw new IOException(NO_INSTANCE);
        }
        Path named;
        try {
            named = Path.of(text);
        } catch (InvalidPathException e) {
            throw new IOException(e.getMessage(), e);
        }
        Path instance = PatchPaths.validProfile(named);
        if (publisherFolder.toRealPath().startsWith(instance)) {
            throw new IOException(INSIDE);
        }
        return instance;
    }

    /** Fails unless "rclone version" starts and ends successfully. */
    static void requireRclone() throws IOException, InterruptedException {
        Process child;
        try {
            child = new ProcessBuilder("rclone", "version").redirectErrorStream(true).start();
        } catch (IOException e) {
            throw new IOException(NO_RCLONE, e);
        }
        try (InputStream output = child.getInputStream()) {
            output.transferTo(OutputStream.nullOutputStream());
            if (child.waitFor() != 0) {
                throw new IOException(NO_RCLONE);
            }
        } catch (IOException e) {
            throw new IOException(NO_RCLONE, e);
        } finally {
            if (child.isAlive()) {
                child.destroyForcibly();
            }
        }
    }

    /**
     * The watch command: checks everything it needs, asks the maker to confirm and for the R2
     * credentials, then publishes and uploads every stable change until the process ends.
     * Returns only when the maker declines to start.
     */
    static void run(Path publisherFolder, String bucket, URI endpoint, PrintStream out,
            PrintStream err) throws IOException, InterruptedException {
        checkTarget(bucket, endpoint);
        Path instance = watchedInstance(publisherFolder);
        URI feedUrl = Publisher.publisherFeedUrl(publisherFolder);
        Console console = System.console();
        if (console == null) {
            throw new IOException(NO_CONSOLE);
        }
        requireRclone();
        out.println("Watching " + instance);
        out.println("Uploading to " + bucket);
        out.println("Keep Minecraft closed in this instance while the watcher is active.");
        out.println("Press Ctrl+C when you want to stop automatic publishing.");
        out.flush();
        String answer = readLine(console, "Type WATCH and press Enter to start: ");
        if (answer == null || !Text.fold(answer).equals("watch")) {
            return;
        }
        String accessKey = readLine(console, "Cloudflare Access Key ID: ");
        char[] secret;
        try {
            secret = console.readPassword("%s", "Cloudflare Secret Access Key (hidden): ");
        } catch (IOError e) {
            throw consoleFailure(e);
        }
        startWatching(publisherFolder, instance, feedUrl, bucket, endpoint, accessKey, secret,
                () -> Thread.sleep(POLL_MILLIS), out, err);
    }

    /**
     * The watch with the credentials as typed: checks them, reads the live release and runs
     * {@link #watch}. The secret buffer is wiped however this ends.
     */
    static void startWatching(Path publisherFolder, Path instance, URI feedUrl, String bucket,
            URI endpoint, String accessKey, char[] secret, Pause pause, PrintStream out,
            PrintStream err) throws IOException, InterruptedException {
        try {
            if (accessKey == null || Text.isBlank(accessKey) || secret == null
                    || secret.length == 0) {
                throw new IOException(NO_CREDENTIALS);
            }
            R2Upload upload = new R2Upload(bucket, endpoint, Text.strip(accessKey), secret);
            Feed live = Publisher.readOnlineFeed(publisherFolder, feedUrl);
            watch(publisherFolder, instance, feedUrl, live, upload, pause, out, err);
        } finally {
            if (secret != null) {
                Arrays.fill(secret, '\0');
            }
        }
    }

    private static String readLine(Console console, String prompt) throws IOException {
        try {
            return console.readLine("%s", prompt);
        } catch (IOError e) {
            throw consoleFailure(e);
        }
    }

    /** Console failures arrive as an unchecked IOError; they end the command like any other. */
    private static IOException consoleFailure(IOError e) {
        Throwable cause = e.getCause() != null ? e.getCause() : e;
        return new IOException(Failures.errorMessage(cause), e);
    }

    /** The stamps of the instance's shareable files and of the publisher's scope file. */
    static Map<Path, Stamp> snapshot(Path publisherFolder, Path instance) throws IOException {
        Path scope = publisherFolder.resolve(PublisherFolder.SCOPE);
        List<Path> files = new ArrayList<>(InstanceFiles.scan(instance, scope));
        if (Files.exists(scope, LinkOption.NOFOLLOW_LINKS)) {
            files.add(scope);
        }
        Map<Path, Stamp> snapshot = new HashMap<>();
        for (Path file : files) {
            snapshot.put(file, Stamp.of(file));
        }
        return snapshot;
    }

    /**
     * Publishes and uploads each state of the instance that two scans in a row agree on, pausing
     * after every scan. A failure pauses publishing until the next stable pair of scans; only an
     * interruption ends the loop.
     */
    static void watch(Path publisherFolder, Path instance, URI feedUrl, Feed live,
            R2Upload upload, Pause pause, PrintStream out, PrintStream err)
            throws InterruptedException {
        // The command pauses POLL_MILLIS after each scan; the sentence names that pause.
        out.println("Scanning for changes. A release starts after two matching scans, "
                + POLL_MILLIS / 1000 + " seconds apart.");
        Map<Path, Stamp> previous = null;
        Map<Path, Stamp> published = null;
        while (true) {
            try {
                Map<Path, Stamp> scan = snapshot(publisherFolder, instance);
                if (scan.equals(previous) && !scan.equals(published)) {
                    out.println(PatchList.build(publisherFolder, instance));
                    Feed release = Publisher.publish(publisherFolder, feedUrl, live, out);
                    if (!snapshot(publisherFolder, instance).equals(scan)) {
                        out.println("Files changed during the scan. Waiting for them to settle.");
                        scan = null;
                    } else {
                        if (release != live) {
                            upload.upload(PublisherFolder.web(publisherFolder), release);
                            live = release;
                            out.println("Patch " + release.sequence() + " is live.");
                        } else {
                            out.println("The published patch already matches this instance.");
                        }
                        published = scan;
                    }
                }
                previous = scan;
            } catch (InterruptedException e) {
                throw e;
            } catch (Exception e) {
                if (Thread.currentThread().isInterrupted()) {
                    // An interrupted file or network operation: the watch is being stopped.
                    InterruptedException stop = new InterruptedException();
                    stop.initCause(e);
                    throw stop;
                }
                previous = null;
                err.println("Publish paused: " + Failures.errorMessage(e)
                        + " Retrying after the next stable scans.");
            }
            out.flush();
            pause.pause();
        }
    }
}
