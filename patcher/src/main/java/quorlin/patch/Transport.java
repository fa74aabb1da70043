package quorlin.patch;

import java.io.EOFException;
import java.io.FilterInputStream;
import java.io.IOException;
import java.io.InputStream;
import java.io.OutputStream;
import java.net.ConnectException;
import java.net.InetSocketAddress;
import java.net.Socket;
import java.net.SocketException;
import java.net.SocketTimeoutException;
import java.net.URI;
import java.net.UnknownHostException;
import java.nio.charset.StandardCharsets;
import java.security.MessageDigest;
import java.security.cert.CertificateException;
import java.util.concurrent.TimeUnit;
import javax.net.ssl.SSLHandshakeException;
import javax.net.ssl.SSLParameters;
import javax.net.ssl.SSLSocket;
import javax.net.ssl.SSLSocketFactory;

/**
 * Everything the patcher does on the wire: one request primitive, the bounded manifest download
 * and the streamed, verified download of a content object. The manifest's address comes here
 * checked by {@link FeedAddress}'s rule.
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
    /** What the runtime's own HTTPS client calls itself. */
    private static final String USER_AGENT = "Java/" + System.getProperty("java.version");

    private Transport() {
    }

    /** The content object of a digest: in files/ beside the manifest. */
    static URI objectAddress(URI manifest, String sha) {
        return manifest.resolve("files/" + ReleaseManifest.objectName(sha));
    }

    /**
     * Sends one GET and returns the body of a 200 reply, framed as its head says (see
     * {@link HttpReply}); closing the stream closes the connection too. Redirects are failures:
     * the feed's host alone decides what is served.
     *
     * <p>The GET is plain HTTP/1.1 over the runtime's TLS socket, on a connection of its own
     * that nothing reuses: the runtime's HTTPS client would add a thread per handshake, a
     * keep-alive cache, and a second sending of the GET when the host hangs up before replying,
     * which an update must never do. Trust is the runtime's default, and the handshake itself
     * checks the host name against the certificate, as that client has it checked.
     */
    static HttpReply request(URI address) throws IOException {
        return request(address, ANSWER_DEADLINE_MILLIS);
    }

    /** {@link #request(URI)} with another deadline for the reply's head, for tests. */
    static HttpReply request(URI address, int deadlineMillis) throws IOException {
        Deadline deadline = new Deadline(deadlineMillis, address.getPath());
        String host = address.getHost();
        if (!"https".equalsIgnoreCase(address.getScheme()) || host == null) {
            throw new IOException("Only HTTPS addresses can be fetched: " + address);
        }
        // An IPv6 literal is bracketed in the address and the Host field only.
        String name = host.startsWith("[") ? host.substring(1, host.length() - 1) : host;
        int port = address.getPort() == -1 ? 443 : address.getPort();
        Connection connection = new Connection(deadline);
        // From the handshake until the head is read, a connection that breaks is named with
        // the path it was asked for; before that, a failure is the runtime's or the address's.
        boolean asking = false;
        try {
            connection.connect(new InetSocketAddress(name, port), deadline.connectTimeout());
            // The request leaves in one write; it must not wait for the host to acknowledge
            // the end of the handshake first.
            connection.setTcpNoDelay(true);
            SSLSocket tls = (SSLSocket) ((SSLSocketFactory) SSLSocketFactory.getDefault())
                    .createSocket(connection, name, port, true);
            SSLParameters parameters = tls.getSSLParameters();
            parameters.setEndpointIdentificationAlgorithm("HTTPS");
            tls.setSSLParameters(parameters);
            asking = true;
            OutputStream out = tls.getOutputStream();
            out.write(get(address, port));
            out.flush();
            // The reply names its own failures from here on.
            asking = false;
            HttpReply reply = new HttpReply(tls.getInputStream(), connection, address.getPath());
            int code = reply.readHead();
            deadline.met();
            if (code != 200) {
                throw new IOException("The update host returned HTTP " + code + " for "
                        + address.getPath());
            }
            reply.openBody();
            return reply;
        } catch (IOException failure) {
            IOException described = deadline.passed() ? deadline.noAnswer(failure)
                    : described(failure, asking ? address.getPath() : null);
            close(connection, described);
            throw described;
        } catch (RuntimeException | Error failure) {
            close(connection, failure);
            throw failure;
        }
    }

    /**
     * The request's bytes: the GET of the address's path, the Host field, and the no-cache
     * directives; no credentials, cookies or other fields of the program's own. The connection
     * closes after this one reply.
     */
    private static byte[] get(URI address, int port) {
        String path = address.getRawPath() == null || address.getRawPath().isEmpty() ? "/"
                : address.getRawPath();
        String query = address.getRawQuery() == null ? "" : "?" + address.getRawQuery();
        String host = address.getHost() + (port == 443 ? "" : ":" + port);
        return ("GET " + path + query + " HTTP/1.1\r\n"
                + "Host: " + host + "\r\n"
                + "User-Agent: " + USER_AGENT + "\r\n"
                + "Cache-Control: no-cache\r\n"
                + "Pragma: no-cache\r\n"
                + "Connection: close\r\n\r\n").getBytes(StandardCharsets.US_ASCII);
    }

    /**
     * Some connection failures carry only a name or a bare token ("nohost.invalid", "Connection
     * refused", "Connection reset"), which would leave a player guessing: these become a
     * sentence that says what went wrong and keeps the platform's text, as a failure of the
     * same kind caused by the original. The path is the one being asked for, or null before
     * the handshake.
     */
    private static IOException described(IOException failure, String path) {
        String text = Failures.errorMessage(failure);
        IOException described;
        if (failure instanceof UnknownHostException) {
            described = new UnknownHostException("The update host could not be found: " + text);
        } else if (failure instanceof ConnectException) {
            described = new ConnectException("Could not connect to the update host: " + text);
        } else if (failure instanceof SSLHandshakeException && certificateRefused(failure)) {
            described = new SSLHandshakeException(
                    "The update host's certificate is not trusted: " + text);
        } else if (path != null && cutOff(failure)) {
            return HttpReply.brokenOff(failure, path, false);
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

    /**
     * Whether a failed handshake or send was cut off by the network or the host (a reset, a
     * close, a time-out) rather than refused by TLS itself, whose own text says more.
     */
    private static boolean cutOff(Throwable failure) {
        for (Throwable cause = failure; cause != null; cause = cause.getCause()) {
            if (cause instanceof SocketException || cause instanceof SocketTimeoutException
                    || cause instanceof EOFException) {
                return true;
            }
        }
        return false;
    }

    /** The whole manifest, never reading more than one byte past the limit of its size. */
    static byte[] downloadManifest(URI address, int limit) throws IOException {
        HttpReply body = request(address);
        try {
            byte[] manifest = body.readNBytes(limit + 1);
            if (manifest.length > limit) {
                throw new IOException(ReleaseManifest.TOO_LARGE);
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
        MessageDigest digest = Digests.sha256();
        long count = 0;
        HttpReply body = request(address);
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
        if (count != entry.bytes() || !Digests.hex(digest.digest()).equals(entry.sha())) {
            throw new IOException(
                    "Download verification failed for " + entry.path() + ". No files changed.");
        }
    }

    /**
     * Ends a connection without waiting on the host: its TCP socket is closed directly, so that
     * no close_notify of the TLS layer waits for an answer under the read time-out.
     */
    private static void close(Connection connection, Throwable failure) {
        Failures.closeAfter(failure, connection);
    }

    /**
     * When a request must have had its reply's head. Until then every read of its TCP socket
     * waits at most until that moment, whatever arrives meanwhile; after it, reads keep only the
     * read time-out, so a large body on a slow but honest line is unaffected.
     */
    private static final class Deadline {
        private final int millis;
        private final String path;
        private final long end;
        private boolean met;

        Deadline(int millis, String path) {
            this.millis = millis;
            this.path = path;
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

        /** The connect time-out: the time left, if that is shorter. */
        int connectTimeout() {
            long left = end - System.nanoTime();
            return (int) Math.min(CONNECT_TIMEOUT_MILLIS,
                    Math.max(1, TimeUnit.NANOSECONDS.toMillis(left + 999_999)));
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
            return HttpReply.unanswered(path, millis / 1000);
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
}
