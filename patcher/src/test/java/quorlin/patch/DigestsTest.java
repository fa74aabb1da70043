package quorlin.patch;

import static org.junit.jupiter.api.Assertions.assertEquals;
import static org.junit.jupiter.api.Assertions.assertThrows;
import static org.junit.jupiter.api.Assertions.assertTrue;

import java.io.IOException;
import java.nio.charset.StandardCharsets;
import java.nio.file.Files;
import java.nio.file.Path;
import java.util.Arrays;
import java.util.Random;
import org.junit.jupiter.api.Test;
import org.junit.jupiter.api.io.TempDir;
import org.junit.jupiter.params.ParameterizedTest;
import org.junit.jupiter.params.provider.CsvSource;

class DigestsTest {
    @TempDir
    Path folder;

    @ParameterizedTest
    @CsvSource({
        "'', e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855",
        "abc, ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"})
    void hashGivesTheKnownDigest(String content, String sha) throws IOException {
        Path file = folder.resolve("file #1 %.txt");
        Files.writeString(file, content);
        assertEquals(sha, Digests.hash(file));
    }

    @Test
    void hashOfALargeFileMatchesSha256sum() throws Exception {
        byte[] content = new byte[5 * 1024 * 1024 + 3];
        new Random(4).nextBytes(content);
        Path file = folder.resolve("large ü.bin");
        Files.write(file, content);

        Process sum = new ProcessBuilder("sha256sum", file.toString()).start();
        String expected = new String(sum.getInputStream().readAllBytes(),
                StandardCharsets.UTF_8).substring(0, 64);
        assertEquals(0, sum.waitFor());
        assertEquals(expected, Digests.hash(file));
    }

    /**
     * One hasher over files whose sizes lie on either side of its buffer's and of the smallest
     * buffer's, in an order where a file follows a larger one, against the digest of the whole
     * content at once; Digests.hash of each file agrees.
     */
    @ParameterizedTest
    @CsvSource({
        "0, 1, 8191, 8192, 8193",
        "393221, 131073, 131072, 131071, 1",
        "131072, 0, 262144, 8193, 65536"})
    void aHasherGivesEachFileItsOwnDigest(int first, int second, int third, int fourth,
            int fifth) throws Exception {
        Digests.FileHasher hasher = new Digests.FileHasher();
        Random random = new Random(first ^ fifth);
        for (int size : new int[] {first, second, third, fourth, fifth}) {
            byte[] content = new byte[size];
            random.nextBytes(content);
            Path file = folder.resolve("file of " + size);
            Files.write(file, content);
            String expected = Digests.hex(Digests.sha256().digest(content));
            assertEquals(expected, hasher.hash(file), "hasher, " + size + " bytes");
            assertEquals(expected, Digests.hash(file), "hash, " + size + " bytes");
        }
    }

    @Test
    void hashOfAMissingFileFails() {
        assertThrows(IOException.class, () -> Digests.hash(folder.resolve("missing")));
    }

    @ParameterizedTest
    @CsvSource({"'', ''", "f, Zg==", "fo, Zm8=", "foo, Zm9v", "foob, Zm9vYg=="})
    void encodeIsPaddedBase64(String bytes, String text) {
        assertEquals(text, Digests.encode(bytes.getBytes(StandardCharsets.US_ASCII)));
    }

    @Test
    void encodeKeepsLongTextOnOneLineWithTheBasicAlphabet() {
        byte[] bytes = new byte[300];
        Arrays.fill(bytes, (byte) 0xFB);
        String text = Digests.encode(bytes);
        assertEquals(400, text.length());
        assertTrue(text.matches("[A-Za-z0-9+/]+"), text);
    }

    /** A digest as a release writes it, and the names that only look like one. */
    @ParameterizedTest(name = "{0}")
    @CsvSource({
        "64 digits, 0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef, true",
        "63 digits, 0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcde, false",
        "65 digits, 0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef0, false",
        "an upper-case digit, 0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdeF,"
                + " false",
        "a letter past f, 0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdeg,"
                + " false",
        "a slash below 0, 0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcde/,"
                + " false",
        "a colon past 9, :123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef, false",
        "a backquote below a, `123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef,"
                + " false",
        "nothing, '', false"})
    void isShaTakesExactlySixtyFourLowerCaseHexDigits(String what, String text, boolean sha) {
        assertEquals(sha, Digests.isSha(text), text);
    }
}
