package quorlin.patch;

import java.io.IOException;
import java.net.URI;
import java.net.URISyntaxException;
import java.nio.charset.StandardCharsets;
import java.util.HexFormat;
import java.util.Locale;

/**
 * The manifest address rule, which the kit's address, the address given to publish and the
 * publisher's own kit all pass: a plain HTTPS address ending in /manifest.patch, in the
 * characters of RFC 3986, and the advice on how to escape the first character that is not.
 */
final class FeedAddress {
    static final String BAD_FEED_URL = "Use an HTTPS feed URL ending in /manifest.patch.";
    /** RFC 3986's unreserved marks, general delimiters and sub-delimiters. */
    private static final String URI_MARKS = "-._~:/?#[]@!$&'()*+,;=";

    private FeedAddress() {
    }

    /**
     * Parses a manifest address and accepts only a plain HTTPS one ending in /manifest.patch,
     * written with the characters of RFC 3986 alone.
     */
    static URI feedUrl(String text) throws IOException {
        // The platform's parser also takes raw characters beyond ASCII, which would then go to
        // the host as raw bytes instead of percent-escapes.
        int unescaped = firstUnescaped(text);
        if (unescaped >= 0) {
            throw new IOException(BAD_FEED_URL + escapeAdvice(text.codePointAt(unescaped)));
        }
        URI address;
        try {
            address = new URI(text);
        } catch (URISyntaxException e) {
            throw new IOException("The address is not a valid URL: " + e.getMessage() + ".", e);
        }
        String path = address.getPath();
        if (!"https".equals(address.getScheme()) || address.getHost() == null
                || address.getRawUserInfo() != null || address.getRawQuery() != null
                || address.getRawFragment() != null
                // The parser takes any number of digits; -1 is no port at all.
                || address.getPort() == 0 || address.getPort() > 65_535
                || path == null || !path.endsWith("/manifest.patch")) {
            throw new IOException(BAD_FEED_URL);
        }
        return address;
    }

    /**
     * Where the first character stands that RFC 3986 allows nowhere in a URI ("%" only before
     * two hex digits); -1 when every character may stand.
     */
    private static int firstUnescaped(String text) {
        for (int i = 0; i < text.length(); i++) {
            char c = text.charAt(i);
            if (c == '%') {
                if (i + 2 >= text.length() || !HexFormat.isHexDigit(text.charAt(i + 1))
                        || !HexFormat.isHexDigit(text.charAt(i + 2))) {
                    return i;
                }
                i += 2;
            } else if (!(c >= 'a' && c <= 'z' || c >= 'A' && c <= 'Z' || c >= '0' && c <= '9'
                    || URI_MARKS.indexOf(c) >= 0)) {
                return i;
            }
        }
        return -1;
    }

    /**
     * The sentence that follows the address rule when a character needs its percent-escape,
     * with the space before it: " Write the space in it as %20.", " Write \"\u00e4\" in it as
     * %C3%A4."; a character one cannot see between quotes is named by its code point.
     */
    private static String escapeAdvice(int c) {
        StringBuilder escape = new StringBuilder();
        for (byte b : new String(Character.toChars(c)).getBytes(StandardCharsets.UTF_8)) {
            escape.append('%').append(HexFormat.of().withUpperCase().toHexDigits(b));
        }
        String name = c == ' ' ? "the space"
                : Character.isSpaceChar(c) || Character.isISOControl(c)
                        || Character.getType(c) == Character.FORMAT
                        ? String.format(Locale.ROOT, "the character U+%04X", c)
                        : "\"" + new String(Character.toChars(c)) + "\"";
        return " Write " + name + " in it as " + escape + ".";
    }
}
