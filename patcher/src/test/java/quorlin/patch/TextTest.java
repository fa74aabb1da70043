package quorlin.patch;

import static org.junit.jupiter.api.Assertions.assertEquals;
import static org.junit.jupiter.api.Assertions.assertFalse;
import static org.junit.jupiter.api.Assertions.assertTrue;

import java.util.Locale;
import org.junit.jupiter.api.Test;

class TextTest {
    private static final String WHITE = " \t\n\u000B\f\r\u001C\u001D\u001E\u001F"
            + "\u1680\u2000\u2001\u2002\u2003\u2004\u2005\u2006\u2008\u2009\u200A"
            + "\u2028\u2029\u205F\u3000";
    private static final String NOT_WHITE = "\u00A0\u2007\u202F\u0085\u200B\u0000\u0001x";

    @Test
    void knowsExactlyTheWhiteSpaceSet() {
        WHITE.chars().forEach(c -> assertTrue(Text.isWhiteSpace(c), Integer.toHexString(c)));
        NOT_WHITE.chars().forEach(c -> assertFalse(Text.isWhiteSpace(c), Integer.toHexString(c)));
    }

    @Test
    void stripsWhiteSpaceButTrimsControlCharacters() {
        assertEquals("\u00A0a b\u00A0", Text.strip(WHITE + "\u00A0a b\u00A0" + WHITE));
        assertEquals("\u3000a\u3000", Text.trim("\u0001 \u3000a\u3000\u0000\t"));
        assertEquals(" a", Text.stripTrailing(" a\u2028 "));
        assertTrue(Text.isBlank(WHITE));
        assertTrue(Text.isBlank(""));
        assertFalse(Text.isBlank("\u00A0"));
    }

    @Test
    void foldsTheSameWayInEveryLocale() {
        Locale saved = Locale.getDefault();
        try {
            Locale.setDefault(new Locale("tr", "TR"));
            assertEquals("mods/title.jar", Text.fold("MODS/TITLE.JAR"));
            assertEquals("é", Text.fold("É"));
        } finally {
            Locale.setDefault(saved);
        }
    }
}
