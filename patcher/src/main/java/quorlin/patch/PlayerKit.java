package quorlin.patch;

import java.io.IOException;
import java.net.URI;
import java.nio.file.Path;
import java.security.PublicKey;
import java.util.Map;

/**
 * The player kit's feed.properties as the file holds it: the address of the release's manifest
 * and the maker's public key in Base64, each null when the file lacks it. {@link #address} and
 * {@link #key} check and decode them, a missing value failing as "" does; the player's update
 * calls them only once it has told that it reads the manifest.
 */
record PlayerKit(String url, String publicKey) {
    static final String FILE = "feed.properties";
    private static final String URL = "url";
    private static final String PUBLIC_KEY = "publicKey";

    /** Reads a kit file's two values; other keys are ignored. */
    static PlayerKit read(Path file) throws IOException {
        Map<String, String> values = SettingsFiles.loadProperties(file);
        return new PlayerKit(values.get(URL), values.get(PUBLIC_KEY));
    }

    /** Replaces a kit file with the release's address and the maker's encoded public key. */
    static void write(Path file, URI url, byte[] publicKey) throws IOException {
        SafeFiles.atomicWriteShared(file, SettingsFiles.propertyBytes(
                Map.of(URL, url.toString(), PUBLIC_KEY, Digests.encode(publicKey))));
    }

    /** The manifest's address, checked with {@code feedUrl}. */
    URI address() throws IOException {
        return FeedAddress.feedUrl(url == null ? "" : url);
    }

    /** The maker's Ed25519 key, decoded from its Base64 X.509 form. */
    PublicKey key() throws IOException {
        return ReleaseManifest.publicKey(publicKey == null ? "" : publicKey);
    }
}
