package quorlin.patch;

import java.io.IOError;
import java.io.IOException;
import java.io.InputStream;
import java.io.OutputStream;
import java.io.PrintStream;
import java.net.URI;
import java.nio.channels.FileChannel;
import java.nio.channels.FileLock;
import java.nio.channels.OverlappingFileLockException;
import java.nio.charset.StandardCharsets;
import java.nio.file.Files;
import java.nio.file.InvalidPathException;
import java.nio.file.Path;
import java.nio.file.StandardOpenOption;
import java.util.regex.Pattern;

/** The publisher lock, and the watch that publishes and uploads each stable change. */
final class WatchPublisher {
    static final String BUSY = "The publisher is already running. Stop it before starting another.";
    /** The pause after each scan of the watch command. */
    static final long POLL_MILLIS = 30_000;
    /** Cloudflare R2 serves each account's S3 endpoint under this domain. */
    static final String R2_DOMAIN = ".r2.cloudflarestorage.com";

    static final String BAD_TARGET = "Use the R2 bucket name and its HTTPS S3 endpoint without "
            + "the bucket name at the end.";
    static final String NO_INSTANCE =
            "Run Build Patch List.cmd once to select the instance to watch.";
    static final String INSIDE = "Keep the publisher folder outside the instance.";
    static final String NO_CONSOLE = "Open Watch and Upload.cmd directly to enter your credentials.";
    static final String NO_RCLONE =
            "Install rclone and confirm rclone version works in a new PowerShell window.";
    static final String NO_CREDENTIALS = "Both Cloudflare S3 credentials are required.";

    private static final Pattern BUCKET = Pattern.compile("[a-z0-9][a-z0-9-]{1,61}[a-z0-9]");

    private WatchPublisher() {
    }

    /** Takes the exclusive lock on ".publisher.lock" in the folder, without waiting. */
    static PublisherLock acquire(Path folder) throws IOException {
        FileChannel channel = FileChannel.open(folder.resolve(".publisher.lock"),
                StandardOpenOption.WRITE, StandardOpenOption.CREATE);
        try {
            FileLock lock = channel.tryLock();
            if (lock == null) {
                throw new IOException(BUSY);
            }
            return new PublisherLock(channel, lock);
        } catch (OverlappingFileLockException heldHere) {
            // The same process already holds it: just as busy as another process.
            closeQuietly(channel, heldHere);
            throw new IOException(BUSY, heldHere);
        } catch (IOException | RuntimeException e) {
            closeQuietly(channel, e);
            throw e;
        }
    }

    private static void closeQuietly(FileChannel channel, Exception failure) {
        try {
            channel.close();
        } catch (IOException e) {
            failure.addSuppressed(e);
        }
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
    static Path watchedInstance(Path folder) throws IOException {
        Path record = folder.resolve("patch-instance.txt");
        if (!Files.exists(record)) {
            throw new IOException(NO_INSTANCE);
        }
        String text = Text.strip(Files.readString(record, StandardCharsets.UTF_8));
        if (text.isEmpty()) {
            // An empty record would otherwise name the working folder.
            throw new IOException(NO_INSTANCE);
        }
        Path named;
        try {
            named = Path.of(text);
        } catch (InvalidPathException e) {
            throw new IOException(e.getMessage(), e);
        }
        Path instance = PatchPaths.validProfile(named);
        if (folder.toRealPath().startsWith(instance)) {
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

    /** Console failures arrive as an unchecked IOError; they end the command like any other. */
    private static IOException consoleFailure(IOError e) {
        Throwable cause = e.getCause() != null ? e.getCause() : e;
        return new IOException(QuorlinPatch.errorMessage(cause), e);
    }
}
