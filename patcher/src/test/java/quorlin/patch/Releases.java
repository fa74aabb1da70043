package quorlin.patch;

import java.io.IOException;
import java.net.URI;
import java.nio.charset.StandardCharsets;
import java.nio.file.Files;
import java.nio.file.Path;
import java.security.GeneralSecurityException;
import java.security.KeyPair;
import java.security.KeyPairGenerator;
import java.security.MessageDigest;
import java.security.PrivateKey;
import java.security.Signature;
import java.util.Base64;
import java.util.HexFormat;
import java.util.List;
import java.util.Map;

/**
 * Builds real signed releases for tests: Ed25519 keys, manifest bodies written the way a maker
 * would, signatures over them, and web folders laid out as the update host serves them
 * (manifest.patch with files/{sha}.bin beside it).
 */
final class Releases {
    private Releases() {
    }

    static KeyPair keys() {
        try {
            return KeyPairGenerator.getInstance("Ed25519").generateKeyPair();
        } catch (GeneralSecurityException e) {
            throw new IllegalStateException(e);
        }
    }

    static String sha(byte[] content) {
        try {
            return HexFormat.of().formatHex(MessageDigest.getInstance("SHA-256").digest(content));
        } catch (GeneralSecurityException e) {
            throw new IllegalStateException(e);
        }
    }

    /** The entry for a file of this content, retiring these paths ("mods/old.jar"). */
    static FileEntry entry(String path, byte[] content, String... retire) {
        return new FileEntry(path, sha(content), content.length, List.of(retire));
    }

    /** A body with every key of every entry, retire names joined by "," without "mods/". */
    static String body(long sequence, List<FileEntry> entries) {
        StringBuilder text = new StringBuilder("#release\npack=" + ReleaseManifest.PACK
                + "\nsequence=" + sequence + "\ncount=" + entries.size() + "\n");
        for (int n = 0; n < entries.size(); n++) {
            FileEntry entry = entries.get(n);
            List<String> names = entry.retire().stream()
                    .map(path -> path.substring("mods/".length())).toList();
            text.append("file.").append(n).append(".path=").append(escape(entry.path()))
                    .append("\nfile.").append(n).append(".sha=").append(entry.sha())
                    .append("\nfile.").append(n).append(".bytes=").append(entry.bytes())
                    .append("\nfile.").append(n).append(".retire=")
                    .append(escape(String.join(",", names))).append('\n');
        }
        return text.toString();
    }

    /** Properties escapes for a value: backslash, the separators and anything beyond ASCII. */
    static String escape(String value) {
        StringBuilder out = new StringBuilder();
        for (char c : value.toCharArray()) {
            if (c == '\\' || c == '=' || c == ':' || c == '#' || c == '!') {
                out.append('\\').append(c);
            } else if (c < 0x20 || c > 0x7E) {
                out.append(String.format("\\u%04x", (int) c));
            } else {
                out.append(c);
            }
        }
        return out.toString();
    }

    static byte[] signature(PrivateKey key, byte[] body) {
        try {
            Signature signer = Signature.getInstance("Ed25519");
            signer.initSign(key);
            signer.update(body);
            return signer.sign();
        } catch (GeneralSecurityException e) {
            throw new IllegalStateException(e);
        }
    }

    /** The signature line, one line feed, then the body. */
    static byte[] manifest(PrivateKey key, byte[] body) {
        return join(Base64.getEncoder().encode(signature(key, body)), body);
    }

    static byte[] manifest(PrivateKey key, String body) {
        return manifest(key, body.getBytes(StandardCharsets.ISO_8859_1));
    }

    static byte[] join(byte[] line, byte[] body) {
        byte[] manifest = new byte[line.length + 1 + body.length];
        System.arraycopy(line, 0, manifest, 0, line.length);
        manifest[line.length] = '\n';
        System.arraycopy(body, 0, manifest, line.length + 1, body.length);
        return manifest;
    }

    /** The mod of {@link #sodiumRelease}: sodium 0.5.8, in place of sodium-0.5.7.jar. */
    static final byte[] SODIUM = "sodium 0.5.8 classes".getBytes(StandardCharsets.UTF_8);
    /** The options file of {@link #sodiumRelease}, installed as "config/options = \u00fc.txt". */
    static final byte[] OPTIONS = "fov:90\nrenderDistance:12\n".getBytes(StandardCharsets.UTF_8);

    /**
     * A small release as a player meets it, in the server's folder "pack #1": "mods/sodium
     * 0.5.8.jar" retiring "mods/sodium-0.5.7.jar", and an options file with a non-ASCII name.
     * Gives the manifest's address.
     */
    static URI sodiumRelease(TlsServer server, KeyPair keys, long sequence) throws IOException {
        sodiumRelease(Files.createDirectories(server.root().resolve("pack #1")), keys, sequence);
        return server.url("/pack #1/manifest.patch");
    }

    /** The same release, served from a pack folder the caller chose. */
    static void sodiumRelease(Path pack, KeyPair keys, long sequence) throws IOException {
        object(pack, SODIUM);
        object(pack, OPTIONS);
        Files.write(pack.resolve("manifest.patch"), manifest(keys.getPrivate(), body(sequence,
                List.of(entry("mods/sodium 0.5.8.jar", SODIUM, "mods/sodium-0.5.7.jar"),
                        entry("config/options = \u00fc.txt", OPTIONS)))));
    }

    /** Writes one content object into web/files, named by its digest. */
    static void object(Path web, byte[] content) throws IOException {
        Files.createDirectories(web.resolve("files"));
        Files.write(web.resolve("files").resolve(sha(content) + ".bin"), content);
    }

    /** Writes the player kit's feed.properties into the folder: the manifest's address and key. */
    static void feed(Path kit, URI manifest, KeyPair keys) throws IOException {
        SettingsFiles.saveProperties(kit.resolve("feed.properties"), Map.of(
                "url", manifest.toString(), "publicKey", publicKeyText(keys)));
    }

    /** The public key as feed.properties holds it. */
    static String publicKeyText(KeyPair keys) {
        return Base64.getEncoder().encodeToString(keys.getPublic().getEncoded());
    }
}
