package quorlin.patch;

import java.io.IOException;
import java.nio.channels.FileChannel;
import java.nio.channels.FileLock;

/**
 * The publisher lock, which keeps a second publish or watch out of the publisher folder: the
 * open handle on its ".publisher.lock" and the exclusive lock held through it over the whole
 * file. {@link WatchPublisher#acquire} takes it.
 */
record PublisherLock(FileChannel channel, FileLock lock) implements AutoCloseable {
    /** Releases the lock, then closes the handle, even when releasing fails. */
    @Override
    public void close() throws IOException {
        HeldLock.release(channel, lock);
    }
}
