package quorlin.patch;

import static org.junit.jupiter.api.Assertions.assertArrayEquals;
import static org.junit.jupiter.api.Assertions.assertEquals;
import static org.junit.jupiter.api.Assertions.assertFalse;
import static org.junit.jupiter.api.Assertions.assertNotEquals;
import static org.junit.jupiter.api.Assertions.assertThrows;
import static org.junit.jupiter.api.Assertions.assertTrue;
import static org.junit.jupiter.api.Assertions.fail;

import java.io.IOException;
import java.nio.charset.StandardCharsets;
import java.nio.file.Files;
import java.nio.file.LinkOption;
import java.nio.file.Path;
import java.security.GeneralSecurityException;
import java.security.KeyPair;
import java.security.KeyPairGenerator;
import java.security.SecureRandom;
import java.security.spec.NamedParameterSpec;
import java.util.Arrays;
import java.util.Base64;
import java.util.List;
import java.util.Map;
import java.util.Random;
import java.util.TreeMap;
import java.util.stream.Stream;
import org.junit.jupiter.api.AfterAll;
import org.junit.jupiter.api.Test;
import org.junit.jupiter.api.io.TempDir;

/**
 * A seeded mutation fuzzer for everything that reads text from a maker, a host or a player:
 * property files, the update host's replies, the signed manifest (signature checked for real),
 * its raw splitter, the path rules, the Fabric id scanner and the patch list. Each input is a
 * seed mutated a few times (bit flips, tokens that matter to the format, cuts, copies); every
 * run of a seed is the same.
 *
 * <p>What must hold for every input: it is accepted, or refused with an IOException carrying a
 * message, never an unchecked exception; no input takes long (the slowest is reported); the
 * readers of files leave their folder as it was; an accepted path maps inside the profile and is
 * never protected.
 *
 * <p>QUORLIN_FUZZ_ITERATIONS=n sets the inputs per target (QUORLIN_LONG_RUN=1 means 200,000),
 * QUORLIN_FUZZ_SEED=s the seed; a failure names both and the input, to run it again.
 */
class ParserFuzzTest {
    private static final byte[][] TOKENS = Stream.of("\n", "\r\n", "\r", "=", ":", " ", "\t",
            "\\", "\\u", "\\u00", "\\uZZZZ", "#", "!", "/", "..", ".", "../", "mods/", ".jar",
            "file.0.", "file.1.", "path=", "sha=", "bytes=", "retire=", "count=", "sequence=",
            "pack=", ReleaseManifest.PACK, "9223372036854775807", "-1", "0", "20001", "99999999999",
            "CON", "nul.txt", "COM1 ", "\u00a0", "saves/", "config/", ".quorlin-fernshade-patch",
            "\"", "{", "}", "[", "]", "\"id\"", ":", ",", "\u00fc", "\ud83d\ude00", "\u0000",
            "|", "# mod-key ", PatchList.BEGIN, PatchList.END, "a".repeat(300), "%", "C:",
            "~", "*", "?", "HTTP/1.1 ", "HTTP/1.0 200", "103 ", "Content-Length: ", ",",
            "Transfer-Encoding: ", "chunked", "gzip", ";", "\r\n\r\n", "ffffffffffffff")
            .map(token -> token.getBytes(StandardCharsets.UTF_8))
            .toArray(byte[][]::new);

    private static final long SEED = Long.parseLong(
            System.getenv().getOrDefault("QUORLIN_FUZZ_SEED", "20251216"));
    private static final int ITERATIONS = Integer.parseInt(System.getenv().getOrDefault(
            "QUORLIN_FUZZ_ITERATIONS", TestSupport.longRun() ? "200000" : "3000"));
    private static final Map<String, String> REPORT = new TreeMap<>();

    @TempDir
    static Path scratch;
    // From the seed, so that the signed inputs of a run are the same every time.
    static KeyPair keys = seededKeys(SEED);

    static KeyPair seededKeys(long seed) {
        try {
            SecureRandom random = SecureRandom.getInstance("SHA1PRNG");
            random.setSeed(seed);  // before any use, so that it gives only this seed's bytes
            KeyPairGenerator generator = KeyPairGenerator.getInstance("Ed25519");
            generator.initialize(NamedParameterSpec.ED25519, random);
            return generator.generateKeyPair();
        } catch (GeneralSecurityException e) {
            throw new IllegalStateException(e);
        }
    }

    /** One target: it runs an input and throws what the input provokes. */
    interface Target {
        void run(byte[] input) throws Exception;
    }

    @AfterAll
    static void report() {
        REPORT.forEach((target, line) -> System.out.println("fuzz " + target + ": " + line));
    }

    /**
     * Runs the target on ITERATIONS mutated seeds. An IOException with a message is a refusal;
     * anything else fails the test with what is needed to replay the input.
     */
    static void fuzz(String name, List<byte[]> seeds, Target target) {
        fuzz(name, ITERATIONS, seeds, target);
    }

    static void fuzz(String name, int iterations, List<byte[]> seeds, Target target) {
        long began = System.nanoTime();
        Random random = new Random(SEED ^ name.hashCode());
        long slowest = 0;
        int refused = 0;
        for (int i = 0; i < iterations; i++) {
            byte[] input = mutate(random, seeds.get(random.nextInt(seeds.size())));
            long start = System.nanoTime();
            try {
                target.run(input);
            } catch (IOException e) {
                if (e.getMessage() == null || Text.isBlank(e.getMessage())) {
                    fail(replay(name, i, input) + " was refused without a message", e);
                }
                refused++;
            } catch (Exception | AssertionError | StackOverflowError e) {
                fail(replay(name, i, input) + " failed: " + e, e);
            }
            // The first inputs also pay for loading and compiling the code.
            long took = System.nanoTime() - start;
            if (i >= 100) {
                slowest = Math.max(slowest, took);
            }
        }
        REPORT.put(name, String.format(
                "%,d inputs, %,d refused, slowest %.2f ms, %.1f s in all (seed %d)", iterations,
                refused, slowest / 1e6, (System.nanoTime() - began) / 1e9, SEED));
        // Generous, so that a loaded machine cannot fail it; the report gives the real figure.
        assertTrue(slowest < 2_000_000_000L, name + ": an input took " + slowest / 1e6 + " ms");
    }

    private static String replay(String name, int iteration, byte[] input) {
        return name + " input " + iteration + " of seed " + SEED + " (Base64 "
                + Base64.getEncoder().encodeToString(input) + ")";
    }

    /** One to eight mutations of a copy of the seed. */
    static byte[] mutate(Random random, byte[] seed) {
        byte[] bytes = seed.clone();
        int count = 1 + random.nextInt(8);
        for (int m = 0; m < count; m++) {
            int at = bytes.length == 0 ? 0 : random.nextInt(bytes.length + 1);
            switch (random.nextInt(6)) {
                case 0 -> {
                    if (at < bytes.length) {
                        bytes[at] ^= (byte) (1 << random.nextInt(8));
                    }
                }
                case 1 -> bytes = splice(bytes, at, at, TOKENS[random.nextInt(TOKENS.length)]);
                case 2 -> {
                    int end = Math.min(bytes.length, at + 1 + random.nextInt(16));
                    bytes = splice(bytes, at, end, TOKENS[random.nextInt(TOKENS.length)]);
                }
                case 3 -> {
                    int end = Math.min(bytes.length, at + random.nextInt(32));
                    bytes = splice(bytes, at, end, new byte[0]);
                }
                case 4 -> {
                    int end = Math.min(bytes.length, at + random.nextInt(64));
                    bytes = splice(bytes, at, at, Arrays.copyOfRange(bytes, at, end));
                }
                default -> {
                    byte[] noise = new byte[1 + random.nextInt(4)];
                    random.nextBytes(noise);
                    bytes = splice(bytes, at, at, noise);
                }
            }
        }
        return bytes;
    }

    private static byte[] splice(byte[] bytes, int from, int to, byte[] insert) {
        byte[] out = new byte[bytes.length - (to - from) + insert.length];
        System.arraycopy(bytes, 0, out, 0, from);
        System.arraycopy(insert, 0, out, from, insert.length);
        System.arraycopy(bytes, to, out, from + insert.length, bytes.length - to);
        return out;
    }

    static byte[] utf8(String text) {
        return text.getBytes(StandardCharsets.UTF_8);
    }

    /** Replies as an update host sends them: interim, chunked, of a stated length, to the close. */
    static List<byte[]> hostReplies() {
        return List.of(
                utf8("HTTP/1.1 200 OK\r\nContent-Length: 6, 6\r\nX-Note: a\r\n b\r\n\r\nsigned"),
                utf8("HTTP/1.1 103 Early Hints\r\nLink: </a>; rel=preload\r\n\r\nHTTP/1.1 200 OK"
                        + "\r\nTransfer-Encoding: gzip, chunked\r\n\r\n5;x=y\r\nsigne\r\n"
                        + "1\r\nd\r\n0\r\nT: z\r\n\r\n"),
                utf8("HTTP/1.0 200\nServer: old\n\nsigned manifest"),
                utf8("HTTP/1.1 404 Not Found\r\nContent-Length: 3\r\n\r\nno!"));
    }

    static List<byte[]> manifestBodies() {
        byte[] jar = utf8("jar");
        byte[] toml = utf8("toml");
        return List.of(
                utf8(Releases.body(3, List.of(Releases.entry("mods/new.jar", jar, "mods/old.jar"),
                        Releases.entry("config/a b #1.toml", toml)))),
                utf8(Releases.body(1, List.of(Releases.entry("kubejs/\u00fc%.js", toml)))),
                utf8("#release\npack=" + ReleaseManifest.PACK + "\nsequence=7\ncount=1\n"
                        + "file.0.path=mods/x.jar\nfile.0.sha=" + "0".repeat(64)
                        + "\nfile.0.bytes=0\n"));
    }

    // ---- the targets ---------------------------------------------------------------------

    @Test
    void propertiesReaderRefusesWithAMessageAndWritesNothing() throws IOException {
        Path folder = Files.createDirectories(scratch.resolve("settings"));
        Path file = folder.resolve("feed.properties");
        fuzz("loadProperties", List.of(
                SettingsFiles.propertyBytes(Map.of("url", "https://example.org/manifest.patch",
                        "publicKey", Releases.publicKeyText(keys))),
                utf8("a=b\\\n  continued\nkey\\ with\\ space:\\u00fc\n! note\n")), input -> {
                    Files.write(file, input);
                    SettingsFiles.loadProperties(file);
                    assertArrayEquals(input, Files.readAllBytes(file));
                    try (Stream<Path> entries = Files.list(folder)) {
                        assertEquals(List.of(file), entries.toList());
                    }
                });
    }

    /**
     * The reply reader reads network bytes before any signature check: whatever arrives, it
     * gives a status, a body no longer than what arrived, or a refusal with a sentence.
     */
    @Test
    void replyReaderFramesOrRefusesWithAMessage() {
        fuzz("HttpReply", hostReplies(), input -> {
            try (HttpReply reply = new HttpReply(new java.io.ByteArrayInputStream(input),
                    () -> { }, "/pack/manifest.patch")) {
                int code = reply.readHead();
                assertTrue(code >= -1 && code <= 999, Integer.toString(code));
                if (code == 200) {
                    reply.openBody();
                    assertTrue(reply.readNBytes(input.length + 1).length < input.length);
                }
            }
        });
    }

    @Test
    void manifestBodyParserAcceptsOnlyReleasesWithinTheRules() {
        fuzz("parseFeed", manifestBodies(),
                input -> checkAccepted(ReleaseManifest.parseFeed(input)));
    }

    @Test
    void resignedManifestIsVerifiedThenParsed() {
        fuzz("readFeed re-signed", manifestBodies(), input -> checkAccepted(
                ReleaseManifest.readFeed(Releases.manifest(keys.getPrivate(), input),
                        keys.getPublic())));
    }

    @Test
    void alteredSignedManifestIsNeverAccepted() {
        List<byte[]> signed = manifestBodies().stream()
                .map(body -> Releases.manifest(keys.getPrivate(), body)).toList();
        fuzz("readFeed altered", signed, input -> assertSignedOriginal(signed,
                input, ReleaseManifest.readFeed(input, keys.getPublic())));
    }

    /**
     * An accepted manifest must be one of the originals: the same body and the same signature.
     * Its signature line may spell that signature differently, as the line is read by plain
     * Base64 decoding, which ignores the unused low bits of the last character before "=".
     */
    static void assertSignedOriginal(List<byte[]> signed, byte[] input, Feed feed) {
        assertTrue(signed.stream().anyMatch(original -> Arrays.equals(body(original), body(input))
                && Arrays.equals(signature(original), signature(input))),
                "an altered manifest passed: " + feed);
    }

    private static byte[] body(byte[] manifest) {
        int line = 0;
        while (manifest[line] != '\n') {
            line++;
        }
        return Arrays.copyOfRange(manifest, line + 1, manifest.length);
    }

    private static byte[] signature(byte[] manifest) {
        return Base64.getDecoder().decode(
                Arrays.copyOf(manifest, manifest.length - body(manifest).length - 1));
    }

    @Test
    void signatureLineWithItsUnusedBitsSetNamesTheSameSignatureAndStillGuardsTheBody()
            throws IOException {
        // Found by a long run: "...A7==" in place of "...A4==" decodes to the same 64 bytes.
        byte[] body = manifestBodies().get(2);
        byte[] original = Releases.manifest(keys.getPrivate(), body);
        byte[] respelt = original.clone();
        int last = 85;  // the 86th character, followed by "==" and the line feed
        assertEquals('=', respelt[last + 1]);
        String alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
        respelt[last] = (byte) alphabet.charAt(alphabet.indexOf(respelt[last]) | 3);
        assertFalse(Arrays.equals(original, respelt));
        assertSignedOriginal(List.of(original), respelt,
                ReleaseManifest.readFeed(respelt, keys.getPublic()));
        byte[] changed = respelt.clone();
        changed[changed.length - 2] = '1';  // file.0.bytes=1
        IOException refused = assertThrows(IOException.class,
                () -> ReleaseManifest.readFeed(changed, keys.getPublic()));
        assertEquals("The update signature did not match. No files changed.",
                refused.getMessage());
    }

    /** A release that passed: every path within the rules, never protected, never twice. */
    private static void checkAccepted(Feed feed) throws IOException {
        assertTrue(feed.sequence() >= 1);
        assertFalse(feed.entries().isEmpty());
        for (FileEntry entry : feed.entries()) {
            assertEquals(entry.path(), PatchPaths.checkedPath(entry.path()));
            assertFalse(ProtectedPaths.isProtected(entry.path()), entry.path());
            for (String old : entry.retire()) {
                assertEquals(old, PatchPaths.checkedPath(old));
                assertTrue(old.startsWith("mods/"), old);
            }
        }
    }

    @Test
    void acceptedPathsStayInsideTheProfileAndAreNeverProtected() throws IOException {
        Path profile = Files.createDirectories(scratch.resolve("profile").resolve("mods"))
                .getParent().toRealPath();
        Path outside = Files.createDirectories(scratch.resolve("outside"));
        Files.createDirectories(profile.resolve("config/deep"));
        Files.writeString(profile.resolve("config/a.toml"), "a");
        Files.createSymbolicLink(profile.resolve("config/link"), outside);
        Files.createSymbolicLink(profile.resolve("escape"), outside);
        Files.createSymbolicLink(profile.resolve("mods/linked.jar"),
                Files.writeString(outside.resolve("x.jar"), "x"));
        fuzz("path rules", Stream.of("mods/a b.jar", "config/deep/x.toml", "config/link/x",
                "escape/x.txt", "mods/linked.jar", "resourcepacks/p%.zip", "saves/w/datapacks/d",
                "config/a.toml/x", "kubejs/\u00fc.js").map(ParserFuzzTest::utf8).toList(),
                input -> {
                    String path = new String(input, StandardCharsets.UTF_8);
                    PatchPaths.checkedPath(path);
                    assertFalse(ProtectedPaths.isProtected(path), path);
                    assertFalse(Arrays.asList(path.split("/", -1)).contains(".."), path);
                    Path target = PatchPaths.safeTarget(profile, path);
                    assertTrue(target.normalize().startsWith(profile), path);
                    Path existing = target;
                    while (!Files.exists(existing, LinkOption.NOFOLLOW_LINKS)) {
                        existing = existing.getParent();
                    }
                    assertTrue(existing.toRealPath().startsWith(profile), path);
                });
        PatchPaths.checkedScopePath("config");
    }

    @Test
    void fabricIdScannerNeverFailsAndFindsOnlyText() {
        fuzz("fabricId", Stream.of(
                "{\n  \"schemaVersion\": 1,\n  \"id\": \"my_mod\",\n  \"version\": \"1\"\n}",
                "{\"depends\": {\"id\": \"x\"}, \"id\" : \"real-id\", \"n\": \"a\\\"b\"}",
                "[{\"id\": \"in-array\"}]").map(ParserFuzzTest::utf8).toList(), input -> {
                    String text = new String(input, StandardCharsets.UTF_8);
                    String id = FabricMetadata.fabricId(text);
                    assertTrue(id == null || text.contains(id), id);
                });
    }

    @Test
    void patchListReaderRefusesWithAMessageAndKeepsTheRefusedList() throws IOException {
        Path home = Files.createDirectories(scratch.resolve("kit #1"));
        Path instance = Files.createDirectories(scratch.resolve("instance %").resolve("mods"))
                .getParent();
        MakerFixture.mod(instance, "mods/alpha.jar", "alpha");
        MakerFixture.mod(instance, "mods/beta 2.jar", null);
        MakerFixture.write(instance, "config/alpha.toml", "x=1");
        PatchList.build(home, instance);
        Path list = home.resolve("patch-list.txt");
        byte[] generated = Files.readAllBytes(list);
        byte[] handwritten = utf8("# my notes\nextras/readme.txt | config/readme.txt\n\n"
                + new String(generated, StandardCharsets.UTF_8)
                        .replace("alpha.jar", "alpha-0.9.jar | mods/alpha.jar | old,older.jar"));
        // Each input is a whole scan of the instance, so fewer of them.
        fuzz("patch list", Math.max(1, ITERATIONS / 3), List.of(generated, handwritten),
                input -> {
            Files.write(list, input);
            try {
                PatchList.build(home, instance);
            } catch (IOException refused) {
                assertArrayEquals(input, Files.readAllBytes(list), "a refused list was rewritten");
                throw refused;
            }
            assertNotEquals(0, Files.size(list));
        });
    }
}
