package quorlin.patch;

import java.io.IOException;
import java.nio.ByteBuffer;
import java.nio.channels.FileChannel;
import java.nio.file.Path;
import java.security.MessageDigest;
import java.security.NoSuchAlgorithmException;
import java.util.Base64;
import java.util.HexFormat;

/**
 * The forms a release names contents and keys in: SHA-256 as 64 lower-case hex digits, and
 * Base64 text (basic alphabet, "=" padded, one line). Both sides use them: the update checks
 * downloads and profile files, the publisher hashes sources and writes keys.
 */
final class Digests {
    // Reads of 128 KiB: fewer calls than 64 KiB for the same bytes, and still small enough for
    // the processor's cache to hold while the digest reads them back.
    private static final int BUFFER_BYTES = 131_072;

    /**
     * One buffer per thread for the single hashes: a buffer outside the heap is slow to make
     * and only freed by a collection, and the publisher hashes thousands of files one by one.
     * Nothing calls back into a hash while one runs, so a thread never needs two.
     */
    private static final ThreadLocal<ByteBuffer> THREAD_BUFFER = new ThreadLocal<>() {
        // A class, not a lambda: no call site to link when the check starts.
        @Override
        protected ByteBuffer initialValue() {
            return buffer(BUFFER_BYTES);
        }
    };

    private Digests() {
    }

    /** SHA-256 of the file's whole content as 64 lower-case hex digits. */
    static String hash(Path file) throws IOException {
        try (FileChannel channel = FileChannel.open(file)) {
            return hash(channel);
        }
    }

    /** SHA-256 of the whole content of an open file, whatever the channel's position. */
    static String hash(FileChannel channel) throws IOException {
        return hash(channel, sha256(), THREAD_BUFFER.get());
    }

    /**
     * A buffer outside the heap: the file is read straight into it, where a heap buffer costs
     * the runtime a copy of every byte through a buffer of its own outside the heap first.
     */
    private static ByteBuffer buffer(int bytes) {
        return ByteBuffer.allocateDirect(bytes);
    }

    private static String hash(FileChannel channel, MessageDigest digest, ByteBuffer buffer)
            throws IOException {
        long position = 0;
        int read;
        while ((read = channel.read(buffer.clear(), position)) >= 0) {
            digest.update(buffer.flip());
            position += read;
        }
        return hex(digest.digest());
    }

    /**
     * Hashes many files one after another on one thread with one digest and one buffer: the
     * check of a profile hashes thousands of files, most of them small, and a fresh digest and
     * buffer for each cost more there than reading the file.
     */
    static final class FileHasher {
        private final MessageDigest digest = sha256();
        private final ByteBuffer buffer = buffer(BUFFER_BYTES);

        /** SHA-256 of the file's whole content as 64 lower-case hex digits. */
        String hash(Path file) throws IOException {
            try (FileChannel channel = FileChannel.open(file)) {
                // A digest left half-fed by a failed read starts afresh.
                digest.reset();
                return Digests.hash(channel, digest, buffer);
            }
        }
    }

    /** SHA-256 as a release writes it: 64 lower-case hex digits. */
    static boolean isSha(String text) {
        if (text.length() != 64) {
            return false;
        }
        for (int i = 0; i < text.length(); i++) {
            char c = text.charAt(i);
            if ((c < '0' || c > '9') && (c < 'a' || c > 'f')) {
                return false;
            }
        }
        return true;
    }

    /** A fresh SHA-256 digest, for content hashed as it streams. */
    static MessageDigest sha256() {
        try {
            return MessageDigest.getInstance("SHA-256");
        } catch (NoSuchAlgorithmException e) {
            throw new IllegalStateException("Every Java runtime provides SHA-256.", e);
        }
    }

    /** The bytes as lower-case hex digits, two per byte. */
    static String hex(byte[] bytes) {
        return HexFormat.of().formatHex(bytes);
    }

    /** Base64 with the basic alphabet, "=" padded, one line. */
    static String encode(byte[] bytes) {
        return Base64.getEncoder().encodeToString(bytes);
    }

    /**
     * The bytes of Base64 text in the basic alphabet; an IllegalArgumentException saying where
     * the text breaks, for the caller to name what the text was.
     */
    static byte[] decode(String text) {
        return Base64.getDecoder().decode(text);
    }
}
