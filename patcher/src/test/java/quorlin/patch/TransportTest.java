package quorlin.patch;

import static org.junit.jupiter.api.Assertions.assertArrayEquals;
import static org.junit.jupiter.api.Assertions.assertEquals;
import static org.junit.jupiter.api.Assertions.assertThrows;
import static org.junit.jupiter.api.Assertions.assertTrue;

import com.sun.net.httpserver.HttpHandler;
import java.io.IOException;
import java.io.InputStream;
import java.io.OutputStream;
import java.io.UncheckedIOException;
import java.net.InetAddress;
import java.net.ServerSocket;
import java.net.Socket;
import java.net.URI;
import java.nio.charset.StandardCharsets;
import java.nio.file.Files;
import java.nio.file.Path;
import java.util.Arrays;
import java.util.List;
import java.util.Random;
import java.util.concurrent.Callable;
import java.util.concurrent.atomic.AtomicBoolean;
import java.util.concurrent.atomic.AtomicReference;
import java.util.stream.Stream;
import org.junit.jupiter.api.BeforeEach;
import org.junit.jupiter.api.Test;
import org.junit.jupiter.api.extension.RegisterExtension;
import org.junit.jupiter.api.io.TempDir;
import org.junit.jupiter.params.ParameterizedTest;
import org.junit.jupiter.params.provider.Arguments;
import org.junit.jupiter.params.provider.CsvSource;
import org.junit.jupiter.params.provider.MethodSource;
import org.junit.jupiter.params.provider.ValueSource;

class TransportTest {
    private static final String MANIFEST = "/pack %#/manifest.patch";
    @RegisterExtension
    static final TlsServer server = TlsServer.forTestClass();
    private static final Path web = server.root();

    @TempDir
    Path folder;

    @BeforeEach
    void resetReplies() {
        server.clearReply("/pack %#/manifest.patch");
        server.clearReply("/moved");
    }

    private static URI manifestUrl() {
        return server.url(MANIFEST);
    }

    @Test
    void contentObjectLiesInFilesBesideTheManifest() {
        assertEquals(URI.create("https://host:8443/pack/files/" + "ab".repeat(32) + ".bin"),
                Transport.objectAddress(URI.create("https://host:8443/pack/manifest.patch"),
                        "ab".repeat(32)));
    }

    @Test
    void manifestIsFetchedWithoutCacheOverVerifiedTls() throws IOException {
        byte[] manifest = "signature\nbody ü".getBytes(StandardCharsets.UTF_8);
        AtomicReference<String> cacheControl = new AtomicReference<>();
        server.reply(MANIFEST, exchange -> {
            cacheControl.set(exchange.getRequestHeaders().getFirst("Cache-Control"));
            TlsServer.bytes(manifest).handle(exchange);
        });

        assertArrayEquals(manifest, manifest(manifestUrl()));
        assertEquals("no-cache", cacheControl.get());
    }

    @Test
    void manifestAtTheLimitIsReturnedAndOneByteMoreIsRefused() throws IOException {
        byte[] limit = new byte[ReleaseManifest.MANIFEST_LIMIT];
        new Random(1).nextBytes(limit);
        server.reply(MANIFEST, TlsServer.bytes(limit));
        assertArrayEquals(limit, manifest(manifestUrl()));

        server.reply(MANIFEST, TlsServer.bytes(Arrays.copyOf(limit, limit.length + 1)));
        assertEquals("The update manifest is too large.", assertThrows(IOException.class,
                () -> manifest(manifestUrl())).getMessage());
    }

    @Test
    void endlessManifestIsCutOffAtTheLimit() {
        server.reply(MANIFEST, TlsServer.endless());

        assertEquals("The update manifest is too large.", assertThrows(IOException.class,
                () -> manifest(manifestUrl())).getMessage());
    }

    @ParameterizedTest
    @ValueSource(ints = {404, 500, 304, 204, 201})
    void statusOtherThan200FailsNamingCodeAndDecodedPath(int code) {
        server.reply(MANIFEST, TlsServer.status(code));

        assertEquals("The update host returned HTTP " + code + " for " + MANIFEST,
                assertThrows(IOException.class,
                        () -> manifest(manifestUrl())).getMessage());
    }

    static Stream<Arguments> failedRequests() {
        byte[] content = "content of mods/a.jar".getBytes(StandardCharsets.UTF_8);
        FileEntry shorter = Releases.entry("mods/a.jar", Arrays.copyOf(content, 4));
        return Stream.of(
                Arguments.of("a status other than 200", TlsServer.status(404),
                        (Callable<byte[]>) () -> manifest(manifestUrl()),
                        "The update host returned HTTP 404 for " + MANIFEST),
                Arguments.of("a manifest beyond the limit", TlsServer.endless(),
                        (Callable<byte[]>) () -> manifest(manifestUrl()),
                        "The update manifest is too large."),
                Arguments.of("an object longer than listed", TlsServer.bytes(content),
                        (Callable<byte[]>) () -> {
                            Transport.downloadFile(manifestUrl(), OutputStream.nullOutputStream(),
                                    shorter);
                            return null;
                        },
                        "Download exceeded its listed size: mods/a.jar"));
    }

    /**
     * Whatever stops a request, its sentence reaches the caller as it stands and the connection
     * is closed by then, not left for the runtime to close some time later.
     */
    @ParameterizedTest(name = "{0}")
    @MethodSource("failedRequests")
    void failedRequestKeepsItsSentenceAndLeavesNoConnection(String name, HttpHandler reply,
            Callable<byte[]> request, String sentence) throws IOException {
        server.reply(MANIFEST, reply);

        assertEquals(sentence, assertThrows(IOException.class, request::call).getMessage());
        assertEquals(0, server.connectionsFromThisProcess());
    }

    static Stream<Arguments> unreachableHosts() throws IOException {
        return Stream.of(
                Arguments.of(URI.create("https://nohost.invalid/manifest.patch"),
                        "The update host could not be found: nohost.invalid"),
                Arguments.of(TestSupport.refusingAddress(),
                        "Could not connect to the update host: Connection refused"));
    }

    @ParameterizedTest
    @MethodSource("unreachableHosts")
    void unreachableHostIsNamedInASentenceThatKeepsThePlatformText(URI address, String sentence) {
        IOException e = assertThrows(IOException.class, () -> manifest(address));
        assertTrue(e.getMessage().startsWith(sentence), e.getMessage());
    }

    @Test
    void redirectIsAFailureAndItsTargetIsNeverRequested() throws IOException {
        Files.writeString(web.resolve("moved"), "elsewhere");
        server.reply(MANIFEST, TlsServer.redirect(server.url("/moved").toString()));
        int before = server.requests().size();

        assertEquals("The update host returned HTTP 302 for " + MANIFEST,
                assertThrows(IOException.class,
                        () -> manifest(manifestUrl())).getMessage());
        List<String> requests = server.requests();
        assertEquals(List.of(MANIFEST), requests.subList(before, requests.size()));
    }

    @Test
    void closingTheBodyEarlyReturnsPromptly() throws IOException {
        server.reply(MANIFEST, TlsServer.endless());
        try (InputStream body = Transport.request(manifestUrl())) {
            assertEquals(1000, body.readNBytes(1000).length);
        }
    }

    /** A host to request from, and how to tell that the client's connection to it is gone. */
    private record Host(URI address, TestSupport.Condition hungUp) {
    }

    /**
     * A host that accepts the connection and then sends, one byte every fifth of a second, the
     * start of a TLS record that never completes (no certificate needed: the client waits for
     * the rest of the record). It stops when the client hangs up, or after 30 seconds.
     */
    private static Host drippingHost() throws IOException {
        ServerSocket listener = new ServerSocket(0, 1, InetAddress.getLoopbackAddress());
        AtomicBoolean hungUp = new AtomicBoolean();
        Thread drip = new Thread(() -> {
            try (listener; Socket client = listener.accept()) {
                OutputStream out = client.getOutputStream();
                byte[] record = {0x16, 0x03, 0x03, 0x40, 0x00};
                for (int i = 0; i < 150; i++) {
                    out.write(i < record.length ? record[i] : 0);
                    out.flush();
                    Thread.sleep(200);
                }
            } catch (IOException writeFailed) {
                hungUp.set(true);
            } catch (InterruptedException stopped) {
                Thread.currentThread().interrupt();
            }
        }, "dripping-host");
        drip.setDaemon(true);
        drip.start();
        return new Host(URI.create("https://127.0.0.1:" + listener.getLocalPort()
                + "/pack/manifest.patch"), hungUp::get);
    }

    /** The test server, holding its reply to the manifest after the TLS handshake. */
    private static Host silentHost() {
        server.reply(MANIFEST, exchange -> {
            try {
                Thread.sleep(30_000);
            } catch (InterruptedException stopped) {
                Thread.currentThread().interrupt();
            }
        });
        return new Host(manifestUrl(), () -> server.connectionsFromThisProcess() == 0);
    }

    static Stream<Arguments> hostsThatNeverAnswer() {
        return Stream.of(
                Arguments.of("drips a TLS record one byte at a time",
                        (Callable<Host>) TransportTest::drippingHost),
                Arguments.of("holds its reply after the handshake",
                        (Callable<Host>) TransportTest::silentHost));
    }

    @ParameterizedTest(name = "{0}")
    @MethodSource("hostsThatNeverAnswer")
    void hostThatDoesNotAnswerInTimeIsLeftWithASentence(String name, Callable<Host> start)
            throws Exception {
        Host host = start.call();
        long begin = System.nanoTime();

        IOException e = assertThrows(IOException.class,
                () -> Transport.request(host.address(), 2_000));
        assertEquals("The update host did not answer within 2 seconds.", e.getMessage());
        // The deadline counts from the connect: it cannot end the request earlier.
        assertTrue(System.nanoTime() - begin >= 2_000_000_000L);
        TestSupport.await("the client to hang up", host.hungUp());
    }

    @Test
    void slowButSteadyBodyOutlastsTheDeadlineForTheHead() throws IOException {
        byte[] manifest = "signed manifest".getBytes(StandardCharsets.UTF_8);
        server.reply(MANIFEST, exchange -> {
            exchange.sendResponseHeaders(200, manifest.length);
            try (OutputStream out = exchange.getResponseBody()) {
                for (byte b : manifest) {
                    out.write(b);
                    out.flush();
                    Thread.sleep(200);
                }
            } catch (InterruptedException stopped) {
                Thread.currentThread().interrupt();
            }
        });

        // About three seconds of body after a prompt head: only the read time-out applies.
        try (InputStream body = Transport.request(manifestUrl(), 1_000)) {
            assertArrayEquals(manifest, body.readAllBytes());
        }
    }

    private static final String OK = "HTTP/1.1 200 OK\r\n";
    private static final String CHUNKED = "Transfer-Encoding: chunked\r\n\r\n";

    static Stream<Arguments> framedBodies() {
        return Stream.of(
                Arguments.of("in chunks with extensions and a trailer", OK + CHUNKED
                        + "5;x=y\r\nsigne\r\nA\r\nd manifest\r\n0\r\nT: z\r\n\r\n",
                        "signed manifest"),
                Arguments.of("until the host closes", OK + "\r\nsigned manifest",
                        "signed manifest"),
                Arguments.of("of a stated length, named in capitals",
                        "HTTP/1.0 200 OK\r\nCONTENT-LENGTH: 6\r\n\r\nsigned manifest", "signed"),
                Arguments.of("after an early hint and a continue",
                        "HTTP/1.1 103 Early Hints\r\nLink: </files/a.bin>; rel=preload\r\n\r\n"
                                + "HTTP/1.1 100 Continue\r\n\r\n"
                                + OK + "Content-Length: 6\r\n\r\nsigned manifest", "signed"),
                Arguments.of("of a length stated as a list of one number",
                        OK + "Content-Length: 6, 6\r\n\r\nsigned manifest", "signed"),
                Arguments.of("whose folded field belongs to the field before it",
                        OK + "X-Note: a\r\n Content-Length: 6\r\n\r\nsigned manifest",
                        "signed manifest"),
                Arguments.of("in chunks named in capitals",
                        OK + "Transfer-Encoding: Chunked\r\n\r\n6\r\nsigned\r\n0\r\n\r\n",
                        "signed"));
    }

    @ParameterizedTest(name = "{0}")
    @MethodSource("framedBodies")
    void bodyIsFramedAsItsHeadSays(String name, String reply, String body) throws IOException {
        try (TlsServer.RawHost host = new TlsServer.RawHost(reply)) {
            assertEquals(body, new String(manifest(host.url()),
                    StandardCharsets.UTF_8));
        }
    }

    /**
     * Replies of real hosts and networks, each over a real TLS connection, and the sentence the
     * player reads for each: never a silent cut, a forged-release verdict or a bare token.
     */
    static Stream<Arguments> repliesTheWireCanBring() {
        String manifest = "/raw/manifest.patch";
        String malformed = "The update host sent a malformed reply.";
        String early = "The update host ended the transfer early for " + manifest;
        return Stream.of(
                Arguments.of("a head that never ends", OK + ("X-Filler: " + "a".repeat(1000)
                        + "\r\n").repeat(300) + "\r\nsigned", malformed),
                Arguments.of("two differing lengths", OK + "Content-Length: 6\r\n"
                        + "Content-Length: 7\r\n\r\nsigned manifest", malformed),
                Arguments.of("a length of 19 digits", OK + "Content-Length: "
                        + "9".repeat(19) + "\r\n\r\nsigned manifest", malformed),
                Arguments.of("a body shorter than its length",
                        OK + "Content-Length: 99\r\n\r\nsigned manifest", early),
                Arguments.of("chunks cut in the middle of one",
                        OK + CHUNKED + "6\r\nsigned\r\n9\r\n manif", early),
                Arguments.of("chunks without the last one",
                        OK + CHUNKED + "6\r\nsigned\r\n", early),
                Arguments.of("a field name with a space before its colon",
                        OK + "Content-Length : 6\r\n\r\nsigned manifest", malformed),
                Arguments.of("a compressed body in chunks",
                        OK + "Transfer-Encoding: gzip, chunked\r\n\r\n6\r\nsigned\r\n0\r\n\r\n",
                        coding(manifest, "gzip")),
                Arguments.of("an identity coding beside a length",
                        OK + "Transfer-Encoding: identity\r\nContent-Length: 6\r\n\r\nsigned",
                        coding(manifest, "identity")),
                Arguments.of("a reply of HTTP/2", "HTTP/2 200\r\n\r\nsigned",
                        "The update host returned HTTP -1 for " + manifest));
    }

    static String coding(String path, String coding) {
        return "The update host sent " + path + " with the transfer coding " + coding
                + ", which the patcher does not read.";
    }

    @ParameterizedTest(name = "{0}")
    @MethodSource("repliesTheWireCanBring")
    void replyOfTheWireEndsInItsOwnSentence(String name, String reply, String sentence)
            throws IOException {
        try (TlsServer.RawHost host = new TlsServer.RawHost(reply)) {
            assertEquals(sentence, assertThrows(IOException.class,
                    () -> manifest(host.url())).getMessage());
        }
    }

    @Test
    void transferResetInTheBodyIsASentenceNamingThePath() throws IOException {
        try (TlsServer.RawHost host = new TlsServer.RawHost(OK + "Content-Length: 99\r\n\r\n"
                + "signed").resetting()) {
            String message = assertThrows(IOException.class,
                    () -> manifest(host.url())).getMessage();
            assertTrue(message.startsWith("The connection to the update host broke while"
                    + " downloading /raw/manifest.patch: "), message);
        }
    }

    @Test
    void hostNameIsCheckedAgainstTheCertificate() throws IOException {
        try (TlsServer.RawHost named = new TlsServer.RawHost(path -> utf8(OK + "\r\nsigned"),
                "127.0.0.1", "localhost")) {
            assertEquals("signed", new String(manifest(named.url()),
                    StandardCharsets.UTF_8));
        }
        // A trusted certificate, but for another host: 127.0.0.2 is loopback too.
        try (TlsServer.RawHost other = new TlsServer.RawHost(path -> utf8(OK + "\r\nsigned"),
                "127.0.0.2", "127.0.0.2")) {
            String message = assertThrows(IOException.class,
                    () -> manifest(other.url())).getMessage();
            assertTrue(message.startsWith("The update host's certificate is not trusted: "),
                    message);
        }
    }

    static Stream<Arguments> repliesThatAreNoHttp() {
        String noStatus = "The update host returned HTTP -1 for /raw/manifest.patch";
        String hungUp = "The update host closed the connection before answering.";
        return Stream.of(
                Arguments.of("no status line", "hello\r\n\r\n", noStatus),
                Arguments.of("a status line without a code", "HTTP/1.1 OK\r\n\r\n", noStatus),
                Arguments.of("a head cut off", OK + "Content-Length: 6\r\n", hungUp),
                Arguments.of("nothing at all", "", hungUp),
                Arguments.of("a chunk size that is no number",
                        OK + CHUNKED + "six\r\nsigned\r\n0\r\n\r\n",
                        "The update host sent a malformed reply."));
    }

    @ParameterizedTest(name = "{0}")
    @MethodSource("repliesThatAreNoHttp")
    void replyThatIsNoHttpFailsWithASentenceAndIsAskedForOnce(String name, String reply,
            String message) throws IOException {
        try (TlsServer.RawHost host = new TlsServer.RawHost(reply)) {
            IOException e = assertThrows(IOException.class,
                    () -> manifest(host.url()));
            // Never a second GET: a host that hung up is not asked again.
            assertEquals(1, host.connections());
            assertEquals(message, e.getMessage());
        }
    }

    /**
     * A network that drops during the manifest, and then during a content object, as the player
     * meets it: the sentence of a cut transfer naming what was cut, never the verdict on a
     * forged release, and nothing changed in the profile.
     */
    @Test
    void cutTransferReachesThePlayerAsOneAndChangesNothing() throws IOException {
        PlayerFixture player = PlayerFixture.create(folder, server);
        byte[] content = utf8("the content of a mod");
        FileEntry mod = player.object("mods/a.jar", "the content of a mod");
        byte[] manifest = player.signed(Releases.body(1, List.of(mod)));
        String manifestPath = player.packPath + "/manifest.patch";
        String objectPath = player.packPath + "/files/" + mod.sha() + ".bin";
        try {
            server.reply(manifestPath, TlsServer.cut(manifest, manifest.length / 2));
            assertEquals("The update host ended the transfer early for " + manifestPath,
                    assertThrows(IOException.class, () -> player.update(event -> { }))
                            .getMessage());

            server.clearReply(manifestPath);
            player.serve(manifest);
            server.reply(objectPath, TlsServer.cut(content, 5));
            assertEquals("The update host ended the transfer early for " + objectPath,
                    assertThrows(IOException.class, () -> player.update(event -> { }))
                            .getMessage());
            try (Stream<Path> mods = Files.list(player.profile.resolve("mods"))) {
                assertEquals(List.of(), mods.toList());
            }
        } finally {
            server.clearReply(manifestPath);
            server.clearReply(objectPath);
        }
    }

    /** A host (or a CDN before it) that sends an early hint before every reply. */
    @Test
    void earlyHintsBeforeEveryReplyDoNotStopAnUpdate() throws IOException {
        PlayerFixture player = PlayerFixture.create(folder, server);
        player.publish(1, player.object("mods/a.jar", "the content of a mod"));
        try (TlsServer.RawHost hinting = new TlsServer.RawHost(path -> {
            try {
                byte[] file = Files.readAllBytes(web.resolve(path.substring(1)));
                byte[] head = utf8("HTTP/1.1 103 Early Hints\r\nLink: </files/>; rel=preconnect"
                        + "\r\n\r\n" + OK + "Content-Length: " + file.length + "\r\n\r\n");
                byte[] reply = Arrays.copyOf(head, head.length + file.length);
                System.arraycopy(file, 0, reply, head.length, file.length);
                return reply;
            } catch (IOException e) {
                throw new UncheckedIOException(e);
            }
        })) {
            Releases.feed(player.kit, hinting.url(player.packPath + "/manifest.patch"),
                    player.keys);
            player.update(event -> { });
            assertEquals("the content of a mod",
                    Files.readString(player.profile.resolve("mods/a.jar")));
        }
    }

    private FileEntry served(String path, byte[] listed, byte[] servedContent) throws IOException {
        Path files = Files.createDirectories(web.resolve("pack %#").resolve("files"));
        FileEntry entry = Releases.entry(path, listed);
        Files.write(files.resolve(entry.sha() + ".bin"), servedContent);
        return entry;
    }

    private static URI objectUrl(FileEntry entry) {
        return Transport.objectAddress(manifestUrl(), entry.sha());
    }

    @Test
    void objectIsStreamedIntoTheFileAndVerified() throws IOException {
        byte[] content = new byte[3 * Transport.BUFFER_BYTES + 17];
        new Random(2).nextBytes(content);
        FileEntry entry = served("mods/big mod.jar", content, content);
        Path destination = folder.resolve("download-1.tmp");

        TestSupport.download(objectUrl(entry), destination, entry);
        assertArrayEquals(content, Files.readAllBytes(destination));
        assertEquals("/pack %#/files/" + entry.sha() + ".bin",
                server.requests().get(server.requests().size() - 1));
    }

    @Test
    void emptyObjectVerifiesAgainstAnEmptyReply() throws IOException {
        FileEntry entry = served("config/empty.txt", new byte[0], new byte[0]);
        Path destination = folder.resolve("download-2.tmp");
        Files.writeString(destination, "stale");

        TestSupport.download(objectUrl(entry), destination, entry);
        assertEquals(0, Files.size(destination));
    }

    @Test
    void objectLongerThanListedStopsAtTheListedSize() throws IOException {
        byte[] listed = new byte[Transport.BUFFER_BYTES * 2];
        new Random(3).nextBytes(listed);
        FileEntry entry = served("mods/a.jar", listed, Arrays.copyOf(listed, listed.length + 1));
        Path destination = folder.resolve("download-3.tmp");

        assertEquals("Download exceeded its listed size: mods/a.jar", assertThrows(
                IOException.class, () -> TestSupport.download(objectUrl(entry), destination,
                        entry)).getMessage());
        assertTrue(Files.size(destination) <= listed.length);
    }

    @Test
    void endlessObjectIsCutOff() throws IOException {
        FileEntry entry = Releases.entry("mods/endless.jar", new byte[10]);
        server.reply("/pack %#/files/" + entry.sha() + ".bin", TlsServer.endless());
        Path destination = folder.resolve("download-4.tmp");

        assertEquals("Download exceeded its listed size: mods/endless.jar", assertThrows(
                IOException.class, () -> TestSupport.download(objectUrl(entry), destination,
                        entry)).getMessage());
        assertTrue(Files.size(destination) <= 10);
    }

    @ParameterizedTest
    @CsvSource({"one byte short, 99", "right size wrong content, 100"})
    void shortOrWrongObjectFailsVerification(String name, int servedSize) throws IOException {
        byte[] listed = new byte[100];
        Arrays.fill(listed, (byte) 7);
        byte[] wrong = new byte[servedSize];
        Arrays.fill(wrong, (byte) (servedSize == 100 ? 8 : 7));
        FileEntry entry = served("config/ünï %.toml", listed, wrong);

        assertEquals("Download verification failed for config/ünï %.toml. No files changed.",
                assertThrows(IOException.class, () -> TestSupport.download(objectUrl(entry),
                        folder.resolve("download-5.tmp"), entry)).getMessage());
    }

    @Test
    void missingObjectFailsWithItsPath() {
        FileEntry entry = Releases.entry("mods/gone.jar", new byte[] {9, 9});

        assertEquals("The update host returned HTTP 404 for /pack %#/files/" + entry.sha()
                + ".bin", assertThrows(IOException.class, () -> TestSupport.download(
                        objectUrl(entry), folder.resolve("download-6.tmp"), entry)).getMessage());
    }

    private static byte[] utf8(String text) {
        return text.getBytes(StandardCharsets.UTF_8);
    }

    /** The manifest at the address, within the players' limit. */
    private static byte[] manifest(URI address) throws IOException {
        return Transport.downloadManifest(address, ReleaseManifest.MANIFEST_LIMIT);
    }
}
