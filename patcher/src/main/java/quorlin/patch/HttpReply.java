package quorlin.patch;

import java.io.Closeable;
import java.io.EOFException;
import java.io.IOException;
import java.io.InputStream;
import java.net.SocketException;
import java.net.SocketTimeoutException;
import java.util.ArrayList;
import java.util.List;
import java.util.Objects;
import javax.net.ssl.SSLException;

/**
 * The reply to one GET as HTTP/1.1 frames it (RFC 9112), read from its connection's bytes: the
 * head, bounded and with any interim replies skipped, then the body as a stream of exactly the
 * bytes its head frames: a stated length, chunks, or everything until the host closes. It is
 * the one parser of the patcher that reads bytes from the network before any signature check,
 * so it refuses whatever it cannot frame for certain rather than guess. Closing it closes the
 * connection.
 *
 * <p>Only the framing is read from the head: the status, Content-Length and Transfer-Encoding.
 * Every other field line is dropped: it counts against the head's limits, and a space or tab in
 * its name makes the reply malformed, but its value is not read, and a line without a colon is
 * passed over. So what a host sends costs no more memory than one line of the head.
 */
final class HttpReply extends InputStream {
    /**
     * The most bytes of head read before the body, interim replies included: 32 KiB, and 100
     * field lines. A static host or a CDN sends a few hundred bytes in about a dozen fields; a
     * host that sends more is refused at once rather than read until the deadline.
     */
    static final int HEAD_LIMIT = 32_768;
    static final int FIELD_LIMIT = 100;
    /** The interim (1xx) replies skipped before the final one, such as 103 Early Hints. */
    static final int INTERIM_LIMIT = 5;
    static final String MALFORMED = "The update host sent a malformed reply.";
    /** The longest line of a chunk's size, extensions included. */
    private static final int CHUNK_LINE_LIMIT = 65_536;
    /** A body whose end is the end of the connection. */
    private static final long UNTIL_CLOSED = -1;
    /** The digits of the longest length read: beyond them a long could overflow. */
    private static final int LENGTH_DIGITS = 18;
    /** The longest name of a transfer coding that a sentence repeats. */
    private static final int CODING_NAME_LIMIT = 64;
    private static final String TOKEN_MARKS = "!#$%&'*+-.^_`|~";

    private final InputStream in;
    private final Closeable connection;
    private final String path;
    /** What was read from the connection beyond the line being read. */
    private final byte[] buffer = new byte[16_384];
    private int position;
    private int limit;
    /** The bytes of the last line read, its line feed included. */
    private int lineBytes;

    private long contentLength = UNTIL_CLOSED;
    /** The transfer codings of the final reply, in order; null when it names none. */
    private List<String> codings;

    private boolean inBody;
    private boolean chunked;
    /** The bytes left of the body, or of the current chunk; or {@link #UNTIL_CLOSED}. */
    private long left = UNTIL_CLOSED;
    private boolean firstChunk = true;
    private boolean ended;
    private boolean closed;

    /**
     * A reply read from the stream; closing it closes the connection. The path is the one the
     * request asked for, as failures name it.
     */
    HttpReply(InputStream in, Closeable connection, String path) {
        this.in = in;
        this.connection = connection;
        this.path = path;
    }

    /**
     * Reads the head of the final reply, skipping interim ones, and returns its status code;
     * −1 when a status line is not one of HTTP/1.0 or HTTP/1.1.
     */
    int readHead() throws IOException {
        int headLeft = HEAD_LIMIT;
        int fieldsLeft = FIELD_LIMIT;
        for (int interim = 0; ; interim++) {
            String status = headLine(headLeft);
            headLeft -= lineBytes;
            int code = statusCode(status);
            if (code == -1) {
                return code;
            }
            contentLength = UNTIL_CLOSED;
            codings = null;
            String name = null;
            StringBuilder value = new StringBuilder();
            while (true) {
                String line = headLine(headLeft);
                headLeft -= lineBytes;
                if (line.isEmpty()) {
                    break;
                }
                if (--fieldsLeft < 0) {
                    throw malformed();
                }
                if (line.charAt(0) == ' ' || line.charAt(0) == '\t') {
                    // An obsolete folded line continues the field before it.
                    if (name == null) {
                        throw malformed();
                    }
                    value.append(' ').append(withoutSpace(line));
                    continue;
                }
                if (name != null) {
                    field(name, value.toString());
                }
                int colon = line.indexOf(':');
                name = colon < 0 ? "" : line.substring(0, colon);
                if (name.indexOf(' ') >= 0 || name.indexOf('\t') >= 0) {
                    throw malformed();
                }
                value.setLength(0);
                value.append(withoutSpace(line.substring(colon + 1)));
            }
            if (name != null) {
                field(name, value.toString());
            }
            // 101 would switch protocols, which this GET never asks for: it is a final answer.
            if (code < 100 || code > 199 || code == 101) {
                return code;
            }
            if (interim == INTERIM_LIMIT) {
                throw malformed();
            }
        }
    }

    /**
     * Frames the body of a 200 reply after its head: only "chunked", as the one and last
     * transfer coding, is read, and it takes precedence over a stated length.
     */
    void openBody() throws IOException {
        if (codings != null) {
            for (String coding : codings) {
                if (!coding.equalsIgnoreCase("chunked")) {
                    throw new IOException("The update host sent " + path
                            + " with the transfer coding " + coding
                            + ", which the patcher does not read.");
                }
            }
            if (codings.size() != 1) {
                throw malformed();
            }
            chunked = true;
            left = 0;
        } else {
            left = contentLength;
        }
        inBody = true;
    }

    /** The three digits of an "HTTP/1.x ddd" status line, or −1 when the line is none. */
    static int statusCode(String line) {
        if (!line.startsWith("HTTP/1.1 ") && !line.startsWith("HTTP/1.0 ")
                || line.length() < 12 || line.length() > 12 && line.charAt(12) != ' ') {
            return -1;
        }
        int code = 0;
        for (int i = 9; i < 12; i++) {
            char c = line.charAt(i);
            if (c < '0' || c > '9') {
                return -1;
            }
            code = code * 10 + c - '0';
        }
        return code;
    }

    /** Takes in one field of the head: the framing fields are checked and kept, others dropped. */
    private void field(String name, String value) throws IOException {
        if (name.equalsIgnoreCase("Content-Length")) {
            // One number, or a list of the same number, in one field or several.
            for (String element : value.split(",", -1)) {
                String digits = withoutSpace(element);
                if (digits.isEmpty() || digits.length() > LENGTH_DIGITS
                        || !digits.chars().allMatch(c -> c >= '0' && c <= '9')) {
                    throw malformed();
                }
                long length = Long.parseLong(digits);
                if (contentLength != UNTIL_CLOSED && contentLength != length) {
                    throw malformed();
                }
                contentLength = length;
            }
        } else if (name.equalsIgnoreCase("Transfer-Encoding")) {
            if (codings == null) {
                codings = new ArrayList<>();
            }
            for (String element : value.split(",", -1)) {
                String coding = withoutSpace(element);
                int parameters = coding.indexOf(';');
                if (parameters >= 0) {
                    coding = withoutSpace(coding.substring(0, parameters));
                }
                if (withoutSpace(element).isEmpty()) {
                    continue;
                }
                if (!token(coding) || coding.length() > CODING_NAME_LIMIT) {
                    throw malformed();
                }
                codings.add(coding);
            }
            if (codings.isEmpty()) {
                throw malformed();
            }
        }
    }

    /** Whether the text is an RFC 9110 token: one or more letters, digits and marks. */
    private static boolean token(String text) {
        return !text.isEmpty() && text.chars().allMatch(c -> c >= 'a' && c <= 'z'
                || c >= 'A' && c <= 'Z' || c >= '0' && c <= '9' || TOKEN_MARKS.indexOf(c) >= 0);
    }

    /** The text without the spaces and tabs at either end. */
    private static String withoutSpace(String text) {
        int start = 0;
        int end = text.length();
        while (start < end && (text.charAt(start) == ' ' || text.charAt(start) == '\t')) {
            start++;
        }
        while (end > start && (text.charAt(end - 1) == ' ' || text.charAt(end - 1) == '\t')) {
            end--;
        }
        return text.substring(start, end);
    }

    @Override
    public int read() throws IOException {
        byte[] one = new byte[1];
        return read(one, 0, 1) < 0 ? -1 : one[0] & 0xFF;
    }

    @Override
    public int read(byte[] bytes, int offset, int length) throws IOException {
        Objects.checkFromIndexSize(offset, length, bytes.length);
        if (closed) {
            throw new IOException("This reply was already closed.");
        }
        if (!inBody) {
            throw new IllegalStateException("The body of this reply was not opened.");
        }
        if (length == 0) {
            return 0;
        }
        if (chunked && left == 0 && !ended) {
            nextChunk();
        }
        if (ended || left == 0) {
            ended = true;
            return -1;
        }
        int wanted = left == UNTIL_CLOSED ? length : (int) Math.min(length, left);
        int read;
        if (position < limit) {
            read = Math.min(wanted, limit - position);
            System.arraycopy(buffer, position, bytes, offset, read);
            position += read;
        } else {
            read = receive(bytes, offset, wanted);
        }
        if (read < 0) {
            if (left != UNTIL_CLOSED) {
                throw endedEarly();
            }
            ended = true;
            return -1;
        }
        if (left != UNTIL_CLOSED) {
            left -= read;
        }
        return read;
    }

    /** Reads the size of the next chunk into {@link #left}; a size of 0 ends the body. */
    private void nextChunk() throws IOException {
        if (!firstChunk) {
            String end = line(CHUNK_LINE_LIMIT);
            if (end == null) {
                throw endedEarly();
            }
            if (!end.isEmpty()) {
                throw malformed();
            }
        }
        firstChunk = false;
        String size = line(CHUNK_LINE_LIMIT);
        if (size == null) {
            throw endedEarly();
        }
        int extension = size.indexOf(';');
        String digits = withoutSpace(extension < 0 ? size : size.substring(0, extension));
        if (digits.isEmpty() || digits.length() > 15
                || !digits.chars().allMatch(c -> Character.digit(c, 16) >= 0)) {
            throw malformed();
        }
        left = Long.parseLong(digits, 16);
        // The trailer after the last chunk is of no use: the connection closes anyway.
        ended = left == 0;
    }

    private static IOException malformed() {
        return new IOException(MALFORMED);
    }

    private EOFException endedEarly() {
        return new EOFException("The update host ended the transfer early for " + path);
    }

    /** A line of the head, within what is left of its bound. */
    private String headLine(int headLeft) throws IOException {
        String line = line(headLeft);
        if (line == null) {
            throw new SocketException("The update host closed the connection before answering.");
        }
        return line;
    }

    /**
     * The next line (ISO 8859-1, without its CR LF or bare LF), of at most this many bytes with
     * its line feed; null when the stream ends before its line feed.
     */
    private String line(int most) throws IOException {
        StringBuilder line = new StringBuilder();
        lineBytes = 0;
        while (true) {
            if (position == limit) {
                limit = receive(buffer, 0, buffer.length);
                position = 0;
                if (limit < 0) {
                    limit = 0;
                    return null;
                }
            }
            while (position < limit) {
                if (++lineBytes > most) {
                    throw malformed();
                }
                char c = (char) (buffer[position++] & 0xFF);
                if (c == '\n') {
                    int end = line.length();
                    return end > 0 && line.charAt(end - 1) == '\r'
                            ? line.substring(0, end - 1) : line.toString();
                }
                line.append(c);
            }
        }
    }

    /**
     * Reads from the connection. A failure in the head passes unchanged, for the request to
     * name; one in the body becomes a sentence that says what happened and names the path.
     */
    private int receive(byte[] bytes, int offset, int length) throws IOException {
        try {
            return in.read(bytes, offset, length);
        } catch (IOException failure) {
            if (!inBody) {
                throw failure;
            }
            String text = Failures.errorMessage(failure);
            IOException described;
            if (failure instanceof SocketTimeoutException) {
                described = new SocketTimeoutException(
                        "The update host stopped sending " + path + ": " + text);
            } else {
                String sentence = "The connection to the update host broke while downloading "
                        + path + ": " + text;
                described = failure instanceof SSLException ? new SSLException(sentence)
                        : failure instanceof SocketException ? new SocketException(sentence)
                        : new IOException(sentence);
            }
            described.initCause(failure);
            throw described;
        }
    }

    @Override
    public void close() throws IOException {
        if (!closed) {
            closed = true;
            connection.close();
        }
    }

    /** Closes the connection of a failed transfer at once, adding any trouble to the failure. */
    void abort(Throwable failure) {
        closed = true;
        Failures.closeAfter(failure, connection);
    }
}
