package quorlin.patch;

import static org.junit.jupiter.api.Assertions.assertEquals;
import static org.junit.jupiter.api.Assertions.assertSame;
import static org.junit.jupiter.api.Assertions.assertThrows;
import static org.junit.jupiter.api.Assertions.assertTrue;

import java.io.IOException;
import java.io.InputStream;
import java.net.SocketException;
import java.net.SocketTimeoutException;
import java.nio.charset.StandardCharsets;
import java.util.Arrays;
import java.util.concurrent.atomic.AtomicInteger;
import java.util.stream.Stream;
import org.junit.jupiter.api.Test;
import org.junit.jupiter.params.ParameterizedTest;
import org.junit.jupiter.params.provider.Arguments;
import org.junit.jupiter.params.provider.MethodSource;

/**
 * The reply reader over byte streams in memory, as a host and the network can deliver them:
 * each table row is the bytes of a connection, whether the host then closes it or keeps it
 * open, and what the patcher makes of them. The same reader over real TLS is in TransportTest.
 */
class HttpReplyTest {
    private static final String PATH = "/pack #1/manifest.patch";
    private static final String OK = "HTTP/1.1 200 OK\r\n";
    private static final String CHUNKED = "Transfer-Encoding: chunked\r\n";
    private static final String MALFORMED = "The update host sent a malformed reply.";
    private static final String EARLY = "The update host ended the transfer early for " + PATH;
    private static final String HUNG_UP =
            "The update host closed the connection before answering the request for " + PATH;
    /** A host that keeps the connection open: the wait for more ends in the read time-out. */
    private static final boolean OPEN = true;
    private static final boolean CLOSES = false;

    /**
     * The bytes of a connection, handed over a few at a time as a network does; after them, the
     * host's close, or the failure of the next read.
     */
    private static final class Wire extends InputStream {
        private final byte[] bytes;
        private final IOException after;
        private int at;

        Wire(byte[] bytes, IOException after) {
            this.bytes = bytes;
            this.after = after;
        }

        static Wire of(String text, boolean keptOpen) {
            return new Wire(text.getBytes(StandardCharsets.ISO_8859_1),
                    keptOpen ? new SocketTimeoutException("Read timed out") : null);
        }

        @Override
        public int read() {
            throw new UnsupportedOperationException("the reader reads in blocks");
        }

        @Override
        public int read(byte[] into, int offset, int length) throws IOException {
            if (at == bytes.length) {
                if (after != null) {
                    throw after;
                }
                return -1;
            }
            int count = Math.min(Math.min(length, 7), bytes.length - at);
            System.arraycopy(bytes, at, into, offset, count);
            at += count;
            return count;
        }
    }

    /** What the patcher makes of a reply: the body of a 200, "HTTP n" of another, or why not. */
    private static String outcome(InputStream wire) {
        try (HttpReply reply = new HttpReply(wire, () -> { }, PATH)) {
            int code = reply.readHead();
            if (code != 200) {
                return "HTTP " + code;
            }
            reply.openBody();
            return new String(reply.readAllBytes(), StandardCharsets.ISO_8859_1);
        } catch (IOException e) {
            return e.getMessage();
        }
    }

    static Stream<Arguments> repliesAStaticHostSends() {
        String body = "signed manifest";
        return Stream.of(
                Arguments.of("a stated length, the connection kept open", OPEN,
                        OK + "Content-Length: 6\r\n\r\n" + body, "signed"),
                Arguments.of("a stated length of 0", OPEN, OK + "Content-Length: 0\r\n\r\n", ""),
                Arguments.of("chunks with extensions and a trailer", OPEN, OK + CHUNKED + "\r\n"
                        + "5;x=y\r\nsigne\r\nA ; n=\"v\"\r\nd manifest\r\n0\r\nT: z\r\n\r\n", body),
                Arguments.of("HTTP/1.0 read to the close", CLOSES,
                        "HTTP/1.0 200 OK\r\nServer: old\r\n\r\n" + body, body),
                Arguments.of("line feeds alone", OPEN,
                        "HTTP/1.1 200 OK\nContent-Length: 6\n\n" + body, "signed"),
                Arguments.of("no reason phrase", OPEN,
                        "HTTP/1.1 200\r\nContent-Length: 6\r\n\r\n" + body, "signed"),
                Arguments.of("an empty reason phrase", OPEN,
                        "HTTP/1.1 200 \r\nContent-Length: 6\r\n\r\n" + body, "signed"),
                Arguments.of("an early hint and a continue first", OPEN,
                        "HTTP/1.1 103 Early Hints\r\nLink: </style.css>; rel=preload\r\n\r\n"
                                + "HTTP/1.1 100 Continue\r\n\r\n"
                                + OK + "Content-Length: 6\r\n\r\n" + body, "signed"),
                Arguments.of("an interim length that the final reply does not repeat", CLOSES,
                        "HTTP/1.1 103 Early Hints\r\nContent-Length: 2\r\n\r\n" + OK + "\r\n"
                                + body, body),
                Arguments.of("a length as a list of one number", OPEN,
                        OK + "Content-Length: 6, 6,6\r\n\r\n" + body, "signed"),
                Arguments.of("one length in two fields", OPEN,
                        OK + "Content-Length: 6\r\ncontent-length: 6\r\n\r\n" + body, "signed"),
                Arguments.of("chunks taking precedence over a length", OPEN, OK
                        + "Content-Length: 3\r\n" + CHUNKED + "\r\n6\r\nsigned\r\n0\r\n\r\n",
                        "signed"),
                Arguments.of("chunks named in capitals", OPEN, OK
                        + "Transfer-Encoding: Chunked\r\n\r\n6\r\nsigned\r\n0\r\n\r\n", "signed"),
                Arguments.of("chunks after an empty list element", OPEN, OK
                        + "Transfer-Encoding: , chunked \r\n\r\n6\r\nsigned\r\n0\r\n\r\n",
                        "signed"),
                Arguments.of("a folded line that belongs to the field before it", CLOSES,
                        OK + "X-Note: a\r\n Content-Length: 6\r\n\r\n" + body, body),
                Arguments.of("a length on a folded line of its own field", OPEN,
                        OK + "Content-Length:\r\n\t6\r\n\r\n" + body, "signed"),
                Arguments.of("a field name in capitals, tabs around the value", OPEN,
                        OK + "CONTENT-LENGTH:\t6\t\r\n\r\n" + body, "signed"),
                Arguments.of("another status, its body never read", OPEN,
                        "HTTP/1.1 404 Not Found\r\nTransfer-Encoding: gzip\r\n\r\n" + body,
                        "HTTP 404"),
                Arguments.of("another status after an early hint", OPEN,
                        "HTTP/1.1 103 Early Hints\r\n\r\nHTTP/1.0 304 Not Modified\r\n\r\n",
                        "HTTP 304"));
    }

    @ParameterizedTest(name = "{0}")
    @MethodSource("repliesAStaticHostSends")
    void replyOfAStaticHostIsFramedAsItsHeadSays(String name, boolean keptOpen, String reply,
            String outcome) {
        assertEquals(outcome, outcome(Wire.of(reply, keptOpen)));
    }

    static Stream<Arguments> repliesThatAreRefused() {
        String body = "signed manifest";
        return Stream.of(
                // Only HTTP/1.0 and HTTP/1.1 status lines, exactly "version code[ reason]".
                Arguments.of("a four-digit status", OPEN, "HTTP/1.1 2000 OK\r\n\r\n", "HTTP -1"),
                Arguments.of("a status code run into a letter", OPEN, "HTTP/1.1 200x\r\n\r\n",
                        "HTTP -1"),
                Arguments.of("a two-digit status", OPEN, "HTTP/1.1 20 OK\r\n\r\n", "HTTP -1"),
                Arguments.of("HTTP/2", OPEN, "HTTP/2 200\r\n\r\n" + body, "HTTP -1"),
                Arguments.of("HTTP/1.2", OPEN, "HTTP/1.2 200 OK\r\n\r\n" + body, "HTTP -1"),
                Arguments.of("a version in lower case", OPEN, "http/1.1 200 OK\r\n\r\n",
                        "HTTP -1"),
                Arguments.of("two spaces before the status", OPEN, "HTTP/1.1  200 OK\r\n\r\n",
                        "HTTP -1"),
                Arguments.of("a switch of protocols", OPEN,
                        "HTTP/1.1 101 Switching Protocols\r\n\r\n", "HTTP 101"),
                // Lengths: one number, or a list of the same number.
                Arguments.of("a list of two lengths", OPEN,
                        OK + "Content-Length: 6, 7\r\n\r\n" + body, MALFORMED),
                Arguments.of("two fields of differing lengths", OPEN,
                        OK + "Content-Length: 6\r\nContent-Length: 7\r\n\r\n" + body, MALFORMED),
                Arguments.of("a length of 19 digits", OPEN,
                        OK + "Content-Length: 9223372036854775808\r\n\r\n" + body, MALFORMED),
                Arguments.of("a length with a sign", OPEN,
                        OK + "Content-Length: +6\r\n\r\n" + body, MALFORMED),
                Arguments.of("a negative length", OPEN,
                        OK + "Content-Length: -1\r\n\r\n" + body, MALFORMED),
                Arguments.of("a length in hex", OPEN,
                        OK + "Content-Length: 0x6\r\n\r\n" + body, MALFORMED),
                Arguments.of("a length of two numbers", OPEN,
                        OK + "Content-Length: 6 6\r\n\r\n" + body, MALFORMED),
                Arguments.of("an empty length", OPEN,
                        OK + "Content-Length:\r\n\r\n" + body, MALFORMED),
                Arguments.of("a length list with an empty element", OPEN,
                        OK + "Content-Length: 6,\r\n\r\n" + body, MALFORMED),
                // Transfer codings: chunked alone is read.
                Arguments.of("a compressed body in chunks", OPEN,
                        OK + "Transfer-Encoding: gzip, chunked\r\n\r\n6\r\nsigned\r\n0\r\n\r\n",
                        coding("gzip")),
                Arguments.of("the identity coding beside a length", OPEN,
                        OK + "Transfer-Encoding: identity\r\nContent-Length: 6\r\n\r\n" + body,
                        coding("identity")),
                Arguments.of("codings in two fields", OPEN, OK + "Transfer-Encoding: deflate\r\n"
                        + CHUNKED + "\r\n6\r\nsigned\r\n0\r\n\r\n", coding("deflate")),
                Arguments.of("a coding after chunks", OPEN,
                        OK + "Transfer-Encoding: chunked, br\r\n\r\n" + body, coding("br")),
                Arguments.of("codings on a folded line", OPEN,
                        OK + "Transfer-Encoding: gzip,\r\n chunked\r\n\r\n" + body,
                        coding("gzip")),
                Arguments.of("an empty coding beside a length", OPEN,
                        OK + "Transfer-Encoding:\r\nContent-Length: 6\r\n\r\n" + body, MALFORMED),
                Arguments.of("chunks twice", OPEN,
                        OK + "Transfer-Encoding: chunked, chunked\r\n\r\n" + body, MALFORMED),
                Arguments.of("a coding with a space in it", OPEN,
                        OK + "Transfer-Encoding: chun ked\r\n\r\n" + body, MALFORMED),
                // Field lines.
                Arguments.of("a space before a colon", OPEN,
                        OK + "Content-Length : 6\r\n\r\n" + body, MALFORMED),
                Arguments.of("a tab before a colon", OPEN,
                        OK + "Content-Length\t: 6\r\n\r\n" + body, MALFORMED),
                Arguments.of("a folded line with no field before it", OPEN,
                        OK + " Content-Length: 6\r\n\r\n" + body, MALFORMED),
                // Bodies and chunks that end before they should.
                Arguments.of("a body shorter than its length", CLOSES,
                        OK + "Content-Length: 99\r\n\r\n" + body, EARLY),
                Arguments.of("chunks cut in the middle of one", CLOSES,
                        OK + CHUNKED + "\r\n6\r\nsigned\r\n9\r\n manif", EARLY),
                Arguments.of("chunks without the last one", CLOSES,
                        OK + CHUNKED + "\r\n6\r\nsigned\r\n", EARLY),
                Arguments.of("chunks cut before a chunk's line end", CLOSES,
                        OK + CHUNKED + "\r\n6\r\nsigned", EARLY),
                Arguments.of("chunks cut in a chunk's size", CLOSES,
                        OK + CHUNKED + "\r\n6\r\nsigned\r\n1", EARLY),
                Arguments.of("a chunk size that is no number", OPEN,
                        OK + CHUNKED + "\r\nsix\r\nsigned\r\n0\r\n\r\n", MALFORMED),
                Arguments.of("a chunk size in C's hex", OPEN,
                        OK + CHUNKED + "\r\n0x6\r\nsigned\r\n0\r\n\r\n", MALFORMED),
                Arguments.of("a chunk size of 16 digits", OPEN,
                        OK + CHUNKED + "\r\n" + "f".repeat(16) + "\r\nsigned\r\n", MALFORMED),
                Arguments.of("a chunk longer than its size", OPEN,
                        OK + CHUNKED + "\r\n6\r\nsigned!\r\n0\r\n\r\n", MALFORMED),
                // Heads that end before they should.
                Arguments.of("a head cut off", CLOSES, OK + "Content-Length: 6\r\n", HUNG_UP),
                Arguments.of("a status line cut off", CLOSES, "HTTP/1.1 200", HUNG_UP),
                Arguments.of("nothing at all", CLOSES, "", HUNG_UP));
    }

    private static String coding(String coding) {
        return "The update host sent " + PATH + " with the transfer coding " + coding
                + ", which the patcher does not read.";
    }

    @ParameterizedTest(name = "{0}")
    @MethodSource("repliesThatAreRefused")
    void replyThatCannotBeFramedForCertainIsRefusedWithASentence(String name, boolean keptOpen,
            String reply, String outcome) {
        assertEquals(outcome, outcome(Wire.of(reply, keptOpen)));
    }

    /** A head of exactly this many bytes: a status line, one field, the empty line. */
    private static String headOf(int bytes) {
        String start = OK + "X-Filler: ";
        return start + "a".repeat(bytes - start.length() - 4) + "\r\n\r\n";
    }

    @Test
    void headIsReadUpToItsBoundAndNotOneByteMore() {
        assertEquals(HttpReply.HEAD_LIMIT, headOf(HttpReply.HEAD_LIMIT).length());
        assertEquals("signed", outcome(Wire.of(headOf(HttpReply.HEAD_LIMIT) + "signed",
                CLOSES)));
        assertEquals(MALFORMED, outcome(Wire.of(headOf(HttpReply.HEAD_LIMIT + 1) + "signed",
                CLOSES)));
    }

    @Test
    void interimRepliesCountTowardsTheBoundOfTheHead() {
        String hint = "HTTP/1.1 103 Early Hints\r\n\r\n";
        assertEquals("signed", outcome(Wire.of(hint + headOf(HttpReply.HEAD_LIMIT
                - hint.length()) + "signed", CLOSES)));
        assertEquals(MALFORMED, outcome(Wire.of(hint + headOf(HttpReply.HEAD_LIMIT
                - hint.length() + 1) + "signed", CLOSES)));
    }

    @Test
    void fieldLinesAreReadUpToTheirNumber() {
        String fields = "X: y\r\n".repeat(HttpReply.FIELD_LIMIT - 1);
        assertEquals("signed", outcome(Wire.of(OK + fields + "Content-Length: 6\r\n\r\nsigned",
                OPEN)));
        assertEquals(MALFORMED, outcome(Wire.of(OK + fields + "X: y\r\n"
                + "Content-Length: 6\r\n\r\nsigned", OPEN)));
        // A folded line is a line of the head too.
        assertEquals(MALFORMED, outcome(Wire.of(OK + fields + "Content-Length:\r\n 6\r\n\r\n"
                + "signed", OPEN)));
    }

    @Test
    void interimRepliesAreSkippedUpToTheirNumber() {
        String hints = "HTTP/1.1 103 Early Hints\r\n\r\n".repeat(HttpReply.INTERIM_LIMIT);
        assertEquals("signed", outcome(Wire.of(hints + OK + "Content-Length: 6\r\n\r\nsigned",
                OPEN)));
        assertEquals(MALFORMED, outcome(Wire.of(hints + "HTTP/1.1 100 Continue\r\n\r\n" + OK
                + "Content-Length: 6\r\n\r\nsigned", OPEN)));
    }

    /** A host that sends header lines, or one endless line, for as long as it is read. */
    private static final class EndlessHead extends InputStream {
        private final byte[] pattern;
        private long served;

        EndlessHead(String line) {
            pattern = line.getBytes(StandardCharsets.ISO_8859_1);
        }

        @Override
        public int read() {
            throw new UnsupportedOperationException("the reader reads in blocks");
        }

        @Override
        public int read(byte[] into, int offset, int length) {
            if (served == 0) {
                byte[] status = OK.getBytes(StandardCharsets.ISO_8859_1);
                System.arraycopy(status, 0, into, offset, status.length);
                served = status.length;
                return status.length;
            }
            for (int i = 0; i < length; i++) {
                into[offset + i] = pattern[(int) (served++ % pattern.length)];
            }
            return length;
        }
    }

    /** Many short fields; few long ones; one line that never ends. */
    static Stream<String> endlessHeads() {
        return Stream.of("X-Filler: aaaa\r\n", "Set-Cookie: a=" + "b".repeat(4000) + "\r\n", "a");
    }

    @ParameterizedTest
    @MethodSource("endlessHeads")
    void endlessHeadIsRefusedAtItsBoundWithoutReadingOn(String line) {
        EndlessHead host = new EndlessHead(line);
        assertEquals(MALFORMED, outcome(host));
        // What was read beyond the bound is at most the reader's one buffer.
        assertTrue(host.served <= HttpReply.HEAD_LIMIT + 16_384, "read " + host.served);
    }

    static Stream<Arguments> failuresOfTheConnection() {
        return Stream.of(
                Arguments.of(new SocketException("Connection reset"), SocketException.class,
                        "The connection to the update host broke while downloading " + PATH
                                + ": Connection reset",
                        "The connection to the update host broke while asking for " + PATH
                                + ": Connection reset"),
                Arguments.of(new SocketTimeoutException("Read timed out"),
                        SocketTimeoutException.class,
                        "The update host stopped sending " + PATH + ": Read timed out",
                        "The update host stopped answering the request for " + PATH
                                + ": Read timed out"),
                Arguments.of(new javax.net.ssl.SSLException("Tag mismatch"),
                        javax.net.ssl.SSLException.class,
                        "The connection to the update host broke while downloading " + PATH
                                + ": Tag mismatch",
                        "The connection to the update host broke while asking for " + PATH
                                + ": Tag mismatch"));
    }

    /**
     * A failure while the body is read is a sentence that says what happened and where, of the
     * same kind as the platform's failure and caused by it; in the chunks' framing as in their
     * data.
     */
    @ParameterizedTest
    @MethodSource("failuresOfTheConnection")
    void failureInTheBodyIsASentenceNamingThePath(IOException failure,
            Class<? extends IOException> kind, String sentence, String inHead) {
        for (String reply : new String[] {OK + "Content-Length: 99\r\n\r\nsigned",
            OK + CHUNKED + "\r\n6\r\nsigned\r\n", OK + "\r\nsigned"}) {
            IOException e = assertThrows(IOException.class, () -> {
                try (HttpReply body = new HttpReply(new Wire(
                        reply.getBytes(StandardCharsets.ISO_8859_1), failure), () -> { }, PATH)) {
                    assertEquals(200, body.readHead());
                    body.openBody();
                    body.readAllBytes();
                }
            });
            assertEquals(sentence, e.getMessage(), reply);
            assertEquals(kind, e.getClass());
            assertSame(failure, e.getCause());
        }
    }

    /**
     * The same failures before the head is whole: the sentence says the request was not
     * answered (nothing was being downloaded yet), from the first byte of the status line to
     * the last field.
     */
    @ParameterizedTest
    @MethodSource("failuresOfTheConnection")
    void failureInTheHeadIsASentenceNamingThePath(IOException failure,
            Class<? extends IOException> kind, String inBody, String sentence) {
        for (String head : new String[] {"", "HTTP/1.1 2", OK + "Content-Length: 6\r\n",
            "HTTP/1.1 103 Early Hints\r\n\r\n"}) {
            HttpReply reply = new HttpReply(new Wire(head.getBytes(StandardCharsets.ISO_8859_1),
                    failure), () -> { }, PATH);
            IOException e = assertThrows(IOException.class, reply::readHead);
            assertEquals(sentence, e.getMessage(), head);
            assertEquals(kind, e.getClass());
            assertSame(failure, e.getCause());
        }
    }

    @Test
    void closingOrAbortingEndsTheConnectionOnce() throws IOException {
        AtomicInteger closes = new AtomicInteger();
        HttpReply reply = new HttpReply(Wire.of(OK + "\r\nsigned", CLOSES),
                closes::incrementAndGet, PATH);
        reply.close();
        reply.close();
        assertEquals(1, closes.get());
        assertThrows(IOException.class, () -> reply.read(new byte[1], 0, 1));

        IOException trouble = new IOException("refused");
        IOException failure = new IOException("The transfer failed.");
        new HttpReply(Wire.of("", CLOSES), () -> {
            throw trouble;
        }, PATH).abort(failure);
        assertEquals(Arrays.asList(trouble), Arrays.asList(failure.getSuppressed()));
    }
}
