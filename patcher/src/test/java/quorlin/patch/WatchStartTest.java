package quorlin.patch;

import static org.junit.jupiter.api.Assertions.assertDoesNotThrow;
import static org.junit.jupiter.api.Assertions.assertEquals;
import static org.junit.jupiter.api.Assertions.assertThrows;

import java.io.ByteArrayOutputStream;
import java.io.IOException;
import java.io.PrintStream;
import java.net.URI;
import java.nio.charset.StandardCharsets;
import java.nio.file.Files;
import java.nio.file.Path;
import org.junit.jupiter.api.Test;
import org.junit.jupiter.api.io.TempDir;
import org.junit.jupiter.params.ParameterizedTest;
import org.junit.jupiter.params.provider.CsvSource;

/** The checks that come before the watch asks for anything. */
class WatchStartTest {
    private static final String R2 = "https://0123abcd.r2.cloudflarestorage.com";

    @TempDir
    Path root;

    @ParameterizedTest(name = "[{0}] [{1}] accepted: {2}")
    @CsvSource(delimiter = ' ', value = {
        "abc " + R2 + " true",
        "a1234567890123456789012345678901234567890123456789012345678901z " + R2 + " true",
        "my-bucket-2 https://acc.eu.r2.cloudflarestorage.com true",
        "ab " + R2 + " false",
        "a12345678901234567890123456789012345678901234567890123456789012z " + R2 + " false",
        "Abc " + R2 + " false",
        "-abc " + R2 + " false",
        "abc- " + R2 + " false",
        "ab_c " + R2 + " false",
        "abc " + R2 + "/ false",
        "abc " + R2 + "/abc false",
        "abc " + R2 + ":443 false",
        "abc " + R2 + ": false",
        "abc http://0123abcd.r2.cloudflarestorage.com false",
        "abc HTTPS://0123abcd.r2.cloudflarestorage.com false",
        "abc " + R2 + "?x=1 false",
        "abc " + R2 + "? false",
        "abc " + R2 + "#top false",
        "abc https://user@0123abcd.r2.cloudflarestorage.com false",
        "abc https://0123abcd.r2.cloudflarestorage.com.example.net false",
        "abc https://r2.cloudflarestorage.com false",
        "abc https://0123abcd.R2.cloudflarestorage.com false",
        "abc https://s3.amazonaws.com false",
        "abc 0123abcd.r2.cloudflarestorage.com false",
        "abc https:0123abcd.r2.cloudflarestorage.com false",
    })
    void bucketAndEndpointRules(String bucket, String endpoint, boolean accepted) {
        URI uri = URI.create(endpoint);
        if (accepted) {
            assertDoesNotThrow(() -> WatchPublisher.checkTarget(bucket, uri));
        } else {
            IOException e = assertThrows(IOException.class,
                    () -> WatchPublisher.checkTarget(bucket, uri));
            assertEquals("Use the R2 bucket name and its HTTPS S3 endpoint without the bucket "
                    + "name at the end.", e.getMessage());
        }
    }

    @Test
    void theStartUpChecksComeInTheirOrderAndPrintNothing() throws Exception {
        Path instance = Files.createDirectories(root.resolve("Instance ë #1"));
        // A sibling whose name merely begins with the instance's name is outside it.
        Path folder = Files.createDirectories(root.resolve("Instance ë #1-publisher %="));
        Path record = folder.resolve("patch-instance.txt");

        assertStops(WatchPublisher.BAD_TARGET, folder, "Abc");
        assertStops(WatchPublisher.NO_INSTANCE, folder, "abc");
        Files.writeString(record, " \n");
        assertStops(WatchPublisher.NO_INSTANCE, folder, "abc");
        Files.writeString(record, instance + " \r\n");
        assertStops("Choose the Minecraft profile folder containing the mods folder.", folder,
                "abc");
        Files.createDirectories(instance.resolve("mods"));
        assertStops("Open the publisher folder that already contains your player-kit.", folder,
                "abc");
        MakerFixture.write(folder, "player-kit/feed.properties",
                "url=https\\://cdn.example.com/pack/manifest.patch\n");
        assertStops(WatchPublisher.NO_CONSOLE, folder, "abc");

        for (Path inside : new Path[] {instance, instance.resolve("kit")}) {
            Files.createDirectories(inside);
            Files.writeString(inside.resolve("patch-instance.txt"), instance.toString());
            assertStops(WatchPublisher.INSIDE, inside, "abc");
        }
    }

    private static void assertStops(String message, Path folder, String bucket) {
        ByteArrayOutputStream printed = new ByteArrayOutputStream();
        PrintStream out = new PrintStream(printed, true, StandardCharsets.UTF_8);
        IOException e = assertThrows(IOException.class,
                () -> WatchPublisher.run(folder, bucket, URI.create(R2), out, out));
        assertEquals(message, e.getMessage());
        assertEquals("", printed.toString(StandardCharsets.UTF_8));
    }
}
