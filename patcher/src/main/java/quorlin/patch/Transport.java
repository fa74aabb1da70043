package quorlin.patch;

import java.io.FilterInputStream;
import java.io.IOException;
import java.io.InputStream;
import java.io.OutputStream;
import java.net.HttpURLConnection;
import java.net.URI;
import java.net.URISyntaxException;
import java.net.URLConnection;
import java.nio.ByteBuffer;
import java.nio.channels.FileChannel;
import java.nio.file.Files;
import java.nio.file.Path;
import java.security.MessageDigest;
import java.security.NoSuchAlgorithmException;
import java.util.Base64;
import java.util.HexFormat;
import javax.net.ssl.HttpsURLConnection;

/**
 * Everything the patcher does on the wire: the manifest address rule, one request primitive,
 * the bounded manifest download and the streamed, verified download of a content object; plus
 * SHA-256 of a file and Base64 text, which the publisher shares.
 */
final class Transport {
    static final int CONNECT_TIMEOUT_MILLIS = 15_000;
    static final int READ_TIMEOUT_MILLIS = 30_000;
    static final int BUFFER_BYTES = 65_536;
    static final String BAD_FEED_URL = "Use an HTTPS feed URL ending in /manifest.patch.";

    private Transport() {
    }

    /** Parses a manifest address and accepts only a plain HTTPS one ending in /manifest.patch. */
    static URI feedUrl(String text) throws IOException {
        URI address;
        try {
            address = new URI(text);
        } catch (URISyntaxException e) {
            throw new IOException("The address is not a valid URL: " + e.getMessage() + ".", e);
        }
        String path = address.getPath();
        if (!"https".equals(address.getScheme()) || address.getHost() == null
                || address.getRawUserInfo() != null || address.getRawQuery() != null
                || address.getRawFragment() != null
                || path == null || !path.endsWith("/manifest.patch")) {
            throw new IOException(BAD_FEED_URL);
        }
        return address;
    }

    /** The content object of a digest: "files/{sha}.bin" beside the manifest. */
    static URI objectAddress(URI manifest, String sha) {
        return manifest.resolve("files/" + sha + ".bin");
    }

    /**
     * Sends one GET and returns the body of a 200 reply; closing the stream closes the
     * connection too. Redirects are failures: the feed's host alone decides what is served.
     */
    static InputStream request(URI address) throws IOException {
        URLConnection opened = address.toURL().openConnection();
        if (!(opened instanceof HttpsURLConnection)) {
            throw new IOException("Only HTTPS addresses can be fetched: " + address);
        }
        HttpURLConnection connection = (HttpURLConnection) opened;
        try {
            connection.setRequestMethod("GET");
            connection.setConnectTimeout(CONNECT_TIMEOUT_MILLIS);
            connection.setReadTimeout(READ_TIMEOUT_MILLIS);
            connection.setUseCaches(false);
            connection.setInstanceFollowRedirects(false);
            connection.setAllowUserInteraction(false);
            connection.setRequestProperty("Cache-Control", "no-cache");
            connection.setRequestProperty("Pragma", "no-cache");
            int code = connection.getResponseCode();
            if (code != HttpURLConnection.HTTP_OK) {
                throw new IOException("The update host returned HTTP " + code + " for "
                        + address.getPath());
            }
            return new Body(connection.getInputStream(), connection);
        } catch (IOException | RuntimeException e) {
            connection.disconnect();
            throw e;
        }
    }

    /** The whole manifest, never reading more than one byte past the limit. */
    static byte[] downloadManifest(URI address) throws IOException {
        try (InputStream body = request(address)) {
            byte[] manifest = body.readNBytes(QuorlinPatch.MANIFEST_LIMIT + 1);
            if (manifest.length > QuorlinPatch.MANIFEST_LIMIT) {
                throw new IOException("The update manifest is too large.");
            }
            return manifest;
        }
    }

    /**
     * Streams one content object into the destination file, hashing as it writes, and returns
     * only when it has exactly the entry's size and digest. The transfer stops at the first byte
     * beyond the listed size. A failed download stays in the file for the caller to remove.
     */
    static void downloadFile(URI address, Path destination, FileEntry entry) throws IOException {
        try (OutputStream out = Files.newOutputStream(destination)) {
            downloadFile(address, out, entry);
        }
    }

    /** As above, into a stream that the caller opened and closes. */
    static void downloadFile(URI address, OutputStream out, FileEntry entry) throws IOException {
        MessageDigest digest = sha256();
        long count = 0;
        try (InputStream body = request(address)) {
            byte[] buffer = new byte[BUFFER_BYTES];
            int read;
            while ((read = body.read(buffer, 0, BUFFER_BYTES)) >= 0) {
                count += read;
                if (count > entry.bytes()) {
                    throw new IOException("Download exceeded its listed size: " + entry.path());
                }
                digest.update(buffer, 0, read);
                out.write(buffer, 0, read);
            }
        }
        if (count != entry.bytes() || !hex(digest.digest()).equals(entry.sha())) {
            throw new IOException(
                    "Download verification failed for " + entry.path() + ". No files changed.");
        }
    }

    /** SHA-256 of the file's whole content as 64 lower-case hex digits. */
    static String hash(Path file) throws IOException {
        try (FileChannel channel = FileChannel.open(file)) {
            return hash(channel);
        }
    }

    /** SHA-256 of the whole content of an open file, whatever the channel's position. */
    static String hash(FileChannel channel) throws IOException {
        MessageDigest digest = sha256();
        // A buffer well below the heap's large-object size: a profile hashes thousands of
        // files, and a fresh large array for each costs more than the extra reads.
        ByteBuffer buffer = ByteBuffer.allocate(
                (int) Math.max(8192, Math.min(BUFFER_BYTES, channel.size())));
        long position = 0;
        int read;
        while ((read = channel.read(buffer.clear(), position)) >= 0) {
            digest.update(buffer.array(), 0, read);
            position += read;
        }
        return hex(digest.digest());
    }

    /** Base64 with the basic alphabet, "=" padded, one line. */
    static String encode(byte[] bytes) {
        return Base64.getEncoder().encodeToString(bytes);
    }

    private static String hex(byte[] bytes) {
        return HexFormat.of().formatHex(bytes);
    }

    private static MessageDigest sha256() {
        try {
            return MessageDigest.getInstance("SHA-256");
        } catch (NoSuchAlgorithmException e) {
            throw new IllegalStateException("Every Java runtime provides SHA-256.", e);
        }
    }

    /** A reply body whose closing also closes its connection, even when the body fails to. */
    private static final class Body extends FilterInputStream {
        private final HttpURLConnection connection;

        Body(InputStream in, HttpURLConnection connection) {
            super(in);
            this.connection = connection;
        }

        @Override
        public void close() throws IOException {
            try {
                super.close();
            } finally {
                connection.disconnect();
            }
        }
    }
}
