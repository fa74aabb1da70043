package quorlin.patch;

import static org.junit.jupiter.api.Assertions.assertEquals;
import static org.junit.jupiter.api.Assertions.assertNotEquals;
import static org.junit.jupiter.api.Assertions.assertThrows;
import static org.junit.jupiter.api.Assertions.assertTrue;

import java.io.IOException;
import java.nio.charset.StandardCharsets;
import java.security.KeyPair;
import java.security.KeyPairGenerator;
import java.util.ArrayList;
import java.util.Arrays;
import java.util.Base64;
import java.util.List;
import java.util.stream.Stream;
import org.junit.jupiter.api.Test;
import org.junit.jupiter.params.ParameterizedTest;
import org.junit.jupiter.params.provider.Arguments;
import org.junit.jupiter.params.provider.MethodSource;

class ReleaseManifestTest {
    private static final KeyPair KEYS = Releases.keys();
    private static final String SHA_A = Releases.sha(new byte[] {1});
    private static final String SHA_B = Releases.sha(new byte[] {2});
    private static final String HEAD = "pack=" + ReleaseManifest.PACK + "\nsequence=7\n";

    private static String entry(int n, String path, String sha, String bytes, String retire) {
        return "file." + n + ".path=" + path + "\nfile." + n + ".sha=" + sha
                + "\nfile." + n + ".bytes=" + bytes + "\nfile." + n + ".retire=" + retire + "\n";
    }

    private static String oneEntry(String path, String sha, String bytes, String retire) {
        return HEAD + "count=1\n" + entry(0, path, sha, bytes, retire);
    }

    private static String twoEntries(String first, String firstRetire, String second) {
        return HEAD + "count=2\n" + entry(0, first, SHA_A, "1", firstRetire)
                + entry(1, second, SHA_B, "1", "");
    }

    private static Feed parse(String body) throws IOException {
        return ReleaseManifest.parseFeed(body.getBytes(StandardCharsets.ISO_8859_1));
    }

    @Test
    void signedManifestReadsAsTheReleaseItLists() throws IOException {
        List<FileEntry> entries = List.of(
                new FileEntry("mods/new mod #1.jar", SHA_A, 1, List.of("mods/old%=.jar")),
                new FileEntry("config/ünï code=.toml", SHA_B, 0, List.of()));
        byte[] manifest = Releases.manifest(KEYS.getPrivate(), Releases.body(42, entries));

        assertEquals(new Feed(42, entries), ReleaseManifest.readFeed(manifest, KEYS.getPublic()));
    }

    static Stream<Arguments> brokenManifests() {
        byte[] body = Releases.body(3, List.of(Releases.entry("config/a.toml", new byte[] {1})))
                .getBytes(StandardCharsets.ISO_8859_1);
        byte[] line = Base64.getEncoder().encode(Releases.signature(KEYS.getPrivate(), body));
        String bad = "The update signature did not match. No files changed.";
        return Stream.of(
                Arguments.of("no line feed", line, "The update manifest is invalid."),
                Arguments.of("201 bytes before the first line feed",
                        Releases.join(("A".repeat(201)).getBytes(StandardCharsets.US_ASCII), body),
                        "The update manifest is invalid."),
                Arguments.of("200 bytes before the line feed are read on",
                        Releases.join(("A".repeat(200)).getBytes(StandardCharsets.US_ASCII), body),
                        bad),
                Arguments.of("changed body byte", flipped(Releases.join(line, body), 5), bad),
                Arguments.of("appended line feed",
                        Releases.join(line, (new String(body, StandardCharsets.ISO_8859_1) + "\n")
                                .getBytes(StandardCharsets.ISO_8859_1)), bad),
                Arguments.of("body converted to CR LF", Releases.join(line, new String(body,
                        StandardCharsets.ISO_8859_1).replace("\n", "\r\n")
                        .getBytes(StandardCharsets.ISO_8859_1)), bad),
                Arguments.of("signed by another key",
                        Releases.manifest(Releases.keys().getPrivate(), body), bad),
                Arguments.of("signature of the wrong length", Releases.join(
                        Base64.getEncoder().encode(new byte[63]), body), bad),
                Arguments.of("empty signature line", Releases.join(new byte[0], body), bad),
                Arguments.of("signature over the whole file instead of the body",
                        Releases.join(Base64.getEncoder().encode(Releases.signature(
                                KEYS.getPrivate(), Releases.join(line, body))), body), bad),
                // The parser reads a last line without a line feed, so the signature must
                // cover it too: here it would replace the listed digest.
                Arguments.of("unterminated line appended to the signed body",
                        Releases.join(line, (new String(body, StandardCharsets.ISO_8859_1)
                                + "file.0.sha=" + SHA_B).getBytes(StandardCharsets.ISO_8859_1)),
                        bad));
    }

    /** The bytes with one bit flipped at this distance from the end. */
    private static byte[] flipped(byte[] bytes, int fromEnd) {
        bytes[bytes.length - fromEnd] ^= 1;
        return bytes;
    }

    @ParameterizedTest(name = "{0}")
    @MethodSource("brokenManifests")
    void brokenOrForgedManifestIsRefused(String name, byte[] manifest, String message) {
        IOException e = assertThrows(IOException.class,
                () -> ReleaseManifest.readFeed(manifest, KEYS.getPublic()));
        assertEquals(message, e.getMessage());
    }

    @Test
    void carriageReturnInTheSignatureLineFailsAsBase64NotAsSignature() {
        byte[] body = oneEntry("config/a.toml", SHA_A, "1", "").getBytes(StandardCharsets.UTF_8);
        byte[] line = Base64.getEncoder().encode(Releases.signature(KEYS.getPrivate(), body));
        byte[] withReturn = Arrays.copyOf(line, line.length + 1);
        withReturn[line.length] = '\r';

        IOException e = assertThrows(IOException.class, () -> ReleaseManifest.readFeed(
                Releases.join(withReturn, body), KEYS.getPublic()));
        assertTrue(e.getMessage().startsWith("The update signature line is not valid Base64"),
                e.getMessage());
    }

    @Test
    void signatureWithoutPaddingIsAccepted() throws IOException {
        byte[] body = oneEntry("config/a.toml", SHA_A, "1", "").getBytes(StandardCharsets.UTF_8);
        byte[] line = Base64.getEncoder().withoutPadding()
                .encode(Releases.signature(KEYS.getPrivate(), body));
        assertEquals(86, line.length);

        assertEquals(7, ReleaseManifest.readFeed(Releases.join(line, body), KEYS.getPublic())
                .sequence());
    }

    static Stream<Arguments> refusedBodies() {
        String entryA = entry(0, "config/a.toml", SHA_A, "1", "");
        return Stream.of(
                Arguments.of("other pack", "pack=other\nsequence=1\ncount=1\n" + entryA,
                        "This feed is for a different pack."),
                Arguments.of("no pack", "sequence=1\ncount=1\n" + entryA,
                        "This feed is for a different pack."),
                Arguments.of("pack with a trailing space",
                        "pack=" + ReleaseManifest.PACK + " \nsequence=1\ncount=1\n" + entryA,
                        "This feed is for a different pack."),
                Arguments.of("sequence 0", "pack=" + ReleaseManifest.PACK
                        + "\nsequence=0\ncount=1\n" + entryA,
                        "Invalid release number or file count."),
                Arguments.of("count 0", HEAD + "count=0\n" + entryA,
                        "Invalid release number or file count."),
                Arguments.of("count -1", HEAD + "count=-1\n" + entryA,
                        "Invalid release number or file count."),
                Arguments.of("count 20001", HEAD + "count=20001\n" + entryA,
                        "Invalid release number or file count."),
                Arguments.of("count beyond 32 bits", HEAD + "count=2147483648\n" + entryA,
                        "The update manifest gives \"2147483648\" for count, which is not a "
                                + "valid number."),
                Arguments.of("sequence not a number", "pack=" + ReleaseManifest.PACK
                        + "\nsequence=seven\ncount=1\n" + entryA,
                        "The update manifest gives \"seven\" for sequence, which is not a valid "
                                + "number."),
                Arguments.of("no sequence", "pack=" + ReleaseManifest.PACK + "\ncount=1\n" + entryA,
                        "The update manifest gives \"\" for sequence, which is not a valid "
                                + "number."),
                Arguments.of("duplicate path in another case",
                        twoEntries("config/a.toml", "", "CONFIG/A.toml"),
                        "Invalid or duplicate file entry for CONFIG/A.toml"),
                Arguments.of("upper-case digest",
                        oneEntry("config/a.toml", SHA_A.toUpperCase(), "1", ""),
                        "Invalid or duplicate file entry for config/a.toml"),
                Arguments.of("digest of 63 digits",
                        oneEntry("config/a.toml", SHA_A.substring(1), "1", ""),
                        "Invalid or duplicate file entry for config/a.toml"),
                Arguments.of("digest of 65 digits",
                        oneEntry("config/a.toml", SHA_A + "0", "1", ""),
                        "Invalid or duplicate file entry for config/a.toml"),
                Arguments.of("digest with a trailing space",
                        oneEntry("config/a.toml", SHA_A + " ", "1", ""),
                        "Invalid or duplicate file entry for config/a.toml"),
                Arguments.of("size -1", oneEntry("config/a.toml", SHA_A, "-1", ""),
                        "Invalid or duplicate file entry for config/a.toml"),
                Arguments.of("size 536870913", oneEntry("config/a.toml", SHA_A, "536870913", ""),
                        "Invalid or duplicate file entry for config/a.toml"),
                Arguments.of("size with a trailing space",
                        oneEntry("config/a.toml", SHA_A, "1 ", ""),
                        "The update manifest gives \"1 \" for file.0.bytes, which is not a "
                                + "valid number."),
                Arguments.of("missing path of index 3 of 5", HEAD + "count=5\n"
                        + entry(0, "a0", SHA_A, "1", "") + entry(1, "a1", SHA_A, "1", "")
                        + entry(2, "a2", SHA_A, "1", "") + entry(4, "a4", SHA_A, "1", ""),
                        "Unsafe modpack path: "),
                Arguments.of("path with a trailing space",
                        oneEntry("config/a.toml ", SHA_A, "1", ""),
                        "Unsafe modpack path: config/a.toml "),
                Arguments.of("absolute path", oneEntry("/etc/passwd", SHA_A, "1", ""),
                        "Unsafe modpack path: /etc/passwd"),
                Arguments.of("parent segment", oneEntry("config/../../x.txt", SHA_A, "1", ""),
                        "Unsupported modpack path: config/../../x.txt"),
                Arguments.of("the updater folder",
                        oneEntry(".quorlin-fernshade-patch/release", SHA_A, "1", ""),
                        "Unsupported modpack path: .quorlin-fernshade-patch/release"),
                Arguments.of("backslash", oneEntry("config\\\\..\\\\x.txt", SHA_A, "1", ""),
                        "Unsafe modpack path: config\\..\\x.txt"),
                Arguments.of("mod in a sub-folder", oneEntry("mods/sub/a.jar", SHA_A, "1", ""),
                        "The mods folder accepts only named JAR files."),
                Arguments.of("retire on a config file",
                        oneEntry("config/a.toml", SHA_A, "1", "old.jar"),
                        "Only old mod JARs can be retired."),
                Arguments.of("retire on MODS/ in capitals",
                        oneEntry("MODS/New.jar", SHA_A, "1", "old.jar"),
                        "Only old mod JARs can be retired."),
                Arguments.of("retire starting with a comma",
                        oneEntry("mods/new.jar", SHA_A, "1", ",old.jar"),
                        "Unsafe modpack path: mods/"),
                Arguments.of("retire ending with a comma",
                        oneEntry("mods/new.jar", SHA_A, "1", "old.jar,"),
                        "Unsafe modpack path: mods/"),
                Arguments.of("retire with two commas in a row",
                        oneEntry("mods/new.jar", SHA_A, "1", "a.jar,,b.jar"),
                        "Unsafe modpack path: mods/"),
                Arguments.of("retire in a sub-folder",
                        oneEntry("mods/new.jar", SHA_A, "1", "sub/old.jar"),
                        "The mods folder accepts only named JAR files."),
                Arguments.of("retire of a non-JAR", oneEntry("mods/new.jar", SHA_A, "1", "old.zip"),
                        "The mods folder accepts only named JAR files."),
                Arguments.of("retire climbing out",
                        oneEntry("mods/new.jar", SHA_A, "1", "..\\/x.jar"),
                        "Unsupported modpack path: mods/../x.jar"),
                Arguments.of("retire of the entry itself",
                        oneEntry("mods/new.jar", SHA_A, "1", "New.jar"),
                        "A file cannot be installed and retired in the same patch."),
                Arguments.of("retire of what a later entry installs",
                        twoEntries("mods/new.jar", "old.jar", "mods/OLD.jar"),
                        "A file cannot be installed and retired in the same patch."),
                Arguments.of("malformed escape", oneEntry("config/a\\u00zz.toml", SHA_A, "1", ""),
                        "The update manifest holds a malformed \\u escape."));
    }

    @ParameterizedTest(name = "{0}")
    @MethodSource("refusedBodies")
    void bodyBreakingARuleIsRefusedWithItsMessage(String name, String body, String message) {
        IOException e = assertThrows(IOException.class, () -> parse(body));
        assertEquals(message, e.getMessage());
    }

    @Test
    void acceptedBodyKeepsOrderRetireNamesAndIgnoresKeysBeyondTheCount() throws IOException {
        String body = "# comment\n\n" + HEAD + "count=3\n"
                + entry(0, "mods/new.jar", SHA_A, "536870912", "\t old.jar , Other.JAR,old.jar ")
                + entry(1, "config/empty.txt", SHA_B, "+0", "   ")
                + entry(2, "MODS/Second.jar", SHA_B, "5", "")
                + entry(3, "../outside", "nonsense", "-9", "x")
                + "unknown.key=whatever\nsequence=8\n";

        assertEquals(new Feed(8, List.of(
                new FileEntry("mods/new.jar", SHA_A, 536870912,
                        List.of("mods/old.jar", "mods/Other.JAR", "mods/old.jar")),
                new FileEntry("config/empty.txt", SHA_B, 0, List.of()),
                new FileEntry("MODS/Second.jar", SHA_B, 5, List.of()))), parse(body));
    }

    @Test
    void fullReleaseOfTheEntryLimitParses() throws IOException {
        List<FileEntry> entries = new ArrayList<>();
        for (int n = 0; n < ReleaseManifest.ENTRY_LIMIT; n++) {
            entries.add(new FileEntry("config/file " + n + ".txt", SHA_A, n, List.of()));
        }
        String body = Releases.body(1, entries);

        assertEquals(entries, parse(body).entries());
    }

    @Test
    void recordsCompareByValueAndHoldImmutableLists() {
        List<String> retire = new ArrayList<>(List.of("mods/a.jar"));
        FileEntry entry = new FileEntry("mods/b.jar", SHA_A, 1, retire);
        retire.add("mods/c.jar");

        assertEquals(new FileEntry("mods/b.jar", SHA_A, 1, List.of("mods/a.jar")), entry);
        assertNotEquals(new FileEntry("mods/b.jar", SHA_A, 2, List.of("mods/a.jar")), entry);
        assertThrows(UnsupportedOperationException.class, () -> entry.retire().add("x"));
        assertEquals(new Feed(1, List.of(entry)), new Feed(1, new ArrayList<>(List.of(entry))));
    }

    @Test
    void publicKeyDecodesOnlyABase64Ed25519Key() throws Exception {
        KeyPair rsa = KeyPairGenerator.getInstance("RSA").generateKeyPair();

        assertEquals(KEYS.getPublic(),
                ReleaseManifest.publicKey(Releases.publicKeyText(KEYS)));
        assertEquals("The public key of the feed is not an Ed25519 key.",
                assertThrows(IOException.class, () -> ReleaseManifest.publicKey(
                        Base64.getEncoder().encodeToString(rsa.getPublic().getEncoded())))
                        .getMessage());
        assertEquals("The public key of the feed is not an Ed25519 key.",
                assertThrows(IOException.class, () -> ReleaseManifest.publicKey("")).getMessage());
        assertTrue(assertThrows(IOException.class, () -> ReleaseManifest.publicKey("not*base64"))
                .getMessage().startsWith("The public key of the feed is not valid Base64"));
    }

    @Test
    void manifestCheckedWithANonEd25519KeyFailsWithASentence() throws Exception {
        KeyPair rsa = KeyPairGenerator.getInstance("RSA").generateKeyPair();
        byte[] manifest = Releases.manifest(KEYS.getPrivate(),
                oneEntry("config/a.toml", SHA_A, "1", ""));

        assertEquals("The update key is not an Ed25519 public key.", assertThrows(
                IOException.class, () -> ReleaseManifest.readFeed(manifest, rsa.getPublic()))
                .getMessage());
    }
}
