package quorlin.patch;

import java.io.ByteArrayInputStream;
import java.io.IOException;
import java.nio.charset.StandardCharsets;
import java.security.GeneralSecurityException;
import java.security.InvalidKeyException;
import java.security.KeyFactory;
import java.security.PrivateKey;
import java.security.PublicKey;
import java.security.Signature;
import java.security.SignatureException;
import java.security.spec.X509EncodedKeySpec;
import java.util.ArrayList;
import java.util.HashSet;
import java.util.List;
import java.util.Map;
import java.util.Properties;
import java.util.Set;
import java.util.TreeMap;

/**
 * The signed release manifest: a Base64 Ed25519 signature line, one line feed, then the signed
 * body, a properties text listing the release's files. Nothing in the body is read before the
 * signature has been verified over the exact bytes received.
 */
final class ReleaseManifest {
    /** The pack identifier that every manifest carries. */
    static final String PACK = "quorlin-fernshade-echoes";
    /** The largest file that a release may carry (512 MiB). */
    static final long FILE_LIMIT = 536_870_912L;
    /** The largest signed manifest (8 MiB). */
    static final int MANIFEST_LIMIT = 8_388_608;
    /** Why a manifest beyond {@link #MANIFEST_LIMIT} is refused, signing or downloading it. */
    static final String TOO_LARGE = "The update manifest is too large.";
    /** The most files that one release may list. */
    static final int ENTRY_LIMIT = 20_000;
    /** The signature algorithm of every manifest and of the maker's key pair. */
    static final String ALGORITHM = "Ed25519";
    /** Most bytes of the signature line before its line feed. */
    static final int SIGNATURE_LINE_LIMIT = 200;
    static final String INVALID = "The update manifest is invalid.";
    static final String BAD_SIGNATURE = "The update signature did not match. No files changed.";

    /** The keys of one file in a body: path, sha, bytes and retire. */
    /** How a content object is named in files/ beside the manifest: its digest, then this. */
    private static final String OBJECT_SUFFIX = ".bin";

    private static final int KEYS_PER_ENTRY = 4;
    /** Ends the signature line. */
    private static final char LINE_END = '\n';

    private ReleaseManifest() {
    }

    /** One file of a new release, its retire text as the maker typed it: it is signed so. */
    record ListedFile(String path, String sha, long bytes, String retire) {
    }

    /**
     * The body of a new release in the form parseFeed reads: the pack, the release number, the
     * count and each file's keys, as a properties text sorted by key.
     */
    static byte[] body(long sequence, List<ListedFile> files) {
        Map<String, String> values = new TreeMap<>();
        values.put("pack", PACK);
        values.put("sequence", Long.toString(sequence));
        for (int n = 0; n < files.size(); n++) {
            ListedFile file = files.get(n);
            String prefix = prefix(n);
            values.put(prefix + "path", file.path());
            values.put(prefix + "sha", file.sha());
            values.put(prefix + "bytes", Long.toString(file.bytes()));
            values.put(prefix + "retire", file.retire());
        }
        values.put("count", Integer.toString(files.size()));
        return SettingsFiles.propertyBytes(values);
    }

    /**
     * Signs a body into a manifest as readFeed reads it: the Base64 signature over the body's
     * exact bytes, a line feed, then the body. A key that cannot sign fails as a
     * GeneralSecurityException, for the caller to name its key file.
     */
    static byte[] sign(byte[] body, PrivateKey key) throws GeneralSecurityException, IOException {
        Signature signer = Signature.getInstance(ALGORITHM);
        signer.initSign(key);
        signer.update(body);
        byte[] line = (Digests.encode(signer.sign()) + LINE_END)
                .getBytes(StandardCharsets.US_ASCII);
        byte[] manifest = new byte[line.length + body.length];
        System.arraycopy(line, 0, manifest, 0, line.length);
        System.arraycopy(body, 0, manifest, line.length, body.length);
        if (manifest.length > MANIFEST_LIMIT) {
            throw new IOException(TOO_LARGE);
        }
        return manifest;
    }

    /** The name of the content object that holds the content of this digest. */
    static String objectName(String sha) {
        return sha + OBJECT_SUFFIX;
    }

    /** The digest a content object's name stands for, or null for any other name. */
    static String objectSha(String name) {
        if (!name.endsWith(OBJECT_SUFFIX)) {
            return null;
        }
        String sha = name.substring(0, name.length() - OBJECT_SUFFIX.length());
        return Digests.isSha(sha) ? sha : null;
    }

    /**
     * Verifies the manifest's signature over its body with the maker's key, then parses the
     * body. Used on every downloaded manifest and by the publisher on what it has signed.
     */
    static Feed readFeed(byte[] manifest, PublicKey key) throws IOException {
        int lineFeed = -1;
        for (int i = 0; i < manifest.length && i <= SIGNATURE_LINE_LIMIT; i++) {
            if (manifest[i] == LINE_END) {
                lineFeed = i;
                break;
            }
        }
        if (lineFeed < 0) {
            throw new IOException(INVALID);
        }
        String line = new String(manifest, 0, lineFeed, StandardCharsets.US_ASCII);
        byte[] signature = base64(line, "update signature line");
        byte[] body = new byte[manifest.length - lineFeed - 1];
        System.arraycopy(manifest, lineFeed + 1, body, 0, body.length);
        if (!verifies(signature, body, key)) {
            throw new IOException(BAD_SIGNATURE);
        }
        return parseFeed(body);
    }

    private static boolean verifies(byte[] signature, byte[] body, PublicKey key)
            throws IOException {
        Signature verifier;
        try {
            verifier = Signature.getInstance(ALGORITHM);
            verifier.initVerify(key);
            verifier.update(body);
        } catch (InvalidKeyException e) {
            throw new IOException("The update key is not an Ed25519 public key.", e);
        } catch (GeneralSecurityException e) {
            throw new IOException("Ed25519 is not available in this Java runtime.", e);
        }
        try {
            return verifier.verify(signature);
        } catch (SignatureException | RuntimeException unusable) {
            // A signature the platform cannot even decode (wrong length, non-canonical) is as
            // untrusted as one that fails the check.
            return false;
        }
    }

    /**
     * Parses a manifest body into a release, checking every limit, path and retire rule; stops
     * at the first broken rule. The publisher runs it on each new body before signing it.
     */
    static Feed parseFeed(byte[] body) throws IOException {
        Properties values = new Properties(lineCount(body));
        try {
            values.load(new ByteArrayInputStream(body));
        } catch (IllegalArgumentException e) {
            throw new IOException("The update manifest holds a malformed \\u escape.", e);
        }
        if (!PACK.equals(values.getProperty("pack"))) {
            throw new IOException("This feed is for a different pack.");
        }
        long sequence = number(values, "sequence");
        long count = number(values, "count");
        if (count != (int) count) {
            throw numberError("count", values.getProperty("count"), null);
        }
        if (sequence < 1 || count < 1 || count > ENTRY_LIMIT) {
            throw new IOException("Invalid release number or file count.");
        }
        List<FileEntry> entries = new ArrayList<>((int) count);
        Set<String> seen = new HashSet<>((int) count * 2);
        List<String> retired = new ArrayList<>();
        for (int n = 0; n < count; n++) {
            String prefix = prefix(n);
            String path = PatchPaths.checkedPath(values.getProperty(prefix + "path", ""));
            String sha = values.getProperty(prefix + "sha", "");
            long bytes = number(values, prefix + "bytes");
            if (!seen.add(Text.fold(path)) || !Digests.isSha(sha)
                    || bytes < 0 || bytes > FILE_LIMIT) {
                throw new IOException("Invalid or duplicate file entry for " + path);
            }
            List<String> retire = retireList(path, values.getProperty(prefix + "retire", ""));
            retired.addAll(retire);
            entries.add(new FileEntry(path, sha, bytes, retire));
        }
        // Checked after all entries, so a file that a later entry installs is caught too.
        for (String path : retired) {
            if (seen.contains(Text.fold(path))) {
                throw new IOException(
                        "A file cannot be installed and retired in the same patch.");
            }
        }
        return new Feed(sequence, entries);
    }

    /**
     * The lines of a body, at least one: no more keys than that, so the table that holds them
     * is made once at its size rather than grown key by key over thousands of entries. Capped
     * at what the most entries a release may list need, whatever the body holds.
     */
    private static int lineCount(byte[] body) {
        int lines = 1;
        for (byte b : body) {
            if (b == '\n') {
                lines++;
            }
        }
        return Math.min(lines, KEYS_PER_ENTRY * ENTRY_LIMIT + 8);
    }

    /** The key prefix of the n-th file of a body. */
    private static String prefix(int n) {
        return "file." + n + ".";
    }

    private static List<String> retireList(String path, String value) throws IOException {
        if (Text.trim(value).isEmpty()) {
            return List.of();
        }
        if (!path.startsWith("mods/")) {
            throw new IOException("Only old mod JARs can be retired.");
        }
        List<String> retire = new ArrayList<>();
        for (String name : value.split(",", -1)) {
            retire.add(PatchPaths.checkedPath("mods/" + Text.trim(name)));
        }
        return retire;
    }

    /** An optionally signed 64-bit decimal; a missing key reads as the empty text. */
    private static long number(Properties values, String key) throws IOException {
        String text = values.getProperty(key, "");
        try {
            return Long.parseLong(text);
        } catch (NumberFormatException e) {
            throw numberError(key, text, e);
        }
    }

    private static IOException numberError(String key, String text, Exception cause) {
        return new IOException("The update manifest gives \"" + text + "\" for " + key
                + ", which is not a valid number.", cause);
    }

    /**
     * Decodes a public key as feed.properties stores it: Base64 of the X.509
     * SubjectPublicKeyInfo of an Ed25519 key.
     */
    static PublicKey publicKey(String text) throws IOException {
        return publicKey(base64(text, "public key of the feed"),
                "The public key of the feed is not an Ed25519 key.");
    }

    /** Decodes Base64 text; a failure names what the text is and where it breaks. */
    private static byte[] base64(String text, String what) throws IOException {
        try {
            return Digests.decode(text);
        } catch (IllegalArgumentException e) {
            throw new IOException(
                    "The " + what + " is not valid Base64 (" + e.getMessage() + ").", e);
        }
    }

    /**
     * Decodes the X.509 SubjectPublicKeyInfo of an Ed25519 key; anything else fails with the
     * given sentence, which names where the key came from.
     */
    static PublicKey publicKey(byte[] encoded, String notAKey) throws IOException {
        try {
            return KeyFactory.getInstance(ALGORITHM)
                    .generatePublic(new X509EncodedKeySpec(encoded));
        } catch (GeneralSecurityException | RuntimeException e) {
            throw new IOException(notAKey, e);
        }
    }
}
