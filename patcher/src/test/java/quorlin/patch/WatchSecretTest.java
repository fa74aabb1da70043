package quorlin.patch;

import static java.nio.charset.StandardCharsets.UTF_8;
import static org.junit.jupiter.api.Assertions.assertArrayEquals;
import static org.junit.jupiter.api.Assertions.assertEquals;
import static org.junit.jupiter.api.Assertions.assertInstanceOf;
import static org.junit.jupiter.api.Assertions.assertThrows;
import static org.junit.jupiter.api.Assertions.assertTrue;

import java.io.ByteArrayOutputStream;
import java.io.IOException;
import java.io.PrintStream;
import java.net.URI;
import java.nio.file.Path;
import java.util.concurrent.CountDownLatch;
import java.util.concurrent.atomic.AtomicReference;
import org.junit.jupiter.api.AfterEach;
import org.junit.jupiter.api.BeforeEach;
import org.junit.jupiter.api.Test;
import org.junit.jupiter.api.io.TempDir;
import org.junit.jupiter.params.ParameterizedTest;
import org.junit.jupiter.params.provider.CsvSource;

/** The typed credentials: refused when missing, and the secret buffer wiped on every way out. */
class WatchSecretTest {
    private static final URI R2 = URI.create("https://0123abcd.r2.cloudflarestorage.com");

    @TempDir
    Path root;
    private Path folder;
    private Path instance;
    private TlsServer server;
    private URI feed;
    private final ByteArrayOutputStream printed = new ByteArrayOutputStream();
    private final PrintStream out = new PrintStream(printed, true, UTF_8);

    @BeforeEach
    void releaseOnline() throws Exception {
        MakerFixture maker = MakerFixture.create(root).withStandInPatcher();
        folder = maker.folder;
        instance = maker.instance;
        server = maker.serveWeb();
        feed = server.url("/manifest.patch");
        maker.firstRelease(feed);
    }

    @AfterEach
    void stopServer() {
        server.close();
    }

    @ParameterizedTest(name = "key [{0}] secret [{1}]")
    @CsvSource(nullValues = "<none>", value = {
        "<none>, secret",
        "'   ', secret",
        "'\t', secret",
        "key-id, ''",
        "key-id, <none>",
    })
    void aMissingCredentialIsRefusedAndTheSecretWiped(String key, String secretText) {
        char[] secret = secretText == null ? null : secretText.toCharArray();
        IOException e = assertThrows(IOException.class, () -> startWatching(key, secret, () -> {
        }));
        assertEquals("Both Cloudflare S3 credentials are required.", e.getMessage());
        if (secret != null) {
            assertArrayEquals(new char[secret.length], secret);
        }
        assertEquals(0, server.requests().size());
        assertEquals("", printed.toString(UTF_8));
    }

    @Test
    void aSecretOfSpacesIsTakenAndWipedWhenNoReleaseIsOnline() {
        server.reply("/manifest.patch", TlsServer.status(404));
        char[] secret = "   ".toCharArray();
        IOException e = assertThrows(IOException.class,
                () -> startWatching(" key-id ", secret, () -> {
                }));
        assertTrue(e.getMessage().startsWith("The update host returned HTTP 404"),
                e.getMessage());
        assertArrayEquals(new char[3], secret);
        assertEquals("", printed.toString(UTF_8));
    }

    @Test
    void stoppingTheLoopWipesTheSecret() throws Exception {
        char[] secret = "a secret".toCharArray();
        CountDownLatch paused = new CountDownLatch(1);
        AtomicReference<Throwable> ended = new AtomicReference<>();
        Thread watcher = new Thread(() -> {
            try {
                startWatching("key-id", secret, () -> {
                    paused.countDown();
                    Thread.sleep(Long.MAX_VALUE);
                });
            } catch (Throwable t) {
                ended.set(t);
            }
        });
        watcher.start();
        paused.await();
        assertArrayEquals("a secret".toCharArray(), secret);
        watcher.interrupt();
        watcher.join();

        assertInstanceOf(InterruptedException.class, ended.get());
        assertArrayEquals(new char[8], secret);
        assertEquals("Scanning for changes. A release starts after two matching scans, 30 "
                + "seconds apart." + System.lineSeparator(), printed.toString(UTF_8));
    }

    private void startWatching(String key, char[] secret, WatchPublisher.Pause pause)
            throws IOException, InterruptedException {
        WatchPublisher.startWatching(folder, instance, feed, "my-bucket", R2, key, secret, pause,
                out, out);
    }
}
