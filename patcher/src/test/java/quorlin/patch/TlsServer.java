package quorlin.patch;

import com.sun.net.httpserver.HttpExchange;
import com.sun.net.httpserver.HttpHandler;
import com.sun.net.httpserver.HttpsConfigurator;
import com.sun.net.httpserver.HttpsServer;
import java.io.IOException;
import java.io.InputStream;
import java.io.OutputStream;
import java.io.UncheckedIOException;
import java.net.InetAddress;
import java.net.InetSocketAddress;
import java.net.ServerSocket;
import java.net.Socket;
import java.net.URI;
import java.nio.charset.StandardCharsets;
import java.nio.file.DirectoryStream;
import java.nio.file.Files;
import java.nio.file.LinkOption;
import java.nio.file.Path;
import java.security.KeyStore;
import java.security.cert.Certificate;
import java.util.ArrayList;
import java.util.Base64;
import java.util.HashSet;
import java.util.List;
import java.util.Map;
import java.util.Set;
import java.util.concurrent.ConcurrentHashMap;
import java.util.concurrent.CountDownLatch;
import java.util.concurrent.ExecutorService;
import java.util.concurrent.Executors;
import java.util.concurrent.TimeUnit;
import java.util.concurrent.atomic.AtomicInteger;
import java.util.function.Function;
import javax.net.ssl.KeyManagerFactory;
import javax.net.ssl.SSLContext;
import javax.net.ssl.SSLSocket;
import javax.net.ssl.SSLSocketFactory;
import org.junit.jupiter.api.extension.AfterAllCallback;
import org.junit.jupiter.api.extension.ExtensionContext;

/**
 * A real HTTPS server on 127.0.0.1 for tests, serving the files of one folder by GET.
 *
 * <pre>
 * try (TlsServer server = TlsServer.serve(webFolder)) {
 *     URI feed = server.url("/my pack/manifest.patch"); // https://127.0.0.1:{port}/my%20pack/...
 *     server.reply("/pack/manifest.patch", TlsServer.status(404));  // override one path
 *     ... run the patcher against feed ...
 *     server.requests();                                // every path asked for, in order
 * }
 * </pre>
 *
 * The first {@link #serve} of a JVM creates a throw-away certificate for 127.0.0.1 with the JDK's
 * keytool (a child process) and points {@code javax.net.ssl.trustStore} at a trust store that
 * holds only it, so the patcher's ordinary default trust accepts this server and nothing else.
 * Call {@link #serve} (or {@link #trust}) before anything in the JVM first uses TLS, because
 * the JDK reads the trust store setting once. The files live in a fresh folder under the
 * {@code quorlin.test.work} folder (or the temporary folder) and are removed when the JVM ends.
 * {@link #certificate} gives the certificate as PEM, for tools such as curl, and
 * {@link #trustOptions} the -D options for a child JVM, such as the patcher archive run as a
 * process.
 *
 * <p>A test class that wants one server for all its tests registers {@link #forTestClass}:
 *
 * <pre>
 * &#64;RegisterExtension
 * static final TlsServer server = TlsServer.forTestClass();
 * </pre>
 */
final class TlsServer implements AutoCloseable, AfterAllCallback {
    private static final String PASSWORD = "quorlin-test";
    private static Path certificateFolder;

    private final HttpsServer server;
    private final ExecutorService executor;
    private final Path root;
    private final List<String> requests = new ArrayList<>();
    private final Map<String, HttpHandler> replies = new ConcurrentHashMap<>();

    private TlsServer(Path root) throws IOException {
        this.root = root;
        SSLContext context = serverContext();
        // Without it, headers and body leave in separate small writes and each reply waits out
        // the client's delayed acknowledgement (about 40 ms).
        System.setProperty("sun.net.httpserver.nodelay", "true");
        server = HttpsServer.create(
                new InetSocketAddress(InetAddress.getLoopbackAddress(), 0), 0);
        server.setHttpsConfigurator(new HttpsConfigurator(context));
        executor = Executors.newCachedThreadPool(task -> {
            Thread thread = new Thread(task, "tls-server");
            thread.setDaemon(true);
            return thread;
        });
        server.setExecutor(executor);
        server.createContext("/", this::handle);
        server.start();
    }

    /** Starts a server for the folder on a free loopback port. */
    static TlsServer serve(Path root) throws IOException {
        return new TlsServer(root);
    }

    /**
     * Starts a server for a fresh empty folder, for a whole test class: registered as its
     * extension, it stops after the class's last test and its folder goes with it.
     */
    static TlsServer forTestClass() {
        try {
            return serve(TestSupport.scratchFolder("web-"));
        } catch (IOException e) {
            throw new UncheckedIOException(e);
        }
    }

    /** The folder this server serves. */
    Path root() {
        return root;
    }

    /**
     * The address of a path on this server, such as "/pack/manifest.patch"; spaces, "%", "#" and
     * other characters are percent-encoded, so the path is given as the server will see it.
     */
    URI url(String path) {
        try {
            return new URI("https", null, "127.0.0.1", server.getAddress().getPort(), path, null,
                    null);
        } catch (java.net.URISyntaxException e) {
            throw new IllegalArgumentException(e);
        }
    }

    /** The decoded paths of every request so far, in arrival order. */
    synchronized List<String> requests() {
        return List.copyOf(requests);
    }

    /** Answers requests for this exact path with the handler instead of the folder's file. */
    void reply(String path, HttpHandler handler) {
        replies.put(path, handler);
    }

    /** Puts the folder's file back in charge of the path. */
    void clearReply(String path) {
        replies.remove(path);
    }

    /** A reply with this status code and an empty body. */
    static HttpHandler status(int code) {
        return exchange -> {
            exchange.sendResponseHeaders(code, -1);
            exchange.close();
        };
    }

    /** A 302 redirect to the location. */
    static HttpHandler redirect(String location) {
        return exchange -> {
            exchange.getResponseHeaders().add("Location", location);
            exchange.sendResponseHeaders(302, -1);
            exchange.close();
        };
    }

    /** A 200 reply with exactly these bytes. */
    static HttpHandler bytes(byte[] body) {
        return exchange -> {
            exchange.sendResponseHeaders(200, body.length == 0 ? -1 : body.length);
            try (OutputStream out = exchange.getResponseBody()) {
                out.write(body);
            }
        };
    }

    /** A 200 reply whose chunked body never ends; it stops when the client hangs up. */
    static HttpHandler endless() {
        return exchange -> {
            exchange.sendResponseHeaders(200, 0);
            byte[] chunk = new byte[65_536];
            try (OutputStream out = exchange.getResponseBody()) {
                while (true) {
                    out.write(chunk);
                }
            } catch (IOException hungUp) {
                exchange.close();
            }
        };
    }

    /** A 200 reply that sends the bytes and then holds the connection open for the pause. */
    static HttpHandler slow(byte[] body, long pauseMillis) {
        return exchange -> {
            exchange.sendResponseHeaders(200, 0);
            try (OutputStream out = exchange.getResponseBody()) {
                out.write(body);
                out.flush();
                Thread.sleep(pauseMillis);
            } catch (InterruptedException stopped) {
                Thread.currentThread().interrupt();
            }
        };
    }

    /**
     * A 200 reply that announces the body's length but sends only its first bytes and then
     * ends the connection, like a network that drops in the middle of a transfer.
     */
    static HttpHandler cut(byte[] body, int sent) {
        return exchange -> {
            exchange.sendResponseHeaders(200, body.length);
            OutputStream out = exchange.getResponseBody();
            out.write(body, 0, sent);
            out.flush();
            // Closing an exchange whose body is short ends its connection.
            exchange.close();
        };
    }

    /**
     * A 200 reply that announces this length (0: chunked), sends the first bytes and then
     * nothing more until the server is closed, like a host that stalls in the middle of a body.
     */
    static HttpHandler stalled(byte[] first, long length) {
        return exchange -> {
            exchange.sendResponseHeaders(200, length);
            OutputStream out = exchange.getResponseBody();
            out.write(first);
            out.flush();
            try {
                new CountDownLatch(1).await();
            } catch (InterruptedException closed) {
                Thread.currentThread().interrupt();
            }
        };
    }

    /**
     * How many TCP connections to this server this JVM still holds open on the client's side:
     * its socket descriptors (/proc/self/fd) whose peer, in /proc/net/tcp or tcp6, is this
     * server's port. Linux only.
     */
    int connectionsFromThisProcess() throws IOException {
        Set<String> sockets = new HashSet<>();
        try (DirectoryStream<Path> descriptors = Files.newDirectoryStream(
                Path.of("/proc/self/fd"))) {
            for (Path descriptor : descriptors) {
                String target;
                try {
                    target = Files.readSymbolicLink(descriptor).toString();
                } catch (IOException closedMeanwhile) {
                    continue;
                }
                if (target.startsWith("socket:[")) {
                    sockets.add(target.substring("socket:[".length(), target.length() - 1));
                }
            }
        }
        int port = server.getAddress().getPort();
        int count = 0;
        for (String table : List.of("/proc/net/tcp", "/proc/net/tcp6")) {
            List<String> lines = Files.readAllLines(Path.of(table));
            // Columns: sl, local address:port, remote address:port, state, ..., inode (10th).
            for (String line : lines.subList(1, lines.size())) {
                String[] columns = line.trim().split("\\s+");
                String remote = columns[2];
                int remotePort = Integer.parseInt(remote.substring(remote.indexOf(':') + 1), 16);
                if (remotePort == port && sockets.contains(columns[9])) {
                    count++;
                }
            }
        }
        return count;
    }

    private void handle(HttpExchange exchange) throws IOException {
        String path = exchange.getRequestURI().getPath();
        synchronized (this) {
            requests.add(path);
        }
        try {
            exchange.getRequestBody().close();
            HttpHandler override = replies.get(path);
            if (override != null) {
                override.handle(exchange);
                return;
            }
            Path file = root.resolve(path.substring(1)).normalize();
            if (!exchange.getRequestMethod().equals("GET") || !file.startsWith(root)
                    || !Files.isRegularFile(file, LinkOption.NOFOLLOW_LINKS)) {
                status(exchange.getRequestMethod().equals("GET") ? 404 : 405).handle(exchange);
                return;
            }
            long size = Files.size(file);
            exchange.sendResponseHeaders(200, size == 0 ? -1 : size);
            try (OutputStream out = exchange.getResponseBody()) {
                Files.copy(file, out);
            }
        } finally {
            exchange.close();
        }
    }

    @Override
    public void close() {
        server.stop(0);
        executor.shutdownNow();
        try {
            executor.awaitTermination(5, TimeUnit.SECONDS);
        } catch (InterruptedException e) {
            Thread.currentThread().interrupt();
        }
    }

    @Override
    public void afterAll(ExtensionContext context) throws IOException {
        close();
        TestSupport.deleteTree(root);
    }

    /** The test certificate as a PEM file. */
    static Path certificate() throws IOException {
        return trust().resolve("server.pem");
    }

    /**
     * Creates the test certificate once per JVM and makes the JVM's default trust accept it;
     * returns the folder holding server.p12, trust.p12 and server.pem.
     */
    static synchronized Path trust() throws IOException {
        if (certificateFolder != null) {
            return certificateFolder;
        }
        Path folder = TestSupport.scratchFolder("tls-");
        Runtime.getRuntime().addShutdownHook(new Thread(() -> {
            try {
                TestSupport.deleteTree(folder);
            } catch (IOException | UncheckedIOException ignored) {
                // best effort when the JVM ends
            }
        }));
        Path keyStore = folder.resolve("server.p12");
        keytool("-genkeypair", "-alias", "server", "-keyalg", "EC", "-groupname", "secp256r1",
                "-dname", "CN=127.0.0.1", "-ext", "SAN=ip:127.0.0.1,dns:localhost",
                "-validity", "2", "-storetype", "PKCS12", "-keystore", keyStore.toString(),
                "-storepass", PASSWORD, "-keypass", PASSWORD);
        try {
            KeyStore server = KeyStore.getInstance(keyStore.toFile(), PASSWORD.toCharArray());
            Certificate certificate = server.getCertificate("server");
            KeyStore trusted = KeyStore.getInstance("PKCS12");
            trusted.load(null, null);
            trusted.setCertificateEntry("server", certificate);
            Path trustStore = folder.resolve("trust.p12");
            // Stored without encryption or integrity code: a certificate is public, and a
            // protected store costs every JVM that loads it thousands of key-derivation rounds
            // (a fifth of a second at start-up, which the benchmarks would count as the
            // patcher's). These settings are read at store time; they are cleared at once.
            System.setProperty("keystore.pkcs12.certProtectionAlgorithm", "NONE");
            System.setProperty("keystore.pkcs12.macAlgorithm", "NONE");
            try (OutputStream out = Files.newOutputStream(trustStore)) {
                trusted.store(out, PASSWORD.toCharArray());
            } finally {
                System.clearProperty("keystore.pkcs12.certProtectionAlgorithm");
                System.clearProperty("keystore.pkcs12.macAlgorithm");
            }
            String pem = "-----BEGIN CERTIFICATE-----\n"
                    + Base64.getMimeEncoder(64, new byte[] {'\n'})
                            .encodeToString(certificate.getEncoded())
                    + "\n-----END CERTIFICATE-----\n";
            Files.writeString(folder.resolve("server.pem"), pem, StandardCharsets.US_ASCII);
            System.setProperty("javax.net.ssl.trustStore", trustStore.toString());
            System.setProperty("javax.net.ssl.trustStorePassword", PASSWORD);
            System.setProperty("javax.net.ssl.trustStoreType", "PKCS12");
        } catch (java.security.GeneralSecurityException e) {
            throw new IOException("Could not prepare the test certificate.", e);
        }
        certificateFolder = folder;
        return folder;
    }

    /** The -D options that make a child JVM trust this server the same way. */
    static List<String> trustOptions() throws IOException {
        Path folder = trust();
        return List.of("-Djavax.net.ssl.trustStore=" + folder.resolve("trust.p12"),
                "-Djavax.net.ssl.trustStorePassword=" + PASSWORD,
                "-Djavax.net.ssl.trustStoreType=PKCS12");
    }

    /** The TLS side of this server (its certificate and key), for hosts that speak raw bytes. */
    static SSLContext serverContext() throws IOException {
        Path folder = trust();
        try {
            KeyStore keys = KeyStore.getInstance(
                    folder.resolve("server.p12").toFile(), PASSWORD.toCharArray());
            KeyManagerFactory factory =
                    KeyManagerFactory.getInstance(KeyManagerFactory.getDefaultAlgorithm());
            factory.init(keys, PASSWORD.toCharArray());
            SSLContext context = SSLContext.getInstance("TLS");
            context.init(factory.getKeyManagers(), null, null);
            return context;
        } catch (java.security.GeneralSecurityException e) {
            throw new IOException("Could not start the test TLS server.", e);
        }
    }

    /**
     * A TLS host with the test certificate (for 127.0.0.1 and localhost) that reads each
     * request's head and answers with exactly the bytes its reply function gives for the
     * request's decoded path, then ends the connection: replies that the test server would
     * never send (interim replies, folded fields, cut, reset or stalled transfers, a hang-up
     * in the handshake). It counts the connections it accepted.
     */
    static final class RawHost implements AutoCloseable {
        private final ServerSocket listener;
        private final String name;
        private final AtomicInteger connections = new AtomicInteger();
        private volatile boolean reset;
        private volatile boolean stall;
        private volatile boolean beforeTls;

        /** A host on 127.0.0.1 giving every request the same reply. */
        RawHost(String reply) throws IOException {
            this(path -> reply.getBytes(StandardCharsets.UTF_8), "127.0.0.1", "127.0.0.1");
        }

        /** A host on 127.0.0.1 answering each path with the bytes the function gives. */
        RawHost(Function<String, byte[]> replies) throws IOException {
            this(replies, "127.0.0.1", "127.0.0.1");
        }

        /** A host listening on this address and named so in its URL. */
        RawHost(Function<String, byte[]> replies, String address, String name)
                throws IOException {
            this.name = name;
            listener = new ServerSocket(0, 10, InetAddress.getByName(address));
            SSLSocketFactory tls = serverContext().getSocketFactory();
            Thread answer = new Thread(() -> {
                while (true) {
                    try (Socket tcp = listener.accept()) {
                        connections.incrementAndGet();
                        if (beforeTls) {
                            // Hung up (or reset) once the client's handshake has begun.
                            tcp.getInputStream().read();
                            tcp.setSoLinger(reset, 0);
                            continue;
                        }
                        SSLSocket client = (SSLSocket) tls.createSocket(tcp, null,
                                tcp.getPort(), false);
                        client.setUseClientMode(false);
                        byte[] reply = replies.apply(URI.create(requestTarget(
                                client.getInputStream())).getPath());
                        client.getOutputStream().write(reply);
                        client.getOutputStream().flush();
                        while (stall && !listener.isClosed()) {
                            Thread.sleep(50);
                        }
                        if (reset) {
                            // An abortive close of the TCP socket alone, with no TLS
                            // close_notify: the client reads a reset, not an end. Linux drops
                            // what the client has not read yet when the reset arrives, so the
                            // reply is given a second to be read first.
                            Thread.sleep(1_000);
                            tcp.setSoLinger(true, 0);
                        } else {
                            client.close();
                        }
                    } catch (IOException | RuntimeException closedOrHungUp) {
                        if (listener.isClosed()) {
                            return;
                        }
                    } catch (InterruptedException stopped) {
                        return;
                    }
                }
            }, "raw-host");
            answer.setDaemon(true);
            answer.start();
        }

        /** From now on, each connection ends with a reset after its reply. */
        RawHost resetting() {
            reset = true;
            return this;
        }

        /** From now on, each connection is held open after its reply until the host closes. */
        RawHost stalling() {
            stall = true;
            return this;
        }

        /**
         * From now on, each connection ends at the first byte of the client's handshake: closed,
         * or reset when {@link #resetting} was called.
         */
        RawHost beforeTls() {
            beforeTls = true;
            return this;
        }

        /** Reads a request's head and returns the target of its request line. */
        private static String requestTarget(InputStream in) throws IOException {
            StringBuilder head = new StringBuilder();
            for (int last = 0; last != 0x0d0a0d0a; ) {
                int b = in.read();
                if (b < 0) {
                    break;
                }
                head.append((char) b);
                last = last << 8 | b;
            }
            String[] requestLine = head.toString().split(" ", 3);
            return requestLine.length < 2 ? "/" : requestLine[1];
        }

        /** The connections accepted so far. */
        int connections() {
            return connections.get();
        }

        /** The address of a path on this host, percent-encoded as {@link TlsServer#url} does. */
        URI url(String path) {
            try {
                return new URI("https", null, name, listener.getLocalPort(), path, null, null);
            } catch (java.net.URISyntaxException e) {
                throw new IllegalArgumentException(e);
            }
        }

        /** The address of "/raw/manifest.patch" on this host. */
        URI url() {
            return url("/raw/manifest.patch");
        }

        @Override
        public void close() throws IOException {
            listener.close();
        }
    }

    private static void keytool(String... arguments) throws IOException {
        List<String> command = new ArrayList<>();
        command.add(Path.of(System.getProperty("java.home"), "bin", "keytool").toString());
        command.addAll(List.of(arguments));
        Process process = new ProcessBuilder(command).redirectErrorStream(true).start();
        String output = new String(process.getInputStream().readAllBytes(),
                StandardCharsets.UTF_8);
        try {
            if (process.waitFor() != 0) {
                throw new IOException("keytool failed: " + output);
            }
        } catch (InterruptedException e) {
            Thread.currentThread().interrupt();
            throw new IOException("Interrupted while running keytool.", e);
        }
    }
}
