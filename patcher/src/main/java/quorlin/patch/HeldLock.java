package quorlin.patch;

import java.io.IOException;
import java.nio.channels.FileChannel;
import java.nio.channels.FileLock;
import java.nio.channels.OverlappingFileLockException;
import java.nio.file.OpenOption;
import java.nio.file.Path;

/**
 * An exclusive lock on a file, taken without waiting; {@code close} releases it, then closes
 * the handle. The update of a profile holds one, and the publisher lock is taken through it.
 */
record HeldLock(FileChannel channel, FileLock lock) implements AutoCloseable {
    /** Opens the lock file and takes the lock, or fails with the busy sentence when it is held. */
    static HeldLock take(Path file, String busy, OpenOption... options) throws IOException {
        FileChannel channel = FileChannel.open(file, options);
        try {
            FileLock lock = channel.tryLock();
            if (lock == null) {
                throw new IOException(busy);
            }
            return new HeldLock(channel, lock);
        } catch (OverlappingFileLockException heldHere) {
            // The same process already holds it: just as busy as another process.
            Failures.closeAfter(heldHere, channel);
            throw new IOException(busy, heldHere);
        } catch (IOException | RuntimeException e) {
            Failures.closeAfter(e, channel);
            throw e;
        }
    }

    @Override
    public void close() throws IOException {
        release(channel, lock);
    }

    /**
     * Releases a lock, then closes its handle, even when releasing fails: the close of both
     * this lock and the publisher lock.
     */
    static void release(FileChannel channel, FileLock lock) throws IOException {
        try {
            lock.release();
        } finally {
            channel.close();
        }
    }
}
