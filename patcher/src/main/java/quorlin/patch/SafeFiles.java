package quorlin.patch;

import java.io.BufferedReader;
import java.io.IOException;
import java.io.StringReader;
import java.nio.ByteBuffer;
import java.nio.channels.FileChannel;
import java.nio.charset.CharacterCodingException;
import java.nio.charset.CodingErrorAction;
import java.nio.charset.StandardCharsets;
import java.nio.file.FileAlreadyExistsException;
import java.nio.file.FileSystems;
import java.nio.file.Files;
import java.nio.file.OpenOption;
import java.nio.file.Path;
import java.nio.file.StandardCopyOption;
import java.nio.file.StandardOpenOption;
import java.nio.file.attribute.AclEntry;
import java.nio.file.attribute.AclEntryPermission;
import java.nio.file.attribute.AclEntryType;
import java.nio.file.attribute.AclFileAttributeView;
import java.nio.file.attribute.FileAttribute;
import java.nio.file.attribute.PosixFilePermissions;
import java.security.SecureRandom;
import java.util.ArrayList;
import java.util.EnumSet;
import java.util.HashSet;
import java.util.List;
import java.util.Set;

/**
 * Reading and writing files safely: strict UTF-8 text, atomic replacement, new files filled
 * through the handle that created them, and renames that never fall back to a copy.
 */
final class SafeFiles {
    /** How the temporary sibling of an atomic write is named: prefix, random number, suffix. */
    private static final String REPLACEMENT_PREFIX = ".patch-";
    private static final String REPLACEMENT_SUFFIX = ".tmp";
    private static final SecureRandom RANDOM = new SecureRandom();
    private static final boolean POSIX =
            FileSystems.getDefault().supportedFileAttributeViews().contains("posix");

    private SafeFiles() {
    }

    /** Reads a UTF-8 text file as lines split at LF, CR or CR LF; a BOM stays in the text. */
    static List<String> readLines(Path file) throws IOException {
        return lines(readText(file));
    }

    /** Decodes a file strictly as UTF-8. */
    static String readText(Path file) throws IOException {
        return decode(file, Files.readAllBytes(file));
    }

    static String decode(Path file, byte[] bytes) throws IOException {
        try {
            return StandardCharsets.UTF_8.newDecoder()
                    .onMalformedInput(CodingErrorAction.REPORT)
                    .onUnmappableCharacter(CodingErrorAction.REPORT)
                    .decode(ByteBuffer.wrap(bytes)).toString();
        } catch (CharacterCodingException e) {
            throw new IOException("The file " + file + " is not valid UTF-8 text.", e);
        }
    }

    /** Splits text into lines the way a line reader does: a final line end adds no line. */
    static List<String> lines(String text) {
        try (BufferedReader reader = new BufferedReader(new StringReader(text))) {
            List<String> lines = new ArrayList<>();
            for (String line = reader.readLine(); line != null; line = reader.readLine()) {
                lines.add(line);
            }
            return lines;
        } catch (IOException e) {
            throw new IllegalStateException("Reading from memory cannot fail.", e);
        }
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
        Path temporary = createFilled(folder, REPLACEMENT_PREFIX, REPLACEMENT_SUFFIX, ownerOnly,
                channel -> writeAll(channel, bytes));
        moveOrDiscard(temporary, file);
    }

    /** Whether the name is that of an atomic write's temporary sibling, as a killed one leaves. */
    static boolean isReplacement(String name) {
        return isFilled(name, REPLACEMENT_PREFIX, REPLACEMENT_SUFFIX);
    }

    /**
     * Whether the name is one that createFilled (or the platform's temporary folders, which
     * draw their numbers the same way) gives with this prefix and suffix: digits between them.
     */
    static boolean isFilled(String name, String prefix, String suffix) {
        int end = name.length() - suffix.length();
        if (!name.startsWith(prefix) || !name.endsWith(suffix) || end <= prefix.length()) {
            return false;
        }
        for (int i = prefix.length(); i < end; i++) {
            if (name.charAt(i) < '0' || name.charAt(i) > '9') {
                return false;
            }
        }
        return true;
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
        FileAttribute<?>[] attributes = attributes(ownerOnly);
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

    /**
     * Writes a file that must not exist yet and forces it to the disk; a half-written one is
     * removed, so that the caller can run again. Owner-only when asked: by its permissions where
     * the file system keeps them, else by its access list.
     */
    static void createNew(Path file, byte[] bytes, boolean ownerOnly) throws IOException {
        FileChannel channel = FileChannel.open(file,
                EnumSet.of(StandardOpenOption.CREATE_NEW, StandardOpenOption.WRITE),
                attributes(ownerOnly));
        try (channel) {
            if (ownerOnly && !POSIX) {
                restrictToOwner(file);
            }
            writeAll(channel, bytes);
            channel.force(true);
        } catch (IOException | RuntimeException e) {
            discardAfter(e, file);
            throw e;
        }
    }

    private static FileAttribute<?>[] attributes(boolean ownerOnly) {
        return ownerOnly && POSIX
                ? new FileAttribute<?>[] {PosixFilePermissions.asFileAttribute(
                        PosixFilePermissions.fromString("rw-------"))}
                : new FileAttribute<?>[0];
    }

    /** On file systems with access lists (NTFS), leaves the file to its owner alone. */
    private static void restrictToOwner(Path file) throws IOException {
        AclFileAttributeView view = Files.getFileAttributeView(file, AclFileAttributeView.class);
        if (view == null) {
            return;
        }
        view.setAcl(List.of(AclEntry.newBuilder()
                .setType(AclEntryType.ALLOW)
                .setPrincipal(view.getOwner())
                .setPermissions(AclEntryPermission.READ_DATA, AclEntryPermission.WRITE_DATA,
                        AclEntryPermission.APPEND_DATA, AclEntryPermission.READ_ATTRIBUTES,
                        AclEntryPermission.WRITE_ATTRIBUTES,
                        AclEntryPermission.READ_NAMED_ATTRS,
                        AclEntryPermission.WRITE_NAMED_ATTRS, AclEntryPermission.READ_ACL,
                        AclEntryPermission.WRITE_ACL, AclEntryPermission.DELETE,
                        AclEntryPermission.SYNCHRONIZE)
                .build()));
    }

    /** A channel write may take only part of the buffer; writes until all of it is gone. */
    private static void writeAll(FileChannel channel, byte[] bytes) throws IOException {
        ByteBuffer buffer = ByteBuffer.wrap(bytes);
        while (buffer.hasRemaining()) {
            channel.write(buffer);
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
        Failures.closeAfter(failure, () -> Files.deleteIfExists(file));
    }

    /** One atomic rename that replaces the target; never a copy. */
    static void move(Path source, Path target) throws IOException {
        // Without ATOMIC_MOVE, Windows would delete the target before moving the source.
        Files.move(source, target, StandardCopyOption.ATOMIC_MOVE);
    }
}
