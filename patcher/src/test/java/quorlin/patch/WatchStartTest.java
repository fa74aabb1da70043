package quorlin.patch;

import static org.junit.jupiter.api.Assertions.assertDoesNotThrow;
import static org.junit.jupiter.api.Assertions.assertEquals;
import static org.junit.jupiter.api.Assertions.assertThrows;

import java.io.IOException;
import java.net.URI;
import org.junit.jupiter.params.ParameterizedTest;
import org.junit.jupiter.params.provider.CsvSource;

/** The checks that come before the watch asks for anything. */
class WatchStartTest {
    private static final String R2 = "https://0123abcd.r2.cloudflarestorage.com";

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
}
