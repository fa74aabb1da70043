package quorlin.patch;

import static java.nio.charset.StandardCharsets.ISO_8859_1;
import static org.junit.jupiter.api.Assertions.assertEquals;
import static org.junit.jupiter.api.Assertions.assertThrows;
import static org.junit.jupiter.api.Assertions.assertTrue;

import java.io.IOException;
import java.nio.file.Files;
import java.nio.file.Path;
import java.util.List;
import java.util.Map;
import java.util.TreeMap;
import java.util.stream.Stream;
import org.junit.jupiter.api.Test;
import org.junit.jupiter.api.io.TempDir;
import org.junit.jupiter.params.ParameterizedTest;
import org.junit.jupiter.params.provider.Arguments;
import org.junit.jupiter.params.provider.MethodSource;
import org.junit.jupiter.params.provider.ValueSource;

class SettingsFilesTest {
    private static final String DATE_LINE =
            "#[A-Z][a-z]{2} [A-Z][a-z]{2} \\d{2} \\d{2}:\\d{2}:\\d{2} \\S+ \\d{4}";

    @TempDir
    Path temp;

    /** Key, value, and the line the writer must produce for them. */
    static Stream<Arguments> escapes() {
        return Stream.of(
                Arguments.of("profile", "C:\\Users\\Player\\game",
                        "profile=C\\:\\\\Users\\\\Player\\\\game"),
                Arguments.of("v", " padded ", "v=\\ padded "),
                Arguments.of("a key", "x", "a\\ key=x"),
                Arguments.of("name", "é", "name=\\u00E9"),
                Arguments.of("emoji", "\uD83C\uDF19", "emoji=\\uD83C\\uDF19"),
                Arguments.of("k=:#!", "=:#!", "k\\=\\:\\#\\!=\\=\\:\\#\\!"),
                Arguments.of("ctl", "a\tb\nc\rd\fe\u0001~\u007F",
                        "ctl=a\\tb\\nc\\rd\\fe\\u0001~\\u007F"),
                Arguments.of("empty", "", "empty="));
    }

    @ParameterizedTest
    @MethodSource("escapes")
    void writesEachEntryEscapedAndReadsItBack(String key, String value, String line)
            throws IOException {
        byte[] bytes = SettingsFiles.propertyBytes(Map.of(key, value));
        List<String> lines = List.of(new String(bytes, ISO_8859_1).split(System.lineSeparator()));
        assertEquals(2, lines.size());
        assertTrue(lines.get(0).matches(DATE_LINE), lines.get(0));
        assertEquals(line, lines.get(1));
        for (byte b : bytes) {
            assertTrue(b >= 0, "only 7-bit ASCII is written");
        }
        assertEquals(Map.of(key, value), roundTrip(bytes));
    }

    @Test
    void writesEntriesSortedByKeyAndEveryLineEnded() {
        Map<String, String> values = new TreeMap<>();
        for (int i = 0; i < 40; i++) {
            values.put("key" + (char) ('a' + i % 26) + i, "v" + i);
        }
        String text = new String(SettingsFiles.propertyBytes(values), ISO_8859_1);
        assertTrue(text.endsWith(System.lineSeparator()));
        String[] lines = text.split(System.lineSeparator());
        List<String> keys = Stream.of(lines).skip(1).map(l -> l.substring(0, l.indexOf('=')))
                .toList();
        assertEquals(List.copyOf(values.keySet()), keys);
    }

    @Test
    void anEmptySetIsTheDateLineAlone() {
        String text = new String(SettingsFiles.propertyBytes(Map.of()), ISO_8859_1);
        assertTrue(text.matches(DATE_LINE + System.lineSeparator()), text);
    }

    @ParameterizedTest
    @ValueSource(strings = {"\n", "\r", "\r\n"})
    void readsEveryLineEndStyleAndContinuations(String end) throws IOException {
        String text = String.join(end, "# comment", "! also a comment", "", "  a = one",
                "b:two", "c three", "d", "long = first \\", "   second", "e=x\\\\", "f=y",
                "dup=1", "dup=2", "u=\\u00e9\\u00E9\\q");
        assertEquals(Map.of("a", "one", "b", "two", "c", "three", "d", "", "long",
                        "first second", "e", "x\\", "f", "y", "dup", "2", "u", "éé" + "q"),
                read(text));
    }

    @Test
    void readsBytesOneToOneAsCharacters() throws IOException {
        Path file = temp.resolve("latin.properties");
        Files.write(file, new byte[] {'k', '=', (byte) 0xE9});
        assertEquals(Map.of("k", "é"), SettingsFiles.loadProperties(file));
    }

    @ParameterizedTest
    @ValueSource(strings = {"k=\\u12", "k=\\u12G4", "k=\\u"})
    void aMalformedUnicodeEscapeFailsWithAMessage(String text) throws IOException {
        Path file = temp.resolve("bad.properties");
        Files.writeString(file, text, ISO_8859_1);
        IOException e = assertThrows(IOException.class, () -> SettingsFiles.loadProperties(file));
        assertTrue(e.getMessage().contains("malformed"), e.getMessage());
        assertTrue(e.getMessage().contains(file.toString()), e.getMessage());
    }

    @Test
    void aMissingFileFails() {
        assertThrows(IOException.class,
                () -> SettingsFiles.loadProperties(temp.resolve("missing.properties")));
    }

    private Map<String, String> roundTrip(byte[] bytes) throws IOException {
        Path file = Files.createTempFile(temp, "round", ".properties");
        Files.write(file, bytes);
        return SettingsFiles.loadProperties(file);
    }

    private Map<String, String> read(String text) throws IOException {
        return roundTrip(text.getBytes(ISO_8859_1));
    }
}
