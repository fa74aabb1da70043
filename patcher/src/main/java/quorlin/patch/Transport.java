package quorlin.patch;

import java.io.FilterInputStream;
import java.io.IOException;
import java.io.InputStream;
import java.io.OutputStream;
import java.net.ConnectException;
import java.net.HttpURLConnection;
import java.net.InetAddress;
import java.net.Socket;
import java.net.SocketTimeoutException;
import java.net.URI;
import java.net.URISyntaxException;
import java.net.URLConnection;
import java.net.UnknownHostException;
import java.nio.ByteBuffer;
import java.nio.channels.FileChannel;
import java.nio.file.Path;
import java.security.MessageDigest;
import java.security.NoSuchAlgorithmException;
import java.security.cert.CertificateException;
import java.util.ArrayList;
import java.util.Base64;
import java.util.HexFormat;
import java.util.List;
import java.util.concurrent.TimeUnit;
import javax.net.ssl.HttpsURLConnection;
import javax.net.ssl.SSLHandshakeException;
import javax.net.ssl.SSLSocketFactory;

/**
 * Everything the patcher does on the wire: the manifest address rule, one request primitive,
 * the bounded manifest download and the streamed, verified download of a content object; plus
 * SHA-256 of a file and Base64 text, which the publisher shares.
 */
final class Transport {
    static final int CONNECT_TIMEOUT_MILLIS = 15_000;
    static final int READ_TIMEOUT_MILLIS = 30_000;
    /**
     * The longest a request waits for its reply's head, counted from the start of its connect:
     * the read time-out alone restarts with every byte, so a host (or anything on the way) that
     * trickles in a byte now and then could otherwise hold an update for good.
     */
    static final int ANSWER_DEADLINE_MILLIS = 60_000;
    static final int BUFFER_BYTES = 65_536;
    static final String BAD_FEED_URL = "Use an HTTPS feed URL ending in /manifest.patch.";
    /** RFC 3986's unreserved marks, general delimiters and sub-delimiters. */
    private static final String URI_MARKS = "-._~:/?#[]@!$&'()*+,;=";

    private Transport() {
    }

    /**
     * Parses a manifest address and accepts only a plain HTTPS one ending in /manifest.patch,
     * written with the characters of RFC 3986 alone.
     */
    static URI feedUrl(String text) throws IOException {
        // The platform's parser also takes raw characters beyond ASCII, which would then go to
        // the host as raw bytes instead of percent-escapes.
        if (!uriCharacters(text)) {
            throw new IOException(BAD_FEED_URL);
        }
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

    /** The characters that RFC 3986 allows anywhere in a URI, "%" only before two hex digits. */
    private static boolean uriCharacters(String text) {
        for (int i = 0; i < text.length(); i++) {
            char c = text.charAt(i);
            if (c == '%') {
                if (i + 2 >= text.length() || !HexFormat.isHexDigit(text.charAt(i + 1))
                        || !HexFormat.isHexDigit(text.charAt(i + 2))) {
                    return false;
                }
                i += 2;
            } else if (!(c >= 'a' && c <= 'z' || c >= 'A' && c <= 'Z' || c >= '0' && c <= '9'
                    || URI_MARKS.indexOf(c) >= 0)) {
                return false;
            }
        }
        return true;
    }

    /** The content object of a digest: "files/{sha}.bin" beside the manifest. */
    static URI objectAddress(URI manifest, String sha) {
        return manifest.resolve("files/" + sha + ".bin");
    }

    /**
     * Sends one GET and returns the body of a 200 reply; closing the stream closes the
     * connection too. Redirects are failures: the feed's host alone decides what is served.
     */
    static Body request(URI address) throws IOException {
        return request(address, ANSWER_DEADLINE_MILLIS);
    }

    /** {@link #request(URI)} with another deadline for the reply's head, for tests. */
    static Body request(URI address, int deadlineMillis) throws IOException {
        Deadline deadline = new Deadline(deadlineMillis);
        URLConnection opened = address.toURL().openConnection();
        if (!(opened instanceof HttpsURLConnection)) {
            throw new IOException("Only HTTPS addresses can be fetched: " + address);
        }
        HttpsURLConnection connection = (HttpsURLConnection) opened;
        Sockets sockets = new Sockets(HttpsURLConnection.getDefaultSSLSocketFactory(), deadline);
        try {
            connection.setSSLSocketFactory(sockets);
            connection.setRequestMethod("GET");
            connection.setConnectTimeout(CONNECT_TIMEOUT_MILLIS);
            connection.setReadTimeout(READ_TIMEOUT_MILLIS);
            connection.setUseCaches(false);
            connection.setInstanceFollowRedirects(false);
            connection.setAllowUserInteraction(false);
            connection.setRequestProperty("Cache-Control", "no-cache");
            connection.setRequestProperty("Pragma", "no-cache");
            int code = connection.getResponseCode();
            deadline.met();
            if (code != HttpURLConnection.HTTP_OK) {
                throw new IOException("The update host returned HTTP " + code + " for "
                        + address.getPath());
            }
            return new Body(connection.getInputStream(), connection, sockets);
        } catch (IOException failure) {
            IOException described = deadline.passed() ? deadline.noAnswer(failure)
                    : described(failure);
            drop(connection, sockets, described);
            throw described;
        } catch (RuntimeException | Error failure) {
            drop(connection, sockets, failure);
            throw failure;
        }
    }

    /**
     * Some connection failures carry only a name or a bare token ("nohost.invalid", "Connection
     * refused"), which would leave a player guessing: these become a sentence that says what
     * went wrong and keeps the platform's text, as a failure of the same kind caused by the
     * original.
     */
    private static IOException described(IOException failure) {
        String text = Failures.errorMessage(failure);
        IOException described;
        if (failure instanceof UnknownHostException) {
            described = new UnknownHostException("The update host could not be found: " + text);
        } else if (failure instanceof ConnectException) {
            described = new ConnectException("Could not connect to the update host: " + text);
        } else if (failure instanceof SSLHandshakeException && certificateRefused(failure)) {
            described = new SSLHandshakeException(
                    "The update host's certificate is not trusted: " + text);
        } else {
            return failure;
        }
        described.initCause(failure);
        return described;
    }

    /** A handshake that failed on the host's certificate: untrusted, expired or misnamed. */
    private static boolean certificateRefused(Throwable failure) {
        for (Throwable cause = failure; cause != null; cause = cause.getCause()) {
            if (cause instanceof CertificateException) {
                return true;
            }
        }
        return false;
    }

    /** The whole manifest, never reading more than one byte past the limit. */
    static byte[] downloadManifest(URI address) throws IOException {
        Body body = request(address);
        try {
            byte[] manifest = body.readNBytes(ReleaseManifest.MANIFEST_LIMIT + 1);
            if (manifest.length > ReleaseManifest.MANIFEST_LIMIT) {
                throw new IOException("The update manifest is too large.");
            }
            body.close();
            return manifest;
        } catch (Throwable failure) {
            body.abort(failure);
            throw failure;
        }
    }

    /**
     * Streams one content object into a stream that the caller opened and closes, hashing as it
     * writes, and returns only when it has exactly the entry's size and digest. The transfer
     * stops at the first byte beyond the listed size; what a failed download wrote stays for the
     * caller to remove.
     */
    static void downloadFile(URI address, OutputStream out, FileEntry entry) throws IOException {
        MessageDigest digest = sha256();
        long count = 0;
        Body body = request(address);
        try {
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
            body.close();
        } catch (Throwable failure) {
            body.abort(failure);
            throw failure;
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

    /**
     * Ends a failed transfer without waiting on the host: its TCP socket is closed first, so
     * that closing the TLS layer neither waits for the host's close_notify under the read
     * time-out (runtimes before JDK-8293562) nor hands a reply of known length that stopped
     * short to the runtime's keep-alive cleaner, which would close it only later.
     */
    private static void drop(HttpURLConnection connection, Sockets sockets, Throwable failure) {
        try {
            sockets.close();
        } catch (IOException | RuntimeException e) {
            failure.addSuppressed(e);
        }
        try {
            connection.disconnect();
        } catch (RuntimeException e) {
            failure.addSuppressed(e);
        }
    }

    /** A reply body whose closing also closes its connection, even when the body fails to. */
    static final class Body extends FilterInputStream {
        private final HttpURLConnection connection;
        private final Sockets sockets;

        Body(InputStream in, HttpURLConnection connection, Sockets sockets) {
            super(in);
            this.connection = connection;
            this.sockets = sockets;
        }

        @Override
        public void close() throws IOException {
            try {
                super.close();
            } catch (IOException | RuntimeException | Error failure) {
                drop(connection, sockets, failure);
                throw failure;
            }
            connection.disconnect();
            // Whatever the runtime did with the connection (kept it for another request, or
            // queued what is left of the body for its cleaner), it is closed here and now.
            sockets.close();
        }

        /** Closes the connection of a failed transfer at once, adding any trouble to it. */
        void abort(Throwable failure) {
            drop(connection, sockets, failure);
        }
    }

    /**
     * When a request must have had its reply's head. Until then every read of its TCP socket
     * waits at most until that moment, whatever arrives meanwhile; after it, reads keep only the
     * read time-out, so a large body on a slow but honest line is unaffected.
     */
    private static final class Deadline {
        private final int millis;
        private final long end;
        private volatile boolean met;

        Deadline(int millis) {
            this.millis = millis;
            end = System.nanoTime() + TimeUnit.MILLISECONDS.toNanos(millis);
        }

        /** The head has arrived: from now on only the read time-out counts. */
        void met() {
            met = true;
        }

        /** Whether the head is still missing and its time is up. */
        boolean passed() {
            return !met && System.nanoTime() - end >= 0;
        }

        /** The read time-out for the next read: the time left, if that is shorter. */
        int readTimeout() throws SocketTimeoutException {
            if (met) {
                return READ_TIMEOUT_MILLIS;
            }
            long left = end - System.nanoTime();
            if (left <= 0) {
                throw new SocketTimeoutException(sentence());
            }
            return (int) Math.min(READ_TIMEOUT_MILLIS,
                    Math.max(1, TimeUnit.NANOSECONDS.toMillis(left + 999_999)));
        }

        /** The failure of a request whose head did not come in time, whatever ended it. */
        IOException noAnswer(IOException failure) {
            if (failure instanceof SocketTimeoutException
                    && sentence().equals(failure.getMessage())) {
                return failure;
            }
            IOException late = new SocketTimeoutException(sentence());
            late.initCause(failure);
            return late;
        }

        private String sentence() {
            return "The update host did not answer within " + millis / 1000 + " seconds.";
        }
    }

    /**
     * A TCP socket whose reads wait no longer than the read time-out, nor, before the reply's
     * head, than its deadline. The TLS layer reads through it, so even a TLS record that comes
     * one byte at a time is cut off at the deadline.
     */
    private static final class Connection extends Socket {
        private final Deadline deadline;
        private InputStream in;

        Connection(Deadline deadline) {
            this.deadline = deadline;
        }

        @Override
        public synchronized InputStream getInputStream() throws IOException {
            if (in == null) {
                InputStream socket = super.getInputStream();
                in = new FilterInputStream(socket) {
                    @Override
                    public int read() throws IOException {
                        byte[] one = new byte[1];
                        return read(one, 0, 1) < 0 ? -1 : one[0] & 0xFF;
                    }

                    @Override
                    public int read(byte[] bytes, int offset, int length) throws IOException {
                        setSoTimeout(deadline.readTimeout());
                        try {
                            return socket.read(bytes, offset, length);
                        } catch (SocketTimeoutException late) {
                            throw deadline.passed() ? deadline.noAnswer(late) : late;
                        }
                    }
                };
            }
            return in;
        }
    }

    /**
     * The runtime's default TLS (its trusted authorities, and host-name checking by the
     * connection), layered over TCP sockets that this factory makes and keeps, so that they can
     * be closed directly and their reads keep the request's deadline. The connection connects
     * the plain socket itself and asks for TLS over it.
     */
    private static final class Sockets extends SSLSocketFactory {
        private final SSLSocketFactory tls;
        private final Deadline deadline;
        private final List<Socket> opened = new ArrayList<>();

        Sockets(SSLSocketFactory tls, Deadline deadline) {
            this.tls = tls;
            this.deadline = deadline;
        }

        @Override
        public Socket createSocket() {
            return kept(new Connection(deadline));
        }

        @Override
        public Socket createSocket(Socket socket, String host, int port, boolean autoClose)
                throws IOException {
            return tls.createSocket(kept(socket), host, port, autoClose);
        }

        @Override
        public Socket createSocket(String host, int port) throws IOException {
            return kept(tls.createSocket(host, port));
        }

        @Override
        public Socket createSocket(String host, int port, InetAddress localHost, int localPort)
                throws IOException {
            return kept(tls.createSocket(host, port, localHost, localPort));
        }

        @Override
        public Socket createSocket(InetAddress host, int port) throws IOException {
            return kept(tls.createSocket(host, port));
        }

        @Override
        public Socket createSocket(InetAddress address, int port, InetAddress localAddress,
                int localPort) throws IOException {
            return kept(tls.createSocket(address, port, localAddress, localPort));
        }

        @Override
        public String[] getDefaultCipherSuites() {
            return tls.getDefaultCipherSuites();
        }

        @Override
        public String[] getSupportedCipherSuites() {
            return tls.getSupportedCipherSuites();
        }

        private synchronized Socket kept(Socket socket) {
            opened.add(socket);
            return socket;
        }

        /** Closes every socket made here; the first failure is thrown after all are closed. */
        synchronized void close() throws IOException {
            IOException first = null;
            for (Socket socket : opened) {
                try {
                    socket.close();
                } catch (IOException e) {
                    if (first == null) {
                        first = e;
                    } else {
                        first.addSuppressed(e);
                    }
                }
            }
            opened.clear();
            if (first != null) {
                throw first;
            }
        }
    }
}
