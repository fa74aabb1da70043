package quorlin.patch;

import java.io.IOException;
import java.io.PrintStream;
import java.nio.charset.StandardCharsets;
import java.nio.file.Files;
import java.nio.file.LinkOption;
import java.nio.file.Path;
import java.security.GeneralSecurityException;
import java.security.KeyFactory;
import java.security.KeyPair;
import java.security.KeyPairGenerator;
import java.security.PrivateKey;
import java.security.PublicKey;
import java.security.SecureRandom;
import java.security.spec.NamedParameterSpec;
import java.security.spec.PKCS8EncodedKeySpec;

/**
 * The signing key pair of a publisher folder: made once by init, read by every publish, and the
 * sentences that keep a maker from making a second pair by mistake (an archive run from another
 * folder than the one that holds the keys).
 */
final class SigningKeys {
    private static final String NOT_A_PUBLIC_KEY = "The key file "
            + PublisherFolder.PUBLIC_KEY + " does not hold an Ed25519 public key.";

    /** Where the maker's guide tells how to keep the keys and what a lost or stolen one means. */
    static final String KEYS_SECTION = "Release numbers, keys and backups";

    private static final SecureRandom RANDOM = new SecureRandom();

    private SigningKeys() {
    }

    /** Creates the Ed25519 key pair of the publisher folder; never replaces an existing key. */
    static void initialize(Path publisherFolder, PrintStream out) throws IOException {
        Path privateFile = publisherFolder.resolve(PublisherFolder.PRIVATE_KEY);
        Path publicFile = publisherFolder.resolve(PublisherFolder.PUBLIC_KEY);
        if (Files.exists(privateFile, LinkOption.NOFOLLOW_LINKS)
                || Files.exists(publicFile, LinkOption.NOFOLLOW_LINKS)) {
            throw new IOException(
                    "Signing keys already exist in this folder. Keep using that key pair.");
        }
        KeyPair pair;
        try {
            KeyPairGenerator generator = KeyPairGenerator.getInstance(ReleaseManifest.ALGORITHM);
            generator.initialize(NamedParameterSpec.ED25519, RANDOM);
            pair = generator.generateKeyPair();
        } catch (GeneralSecurityException e) {
            throw new IOException("Ed25519 keys cannot be made with this Java runtime.", e);
        }
        SafeFiles.createNew(privateFile, keyText(pair.getPrivate().getEncoded()), true);
        SafeFiles.createNew(publicFile, keyText(pair.getPublic().getEncoded()), false);
        out.println("Created signing keys. Keep publisher-private.key private and backed up.");
        out.println("Every player kit holds this public key, so a new key pair would mean a new"
                + " player kit for every player.");
        out.println("Back up both key files from " + publisherFolder + " to a safe place off this"
                + " computer, such as a USB stick (maker's guide: " + KEYS_SECTION + ").");
    }

    /** Whether the folder holds either key file; a lost one is then named by the file system. */
    static boolean holdsKeys(Path folder) {
        return folder != null
                && (Files.exists(folder.resolve(PublisherFolder.PRIVATE_KEY),
                        LinkOption.NOFOLLOW_LINKS)
                || Files.exists(folder.resolve(PublisherFolder.PUBLIC_KEY),
                        LinkOption.NOFOLLOW_LINKS));
    }

    /** The step that makes keys, naming the folder that was looked in: the archive's. */
    static String noKeys(Path publisherFolder) {
        return "The folder of this " + PublisherFolder.PATCHER + " (" + publisherFolder
                + ") has no signing keys yet: run Create Signing Keys.cmd (or java -jar "
                + PublisherFolder.PATCHER + " init) once, then publish.";
    }

    /**
     * Stops a command in a folder that has neither key yet. When the folder the maker stands in
     * holds keys, the maker ran an archive from elsewhere (a newer one, say): new keys there
     * would lock every player out, so the sentence sends the maker to the keys instead.
     */
    static void requireKeys(Path publisherFolder, Path working) throws IOException {
        if (holdsKeys(publisherFolder)) {
            return;
        }
        refuseKeysElsewhere(publisherFolder, working);
        throw new IOException(noKeys(publisherFolder));
    }

    /**
     * Stops any command of an archive run from elsewhere while the folder the maker stands in
     * holds the keys and the archive's folder does not: init would make a second pair there,
     * and build-list would write its list where no publish of the maker's reads it.
     */
    static void refuseKeysElsewhere(Path publisherFolder, Path working) throws IOException {
        if (!holdsKeys(publisherFolder) && holdsKeys(working)) {
            throw new IOException("The folder of this " + PublisherFolder.PATCHER + " ("
                    + publisherFolder + ") has no signing keys, but the folder you are in ("
                    + working + ") has them: run the " + PublisherFolder.PATCHER + " that lies"
                    + " there (copy this one there first to use it), and do not run init again,"
                    + " since new keys would not match your players' kits.");
        }
    }

    /** A key file's content: the Base64 text of the key's encoding, with no line end. */
    private static byte[] keyText(byte[] encoded) {
        return Digests.encode(encoded).getBytes(StandardCharsets.US_ASCII);
    }

    /** The decoded bytes of a key file; the key itself never appears in a message. */
    static byte[] readKey(Path publisherFolder, String name) throws IOException {
        Path file = publisherFolder.resolve(name);
        String text = Text.trim(SafeFiles.readText(file));
        try {
            return Digests.decode(text);
        } catch (IllegalArgumentException e) {
            throw new IOException("The key file " + name + " is not valid Base64 text.");
        }
    }

    static PrivateKey privateKey(Path publisherFolder) throws IOException {
        byte[] encoded = readKey(publisherFolder, PublisherFolder.PRIVATE_KEY);
        try {
            return KeyFactory.getInstance(ReleaseManifest.ALGORITHM)
                    .generatePrivate(new PKCS8EncodedKeySpec(encoded));
        } catch (GeneralSecurityException | RuntimeException e) {
            // The cause is left out on purpose: it may quote the key's bytes.
            throw new IOException("The key file " + PublisherFolder.PRIVATE_KEY
                    + " does not hold an Ed25519 private key.");
        }
    }

    /** The public key of the folder's key file's bytes, or the sentence that it is none. */
    static PublicKey publicKey(byte[] encoded) throws IOException {
        return ReleaseManifest.publicKey(encoded, NOT_A_PUBLIC_KEY);
    }
}
