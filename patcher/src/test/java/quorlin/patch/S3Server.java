package quorlin.patch;

import static java.nio.charset.StandardCharsets.ISO_8859_1;
import static java.nio.charset.StandardCharsets.UTF_8;

import java.io.BufferedReader;
import java.io.IOException;
import java.io.InputStreamReader;
import java.io.UncheckedIOException;
import java.net.URI;
import java.nio.file.Files;
import java.nio.file.Path;
import java.util.ArrayList;
import java.util.List;
import java.util.Map;
import java.util.TreeMap;
import java.util.stream.Stream;
import org.junit.jupiter.api.extension.AfterAllCallback;
import org.junit.jupiter.api.extension.ExtensionContext;

/**
 * A real S3-compatible server (the npm package s3rver in src/test/programs, installed by
 * tools/install-deps) on loopback over TLS, with a fresh test certificate. Requests must carry
 * the given access key. A test class that wants one server for all its tests registers
 * {@link #forTestClass} as an extension ({@code @RegisterExtension static final}).
 */
final class S3Server implements AutoCloseable, AfterAllCallback {
    private static final String SUFFIX = "._S3rver_object";

    final URI endpoint;
    final Path certificate;
    /** Everything the server keeps: its certificate, key, objects and logs. */
    final Path folder;
    private final Path data;
    private final Path requestLog;
    private final Process node;

    private S3Server(URI endpoint, Path certificate, Path folder, Path data, Path requestLog,
            Process node) {
        this.endpoint = endpoint;
        this.certificate = certificate;
        this.folder = folder;
        this.data = data;
        this.requestLog = requestLog;
        this.node = node;
    }

    static S3Server start(Path folder, String accessKey, String secret, String... buckets)
            throws IOException, InterruptedException {
        Path s3rver = TestSupport.SOURCE.resolve("patcher/src/test/programs/s3rver");
        Path serve = s3rver.resolve("serve.js");
        if (!Files.isDirectory(s3rver.resolve("node_modules/s3rver"))) {
            throw new IllegalStateException("Run tools/install-deps to install the S3 server.");
        }
        Files.createDirectories(folder);
        Path key = folder.resolve("key.pem");
        Path certificate = folder.resolve("cert.pem");
        Process openssl = new ProcessBuilder("openssl", "req", "-x509", "-newkey", "ec",
                "-pkeyopt", "ec_paramgen_curve:P-256", "-nodes", "-days", "2",
                "-subj", "/CN=127.0.0.1", "-addext", "subjectAltName=IP:127.0.0.1",
                "-keyout", key.toString(), "-out", certificate.toString())
                .redirectErrorStream(true).start();
        String opensslOutput = new String(openssl.getInputStream().readAllBytes(), UTF_8);
        if (openssl.waitFor() != 0) {
            throw new IOException("openssl failed: " + opensslOutput);
        }
        Path data = Files.createDirectories(folder.resolve("data"));
        Path requestLog = folder.resolve("requests.log");
        Files.createFile(requestLog);
        List<String> command = new ArrayList<>(List.of("node", serve.toString(),
                data.toString(), key.toString(), certificate.toString(), requestLog.toString()));
        command.addAll(List.of(buckets));
        ProcessBuilder builder = new ProcessBuilder(command)
                .redirectError(folder.resolve("server-errors.log").toFile());
        builder.environment().put("S3_ACCESS_KEY", accessKey);
        builder.environment().put("S3_SECRET_KEY", secret);
        Process node = builder.start();
        String line = new BufferedReader(new InputStreamReader(node.getInputStream(), UTF_8))
                .readLine();
        if (line == null || !line.startsWith("port ")) {
            node.destroyForcibly();
            throw new IOException("The S3 server did not start: "
                    + Files.readString(folder.resolve("server-errors.log")));
        }
        URI endpoint = URI.create("https://127.0.0.1:" + line.substring(5).trim());
        return new S3Server(endpoint, certificate, folder, data, requestLog, node);
    }

    /**
     * Starts a server in a fresh folder for a whole test class: registered as its extension,
     * it stops after the class's last test and its folder goes with it.
     */
    static S3Server forTestClass(String accessKey, String secret, String... buckets) {
        try {
            return start(TestSupport.scratchFolder("s3-"), accessKey, secret, buckets);
        } catch (IOException e) {
            throw new UncheckedIOException(e);
        } catch (InterruptedException e) {
            Thread.currentThread().interrupt();
            throw new IllegalStateException(e);
        }
    }

    /** Creates a bucket while the server runs, as the storage's own console would. */
    void createBucket(String bucket) throws IOException {
        Files.createDirectories(data.resolve(bucket));
    }

    /** The bucket's objects by key, with their bytes as Latin-1 text; none without the bucket. */
    Map<String, String> objects(String bucket) throws IOException {
        Map<String, String> objects = new TreeMap<>();
        Path root = data.resolve(bucket);
        if (!Files.isDirectory(root)) {
            return objects;
        }
        try (Stream<Path> files = Files.walk(root)) {
            for (Path file : (Iterable<Path>) files::iterator) {
                String name = root.relativize(file).toString();
                if (name.endsWith(SUFFIX)) {
                    objects.put(name.substring(0, name.length() - SUFFIX.length()),
                            Files.readString(file, ISO_8859_1));
                }
            }
        }
        return objects;
    }

    /** The requests answered so far, as "METHOD path status", in order. */
    List<String> requests() throws IOException {
        return Files.readAllLines(requestLog, UTF_8);
    }

    @Override
    public void close() {
        node.destroy();
    }

    @Override
    public void afterAll(ExtensionContext context) throws Exception {
        close();
        node.waitFor();
        TestSupport.deleteTree(folder);
    }
}
