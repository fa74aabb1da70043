package quorlin.patch;

import java.io.IOException;
import java.nio.channels.FileChannel;
import java.nio.channels.FileLock;
import java.nio.channels.OverlappingFileLockException;
import java.nio.file.Path;
import java.nio.file.StandardOpenOption;

/** The publisher lock, and the watch that publishes and uploads each stable change. */
final class WatchPublisher {
    static final String BUSY = "The publisher is already running. Stop it before starting another.";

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
}
