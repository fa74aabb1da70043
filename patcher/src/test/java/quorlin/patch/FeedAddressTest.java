package quorlin.patch;

import static org.junit.jupiter.api.Assertions.assertEquals;
import static org.junit.jupiter.api.Assertions.assertThrows;
import static org.junit.jupiter.api.Assertions.assertTrue;

import java.io.IOException;
import java.net.URI;
import org.junit.jupiter.api.Test;
import org.junit.jupiter.params.ParameterizedTest;
import org.junit.jupiter.params.provider.CsvSource;
import org.junit.jupiter.params.provider.ValueSource;

class FeedAddressTest {
    @ParameterizedTest
    @ValueSource(strings = {
        "https://updates.example.com/pack/manifest.patch",
        "https://updates.example.com:8443/pack/manifest.patch",
        "https://updates.example.com/manifest.patch",
        "https://updates.example.com/a%20b/manifest%2Epatch",
        "https://updates.example.com/p%C3%A4ck/manifest.patch",
        "https://updates.example.com/a!$&'()*+,;=:@-._~/manifest.patch",
        "https://[::1]:8443/manifest.patch",
        "https://127.0.0.1/manifest.patch"})
    void plainHttpsManifestAddressIsAccepted(String text) throws IOException {
        assertEquals(URI.create(text), FeedAddress.feedUrl(text));
    }

    @ParameterizedTest
    @ValueSource(strings = {
        "", "manifest.patch", "/pack/manifest.patch",
        "HTTPS://updates.example.com/pack/manifest.patch",
        "http://updates.example.com/pack/manifest.patch",
        "ftp://updates.example.com/pack/manifest.patch",
        "https://updates.example.com/pack/manifest.patch?",
        "https://updates.example.com/pack/manifest.patch?v=2",
        "https://updates.example.com/pack/manifest.patch#",
        "https://updates.example.com/pack/manifest.patch#top",
        "https://maker@updates.example.com/pack/manifest.patch",
        "https://updates.example.com/pack/manifest.patch/",
        "https://updates.example.com/pack/Manifest.patch",
        "https://updates.example.com/pack/xmanifest.patch",
        "https:///pack/manifest.patch",
        "https:updates.example.com/manifest.patch"})
    void otherAddressIsRefusedWithTheFeedMessage(String text) {
        IOException e = assertThrows(IOException.class, () -> FeedAddress.feedUrl(text));
        assertEquals("Use an HTTPS feed URL ending in /manifest.patch.", e.getMessage());
    }

    /** The publisher, the kit and the watcher all take their address from feedUrl. */
    @ParameterizedTest(name = "port {0}")
    @CsvSource({"0, false", "1, true", "8443, true", "65535, true", "65536, false",
        "99999, false"})
    void portMustLieBetweenOneAnd65535(String port, boolean accepted) throws IOException {
        String text = "https://updates.example.com:" + port + "/pack/manifest.patch";
        if (accepted) {
            assertEquals(Integer.parseInt(port), FeedAddress.feedUrl(text).getPort());
        } else {
            IOException e = assertThrows(IOException.class, () -> FeedAddress.feedUrl(text));
            assertEquals("Use an HTTPS feed URL ending in /manifest.patch.", e.getMessage());
        }
    }

    @ParameterizedTest
    @ValueSource(strings = {
        "\u00e4", "\u65e5\u672c", "\u00a0", "\u3000", " ", "\"", "<", ">", "\\", "^", "`", "{",
        "|", "}", "\u0000", "\t", "\u001f", "\u007f", "%", "%2", "%zz", "%g0"})
    void characterOutsideRfc3986IsRefusedWithTheFeedMessage(String character) {
        IOException e = assertThrows(IOException.class, () -> FeedAddress.feedUrl(
                "https://updates.example.com/pack" + character + "/manifest.patch"));
        // The rule, then the escape of the character, named so that it can be seen.
        assertTrue(e.getMessage().matches("Use an HTTPS feed URL ending in /manifest\\.patch\\."
                + " Write (the space|the character U\\+[0-9A-F]{4}|\"[^ ]+\") in it as"
                + " (%[0-9A-F]{2})+\\."), e.getMessage());
    }

    @ParameterizedTest
    @CsvSource(delimiter = ';', value = {
        "\u00e4; \"\u00e4\" in it as %C3%A4",
        "\u65e5\u672c; \"\u65e5\" in it as %E6%97%A5",
        "\u00a0; the character U+00A0 in it as %C2%A0",
        "'\t'; the character U+0009 in it as %09",
        "' '; the space in it as %20",
        "%2; \"%\" in it as %25",
        "%20\u00e4; \"\u00e4\" in it as %C3%A4",
        "\ud83d\ude00; \"\ud83d\ude00\" in it as %F0%9F%98%80",
    })
    void theFeedMessageSaysHowToWriteTheFirstCharacterThatNeedsAnEscape(String character,
            String advice) {
        IOException e = assertThrows(IOException.class, () -> FeedAddress.feedUrl(
                "https://updates.example.com/pack" + character + "/manifest.patch"));
        assertEquals(FeedAddress.BAD_FEED_URL + " Write " + advice + ".", e.getMessage());
    }

    /** A percent sign too near the end for its two digits is the rule's failure, not a crash. */
    @ParameterizedTest
    @ValueSource(strings = {"%", "%4", "%4F%", "%4F%4"})
    void aCutEscapeAtTheVeryEndIsRefusedWithTheFeedMessage(String end) {
        IOException e = assertThrows(IOException.class, () -> FeedAddress.feedUrl(
                "https://updates.example.com/pack/manifest.patch" + end));
        assertEquals(FeedAddress.BAD_FEED_URL + " Write \"%\" in it as %25.", e.getMessage());
    }

    @Test
    void unparsableAddressFailsWithTheParserReason() {
        IOException e = assertThrows(IOException.class,
                () -> FeedAddress.feedUrl("https://[::1/manifest.patch"));
        assertTrue(e.getMessage().startsWith("The address is not a valid URL: "), e.getMessage());
    }

    /**
     * A percent sign at the very end of the address, alone or with one digit, is the character
     * to escape; with two digits it is an escape, and only the rule is left to say.
     */
    @ParameterizedTest
    @CsvSource(delimiter = ';', value = {
        "https://updates.example.com/pack/manifest.patch%; Write \"%\" in it as %25.",
        "https://updates.example.com/pack/manifest.patch%4; Write \"%\" in it as %25.",
        "https://updates.example.com/pack/manifest.patch%41; ''"})
    void aPercentSignCutShortAtTheEndIsNamedAsTheCharacterToEscape(String text, String advice) {
        IOException e = assertThrows(IOException.class, () -> FeedAddress.feedUrl(text));
        assertEquals(FeedAddress.BAD_FEED_URL + (advice.isEmpty() ? "" : " " + advice),
                e.getMessage());
    }
}
