package quorlin.patch;

import static org.junit.jupiter.api.Assertions.assertEquals;
import static org.junit.jupiter.api.Assertions.assertFalse;
import static org.junit.jupiter.api.Assertions.assertNull;
import static org.junit.jupiter.api.Assertions.assertThrows;
import static org.junit.jupiter.api.Assertions.assertTrue;
import static quorlin.patch.MakerFixture.archive;
import static quorlin.patch.MakerFixture.jar;
import static quorlin.patch.MakerFixture.write;

import java.io.IOException;
import java.nio.charset.StandardCharsets;
import java.nio.file.Path;
import java.util.Map;
import org.junit.jupiter.api.Test;
import org.junit.jupiter.api.io.TempDir;
import org.junit.jupiter.params.ParameterizedTest;
import org.junit.jupiter.params.provider.CsvSource;

/**
 * The Fabric metadata reader: the entry of a mod archive, read up to its limit, and the scanner
 * of its top-level id and environment, on tables of metadata texts held in memory.
 */
class FabricMetadataTest {
    @TempDir
    Path temp;

    /**
     * Line breaks, a carriage return and the Unicode line separator are spelled as symbols so
     * that each case stays on one line of its table.
     */
    private static String text(String spelled) {
        return spelled.replace('⏎', '\n').replace('␍', '\r').replace('⤶', '\u2028');
    }

    @ParameterizedTest
    @CsvSource(delimiter = ';', nullValues = "NONE", value = {
        "{\"id\":\"plain\"};plain",
        "{ \"id\" ⏎ :␍⏎ \"spaced\" };spaced",
        "{\"id\"\t:⤶\"separated\"};separated",
        "{\"id\"\u001f: \"unit-separator\"};unit-separator",
        "{\"id\"\u00a0: \"no-break\", \"id\": \"after\"};after",
        "{\"id\":\u2007\"figure-space\"};NONE",
        "\ufeff{\"id\": \"after-bom\"};after-bom",
        "{\"nested\": {\"id\": \"inner\"}, \"id\": \"outer\"};outer",
        "{\"list\": [\"id\"], \"id\": \"after-list\"};after-list",
        "{\"id\": 5, \"x\": {}, \"id\": \"later\"};NONE",
        "{\"id\": 1, \"t\": \"a\\\"b\", \"id\": \"z\"};NONE",
        "{\"text\": \"a } \\\" { id\", \"id\": \"braces\"};braces",
        "{\"text\": \"ends in \\\\\", \"id\": \"after-backslash\"};after-backslash",
        "{\"id\" \"no colon\", \"id\": \"second\"};second",
        "{\"id\": \"unclosed;NONE",
        "{\"unclosed;NONE",
        "{\"id\":;NONE",
        "{\"id\":  };NONE",
        "[{\"id\": \"array\"}];NONE",
        "]{\"id\": \"below-the-top\"};NONE",
        "{\"ID\": \"upper-key\"};NONE",
        "{\"id\": \"\"};''",
        "{\"id\": \"esc\\\"aped\"};esc\\\"aped",
        "'';NONE",
    })
    void theFabricIdScannerFindsOnlyTheTopLevelStringId(String metadata, String id) {
        assertEquals(id, FabricMetadata.fabricId(text(metadata)));
    }

    @ParameterizedTest
    @CsvSource(delimiter = ';', value = {
        "{\"environment\": \"client\"};true",
        "{ \"environment\" ⏎ : ⏎ \"client\" };true",
        "{\"id\": \"x\", \"environment\": \"client\"};true",
        "{\"environment\":\"*\"};false",
        "{\"environment\": \"server\"};false",
        "{\"environment\": \"Client\"};false",
        "{\"environment\": \"client \"};false",
        "{\"environment\": [\"client\"]};false",
        "{\"environment\": 1, \"environment\": \"client\"};false",
        "{\"x\": {\"environment\": \"client\"}};false",
        "{\"environment\": \"cli\\u0065nt\"};false",
        "{\"id\": \"environment\", \"depends\": {\"minecraft\": \"client\"}};false",
    })
    void onlyATopLevelEnvironmentOfClientMakesAModClientOnly(String metadata, boolean client) {
        assertEquals(client, FabricMetadata.clientOnly(text(metadata)));
    }

    @Test
    void noMetadataIsNeitherClientOnlyNorAnId() {
        assertFalse(FabricMetadata.clientOnly(null));
        assertNull(FabricMetadata.validId(null));
    }

    /** A valid id: a lower-case letter, then 1 to 63 of a-z, 0-9, "_" and "-", nothing else. */
    @ParameterizedTest
    @CsvSource(delimiter = ';', nullValues = "NONE", value = {
        "{\"id\": \"ab\"};ab",
        "{\"id\": \"a_b-9\"};a_b-9",
        "{\"id\": \"z0\"};z0",
        "{\"id\": \"a\"};NONE",
        "{\"id\": \"\"};NONE",
        "{\"id\": \"Upper\"};NONE",
        "{\"id\": \"upPer\"};NONE",
        "{\"id\": \"9lives\"};NONE",
        "{\"id\": \"_under\"};NONE",
        "{\"id\": \"-dash\"};NONE",
        "{\"id\": \"dot.ted\"};NONE",
        "{\"id\": \"spa ce\"};NONE",
        "{\"id\": \"trailing \"};NONE",
        "{\"id\": \"caf\u00e9\"};NONE",
        "{\"id\": \"esc\\u0061ped\"};NONE",
        "{\"id\": 5};NONE",
        "{\"name\": \"no-id\"};NONE",
    })
    void onlyAValidFabricIdIsAnIdentity(String metadata, String id) {
        assertEquals(id, FabricMetadata.validId(metadata));
    }

    @Test
    void anIdOfSixtyFourCharactersIsTheLongestValid() {
        String longest = "a" + "0123456789".repeat(6) + "xyz";
        assertEquals(64, longest.length());
        assertEquals(longest, FabricMetadata.validId("{\"id\": \"" + longest + "\"}"));
        assertNull(FabricMetadata.validId("{\"id\": \"" + longest + "z\"}"));
    }

    @Test
    void metadataIsReadUpToExactlyOneMebibyte() throws IOException {
        String head = "{\"id\": \"big\", \"pad\": \"";
        String fits = head + "x".repeat(FabricMetadata.METADATA_LIMIT - head.length() - 2)
                + "\"}";
        assertEquals(FabricMetadata.METADATA_LIMIT, fits.length());
        Path big = jar(temp, "mods/big.jar", fits);
        assertEquals(fits, FabricMetadata.read(big));
        assertEquals("big", FabricMetadata.validId(FabricMetadata.read(big)));

        Path tooBig = jar(temp, "mods/big.jar", fits + " ");
        assertEquals("Could not read mod JAR big.jar: Fabric metadata too large: " + tooBig,
                assertThrows(IOException.class, () -> FabricMetadata.read(tooBig)).getMessage());
    }

    @Test
    void anArchiveWithoutTheEntryAtItsRootHasNoMetadata() throws IOException {
        assertNull(FabricMetadata.read(jar(temp, "plain.jar", null)));
        assertNull(FabricMetadata.read(archive(temp, "nested.jar", Map.of(
                "sub/fabric.mod.json", "{\"id\": \"nested\"}".getBytes(StandardCharsets.UTF_8)))));
        assertNull(FabricMetadata.read(archive(temp, "folder.jar", Map.of(
                "fabric.mod.json/", new byte[0]))));
        assertNull(FabricMetadata.read(archive(temp, "upper.jar", Map.of(
                "Fabric.mod.json", "{\"id\": \"upper\"}".getBytes(StandardCharsets.UTF_8)))));
    }

    @Test
    void invalidUtf8IsReplacedNotRefused() throws IOException {
        byte[] bytes = {'{', '"', 'd', '"', ':', '"', (byte) 0xff, (byte) 0xc3, '"', ',', '"',
            'i', 'd', '"', ':', '"', 'o', 'k', '"', '}'};
        Path mod = archive(temp, "odd.jar", Map.of("fabric.mod.json", bytes));
        assertEquals("{\"d\":\"\ufffd\ufffd\",\"id\":\"ok\"}", FabricMetadata.read(mod));
        assertEquals("ok", FabricMetadata.validId(FabricMetadata.read(mod)));
    }

    @Test
    void anArchiveThatCannotBeReadIsNamedWithTheReason() throws IOException {
        Path broken = write(temp, "mods/broken mod.jar", "not a zip archive");
        String message = assertThrows(IOException.class,
                () -> FabricMetadata.read(broken)).getMessage();
        assertTrue(message.startsWith("Could not read mod JAR broken mod.jar: "), message);
        assertTrue(message.length() > "Could not read mod JAR broken mod.jar: ".length(),
                message);

        Path missing = temp.resolve("gone.jar");
        message = assertThrows(IOException.class, () -> FabricMetadata.read(missing))
                .getMessage();
        assertTrue(message.startsWith("Could not read mod JAR gone.jar: "), message);
    }
}
