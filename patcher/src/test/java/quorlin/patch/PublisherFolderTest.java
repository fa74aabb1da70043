package quorlin.patch;

import static org.junit.jupiter.api.Assertions.assertArrayEquals;
import static org.junit.jupiter.api.Assertions.assertEquals;
import static org.junit.jupiter.api.Assertions.assertThrows;

import java.io.IOException;
import java.nio.charset.StandardCharsets;
import java.nio.file.Files;
import java.nio.file.NoSuchFileException;
import java.nio.file.Path;
import org.junit.jupiter.api.BeforeEach;
import org.junit.jupiter.api.Test;
import org.junit.jupiter.api.io.TempDir;
import org.junit.jupiter.params.ParameterizedTest;
import org.junit.jupiter.params.provider.ValueSource;

/** patch-instance.txt: the instance the last list build scanned, written and read back. */
class PublisherFolderTest {
    @TempDir
    Path root;
    Path home;
    Path record;

    @BeforeEach
    void folder() throws IOException {
        home = Files.createDirectories(root.resolve("pub lisher %=# \u00e9"));
        record = home.resolve("patch-instance.txt");
    }

    @Test
    void theRecordHoldsThePathAloneAndReadsBackAsWritten() throws IOException {
        Path instance = root.resolve(" Instance \u00eb #1 \u65e5 ");
        PublisherFolder.recordInstance(home, instance);
        assertArrayEquals(instance.toString().getBytes(StandardCharsets.UTF_8),
                Files.readAllBytes(record));
        assertEquals(instance.toString(), PublisherFolder.instanceRecordText(home));
        assertEquals(instance.toString().strip(), PublisherFolder.recordedInstance(home));

        Path other = root.resolve("other");
        PublisherFolder.recordInstance(home, other);
        assertEquals(other.toString(), PublisherFolder.instanceRecordText(home));
    }

    /** A record edited by hand: white space and line ends around the path are left out. */
    @ParameterizedTest
    @ValueSource(strings = {"%s", "%s  ", "%s\n", "%s \r\n", "\t%s\r", "\u2028%s\u3000"})
    void theRecordedInstanceLeavesOutWhiteSpaceAroundThePath(String text) throws IOException {
        String path = root.resolve("Instance \u00eb #1").toString();
        Files.writeString(record, String.format(text, path), StandardCharsets.UTF_8);
        assertEquals(path, PublisherFolder.recordedInstance(home));
        assertEquals(String.format(text, path), PublisherFolder.instanceRecordText(home));
    }

    @Test
    void noRecordIsNoInstanceAndAnUnreadableRecordFails() throws IOException {
        assertEquals("", PublisherFolder.recordedInstance(home));
        assertThrows(NoSuchFileException.class, () -> PublisherFolder.instanceRecordText(home));

        Files.writeString(record, " \r\n");
        assertEquals("", PublisherFolder.recordedInstance(home));

        Files.write(record, new byte[] {'/', (byte) 0xff});
        String expected = "The file " + record + " is not valid UTF-8 text.";
        assertEquals(expected, assertThrows(IOException.class,
                () -> PublisherFolder.recordedInstance(home)).getMessage());
        assertEquals(expected, assertThrows(IOException.class,
                () -> PublisherFolder.instanceRecordText(home)).getMessage());
    }
}
