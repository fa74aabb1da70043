package quorlin.patch;

import java.util.List;
import java.util.Locale;

/**
 * The patcher's shared text rules: trimming, white space, stripping, blank, folding, the
 * segments of a path, the digits of numbers, and how a message names a few of many.
 */
final class Text {
    /** How many names a message shows before "and N more". */
    static final int NAMES_SHOWN = 5;

    private Text() {
    }

    /** Removes every character at or below U+0020 from both ends. */
    static String trim(String text) {
        return text.trim();
    }

    /**
     * Space, tab, LF, VT, FF, CR, U+001C to U+001F and the Unicode space, line and paragraph
     * separators, except the no-break spaces U+00A0, U+2007 and U+202F.
     */
    static boolean isWhiteSpace(int c) {
        return Character.isWhitespace(c);
    }

    /** Removes white space from both ends. */
    static String strip(String text) {
        return text.strip();
    }

    /** Removes white space from the end only. */
    static String stripTrailing(String text) {
        return text.stripTrailing();
    }

    /** Empty, or white space only. */
    static boolean isBlank(String text) {
        return text.isBlank();
    }

    /** The locale-independent Unicode lower-case mapping. */
    static String fold(String text) {
        return text.toLowerCase(Locale.ROOT);
    }

    /** The end of the segment that starts at start: the next "/" or the end of the text. */
    static int segmentEnd(String path, int start) {
        int end = path.indexOf('/', start);
        return end < 0 ? path.length() : end;
    }

    /**
     * The user's formatting locale with Latin digits: counts keep the user's grouping ("1.200"
     * in German) but use ASCII digits under every locale, like every number the patcher writes.
     */
    static Locale latinDigits() {
        Locale user = Locale.getDefault(Locale.Category.FORMAT);
        return new Locale.Builder().setLanguageTag(user.toLanguageTag())
                .setUnicodeLocaleKeyword("nu", "latn").build();
    }

    /** The names a message shows: the first few joined with ", ", then "and N more". */
    static String someNames(List<String> names) {
        int shown = Math.min(names.size(), NAMES_SHOWN);
        String text = String.join(", ", names.subList(0, shown));
        return shown == names.size() ? text : text + " and " + (names.size() - shown) + " more";
    }
}
