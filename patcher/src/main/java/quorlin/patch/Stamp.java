package quorlin.patch;

import java.io.IOException;
import java.nio.file.Files;
import java.nio.file.LinkOption;
import java.nio.file.Path;
import java.nio.file.attribute.BasicFileAttributes;
import java.nio.file.attribute.FileTime;

/**
 * One file's state as its metadata tells it: size, modification time at full precision and the
 * file's identity (device and inode on POSIX; null where the platform gives none).
 */
record Stamp(long bytes, FileTime modified, Object key) {
    /** Reads the stamp of the path itself, without following a link there. */
    static Stamp of(Path file) throws IOException {
        BasicFileAttributes attributes = Files.readAttributes(
                file, BasicFileAttributes.class, LinkOption.NOFOLLOW_LINKS);
        return new Stamp(attributes.size(), attributes.lastModifiedTime(), attributes.fileKey());
    }
}
