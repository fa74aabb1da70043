package quorlin.patch;

import java.io.ByteArrayOutputStream;
import java.io.IOException;
import java.io.InputStream;
import java.nio.ByteBuffer;
import java.nio.channels.FileChannel;
import java.nio.file.FileAlreadyExistsException;
import java.nio.file.FileSystems;
import java.nio.file.Files;
import java.nio.file.OpenOption;
import java.nio.file.Path;
import java.nio.file.StandardCopyOption;
import java.nio.file.StandardOpenOption;
import java.nio.file.attribute.FileAttribute;
import java.nio.file.attribute.PosixFilePermissions;
import java.security.SecureRandom;
import java.util.Collections;
import java.util.EnumSet;
import java.util.HashSet;
import java.util.List;
import java.util.Map;
import java.util.Properties;
import java.util.Set;
import java.util.TreeMap;

/** Property files and atomic replacement of files. */
final class SettingsFiles {
    private static final SecureRandom RANDOM = new SecureRandom();
    private static final boolean POSIX =
            FileSystems.getDefault().supportedFileAttributeViews().contains("posix");

    private SettingsFiles() {
    }

    /** Reads a property file; a malformed "u" escape fails with a message. */
    static Map<String, String> loadProperties(Path file) throws IOException {
        Properties properties = new Properties();
        try (InputStream in = Files.newInputStream(file)) {
            properties.load(in);
        } catch (IllegalArgumentException e) {
            throw new IOException("The settings file " + file
                    + " holds a malformed \\u escape.", e);
        }
        Map<String, String> result = new TreeMap<>();
        for (String key : properties.stringPropertyNames()) {
            result.put(key, properties.getProperty(key));
        }
        return result;
    }

    /** The file text of a property set: the date line, then the entries sorted by key. */
    static byte[] propertyBytes(Map<String, String> values) {
        Properties properties = new SortedProperties();
        properties.putAll(values);
        ByteArrayOutputStream bytes = new ByteArrayOutputStream();
        try {
            properties.store(bytes, null);
        } catch (IOException e) {
            throw new IllegalStateException("Writing to memory cannot fail.", e);
        }
        return bytes.toByteArray();
    }

    static void saveProperties(Path file, Map<String, String> values) throws IOException {
        atomicWrite(file, propertyBytes(values));
    }

    /**
     * Replaces the file with the bytes through a temporary sibling and one atomic rename, so a
     * reader sees the old or the new file whole; on failure the old file stays as it was. The
     * file ends owner-only where the file system keeps permissions.
     */
    static void atomicWrite(Path file, byte[] bytes) throws IOException {
        replace(file, bytes, true);
    }

    /**
     * As atomicWrite, for a file that others read (a web server, a player's other account): it
     * takes the ordinary permissions of a new file in its folder.
     */
    static void atomicWriteShared(Path file, byte[] bytes) throws IOException {
        replace(file, bytes, false);
    }

    private static void replace(Path file, byte[] bytes, boolean ownerOnly) throws IOException {
        Path folder = file.toAbsolutePath().getParent();
        Path temporary = createFilled(folder, ".patch-", ".tmp", ownerOnly, channel -> {
            ByteBuffer buffer = ByteBuffer.wrap(bytes);
            while (buffer.hasRemaining()) {
                channel.write(buffer);
            }
        });
        moveOrDiscard(temporary, file);
    }

    /** Moves a finished temporary file onto its target, or removes it when that fails. */
    static void moveOrDiscard(Path temporary, Path target) throws IOException {
        try {
            move(temporary, target);
        } catch (IOException | RuntimeException e) {
            discardAfter(e, temporary);
            throw e;
        }
    }

    /** What goes into a new file, written through the channel that created it. */
    @FunctionalInterface
    interface Filling {
        void fill(FileChannel channel) throws IOException;
    }

    /**
     * Creates a file of a fresh name (prefix, a random number, suffix) in the folder and fills
     * it through the very handle that created it: nothing reopens it by name, so a link planted
     * under that name meanwhile is never followed. Owner-only when asked and the file system
     * keeps permissions; otherwise with the ordinary permissions of a new file in the folder. A
     * failure removes the file again.
     */
    static Path createFilled(Path folder, String prefix, String suffix, boolean ownerOnly,
            Filling filling) throws IOException {
        FileAttribute<?>[] attributes = ownerOnly && POSIX
                ? new FileAttribute<?>[] {PosixFilePermissions.asFileAttribute(
                        PosixFilePermissions.fromString("rw-------"))}
                : new FileAttribute<?>[0];
        while (true) {
            Path candidate = folder.resolve(
                    prefix + Long.toUnsignedString(RANDOM.nextLong()) + suffix);
            FileChannel channel;
            try {
                channel = FileChannel.open(candidate, EnumSet.of(StandardOpenOption.CREATE_NEW,
                        StandardOpenOption.READ, StandardOpenOption.WRITE), attributes);
            } catch (FileAlreadyExistsException taken) {
                continue; // another writer drew the same number; draw again
            }
            try (channel) {
                filling.fill(channel);
            } catch (Throwable e) {
                discardAfter(e, candidate);
                throw e;
            }
            return candidate;
        }
    }

    /** Copies the whole source file into the channel, at the channel's position. */
    static void copyInto(Path source, FileChannel target, OpenOption... options)
            throws IOException {
        Set<OpenOption> reading = new HashSet<>(List.of(options));
        reading.add(StandardOpenOption.READ);
        try (FileChannel in = FileChannel.open(source, reading)) {
            long position = 0;
            long copied;
            // transferTo may move less than asked, and lets the kernel copy without a detour.
            while ((copied = in.transferTo(position, Long.MAX_VALUE, target)) > 0) {
                position += copied;
            }
        }
    }

    /** Deletes a half-made file after a failure; a failing delete is attached to the failure. */
    static void discardAfter(Throwable failure, Path file) {
        try {
            Files.deleteIfExists(file);
        } catch (IOException suppressed) {
            failure.addSuppressed(suppressed);
        }
    }

    /** One atomic rename that replaces the target; never a copy. */
    static void move(Path source, Path target) throws IOException {
        // Without ATOMIC_MOVE, Windows would delete the target before moving the source.
        Files.move(source, target, StandardCopyOption.ATOMIC_MOVE);
    }

    /** A Java 17 runtime stores entries in hash order; this store sorts them by key. */
    private static final class SortedProperties extends Properties {
        private static final long serialVersionUID = 1L;

        @Override
        public Set<Map.Entry<Object, Object>> entrySet() {
            TreeMap<Object, Object> sorted = new TreeMap<>();
            for (Map.Entry<Object, Object> entry : super.entrySet()) {
                sorted.put(entry.getKey(), entry.getValue());
            }
            return Collections.unmodifiableSet(sorted.entrySet());
        }

        @Override
        public synchronized boolean equals(Object other) {
            return super.equals(other);
        }

        @Override
        public synchronized int hashCode() {
            return super.hashCode();
        }
    }

}
