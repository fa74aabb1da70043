package quorlin.patch;

import java.io.IOException;
import java.io.PrintStream;
import java.net.URI;
import java.nio.charset.StandardCharsets;
import java.nio.file.Files;
import java.nio.file.InvalidPathException;
import java.nio.file.LinkOption;
import java.nio.file.Path;
import java.nio.file.attribute.BasicFileAttributes;
import java.security.GeneralSecurityException;
import java.security.KeyFactory;
import java.security.KeyPair;
import java.security.KeyPairGenerator;
import java.security.PrivateKey;
import java.security.PublicKey;
import java.security.SecureRandom;
import java.security.spec.NamedParameterSpec;
import java.security.spec.PKCS8EncodedKeySpec;
import java.util.ArrayList;
import java.util.List;
import java.util.Locale;

/**
 * The maker's signing keys and releases: the key pair of a publisher folder, the signed release
 * in web/ with its content objects, the player kit, and the two readers the watcher needs.
 */
final class Publisher {
    static final String PATCHER = "Quorlin-Fernshade-Patch.jar";
    static final String SCRIPT = "Run Patch.cmd";

    private static final String NOT_A_PUBLIC_KEY = "The key file "
            + PublisherFolder.PUBLIC_KEY + " does not hold an Ed25519 public key.";

    private static final SecureRandom RANDOM = new SecureRandom();

    private Publisher() {
    }

    /** Creates the Ed25519 key pair of the publisher folder; never replaces an existing key. */
    static void initialize(Path home, PrintStream out) throws IOException {
        Path privateFile = home.resolve(PublisherFolder.PRIVATE_KEY);
        Path publicFile = home.resolve(PublisherFolder.PUBLIC_KEY);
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
    }

    /** A key file's content: the Base64 text of the key's encoding, with no line end. */
    private static byte[] keyText(byte[] encoded) {
        return Digests.encode(encoded).getBytes(StandardCharsets.US_ASCII);
    }

    /** The decoded bytes of a key file; the key itself never appears in a message. */
    static byte[] readKey(Path home, String name) throws IOException {
        Path file = home.resolve(name);
        String text = Text.trim(SafeFiles.readText(file));
        try {
            return Digests.decode(text);
        } catch (IllegalArgumentException e) {
            throw new IOException("The key file " + name + " is not valid Base64 text.");
        }
    }

    private static PrivateKey privateKey(Path home) throws IOException {
        byte[] encoded = readKey(home, PublisherFolder.PRIVATE_KEY);
        try {
            return KeyFactory.getInstance(ReleaseManifest.ALGORITHM)
                    .generatePrivate(new PKCS8EncodedKeySpec(encoded));
        } catch (GeneralSecurityException | RuntimeException e) {
            // The cause is left out on purpose: it may quote the key's bytes.
            throw new IOException("The key file " + PublisherFolder.PRIVATE_KEY
                    + " does not hold an Ed25519 private key.");
        }
    }

    /**
     * Signs the rows of patch-list.txt into a new release in web/, refreshes the player kit and
     * reports what the release is. With a previous release whose files are the same, returns
     * that very object and writes no release. The body is checked by the players' own parser,
     * and the signed manifest read back as a player would, before anything is written.
     */
    static Feed publish(Path home, URI url, Feed previous, PrintStream out) throws IOException {
        PrivateKey privateKey = privateKey(home);
        byte[] publicBytes = readKey(home, PublisherFolder.PUBLIC_KEY);
        PublicKey publicKey = ReleaseManifest.publicKey(publicBytes, NOT_A_PUBLIC_KEY);
        Path files = Files.createDirectories(PublisherFolder.objects(home));
        Path manifestFile = PublisherFolder.manifest(home);
        Feed onDisk = releaseOnDisk(manifestFile, publicKey);
        long sequence = nextSequence(onDisk, previous);
        // Players have the live release the watcher passes, else the one in web/.
        ReleaseReport report = ReleaseReport.before(previous != null ? previous : onDisk, files,
                PublisherFolder.kitFeed(home));
        byte[] body = ReleaseManifest.body(sequence, placeListedFiles(home, files));
        Feed release = ReleaseManifest.parseFeed(body);
        if (previous != null && previous.sameFiles(release)) {
            return previous;
        }
        writeManifest(manifestFile, body, privateKey, publicKey);
        refreshKit(home, url, publicBytes);
        report.print(release, url, out);
        if (previous == null) {
            // ASCII digits under every locale, as the number stands in the manifest.
            out.printf(Locale.ROOT, "Release %d. Upload web/files first, then"
                    + " web/manifest.patch. Share player-kit for first-time setup.%n", sequence);
        }
        return release;
    }

    /** The release in web/, verified with the publisher's key; null when there is none. */
    private static Feed releaseOnDisk(Path manifestFile, PublicKey publicKey) throws IOException {
        return Files.exists(manifestFile)
                ? ReleaseManifest.readFeed(Files.readAllBytes(manifestFile), publicKey)
                : null;
    }

    /** One more than the newer of the release in web/ and the previous one. */
    private static long nextSequence(Feed onDisk, Feed previous) throws IOException {
        try {
            return Math.addExact(Math.max(onDisk == null ? 0 : onDisk.sequence(),
                    previous == null ? 0 : previous.sequence()), 1);
        } catch (ArithmeticException e) {
            throw new IOException("The release number cannot go any higher.", e);
        }
    }

    /**
     * Checks the rows of patch-list.txt one by one and places each row's object in web/files
     * before the next row is read; the files in the order of their rows.
     */
    private static List<ReleaseManifest.ListedFile> placeListedFiles(Path home, Path files)
            throws IOException {
        Path instance = rememberedInstance(home);
        List<ReleaseManifest.ListedFile> listed = new ArrayList<>();
        for (String line : SafeFiles.readLines(home.resolve(PublisherFolder.PATCH_LIST))) {
            if (!PatchList.Row.isRow(line)) {
                continue;
            }
            PatchList.Row row = PatchList.Row.parse(line,
                    "Use source | destination | old filenames in patch-list.txt.");
            Path source = source(home, row.source());
            BasicFileAttributes attributes =
                    Files.readAttributes(source, BasicFileAttributes.class);
            long size = attributes.size();
            if (!attributes.isRegularFile() || size > ReleaseManifest.FILE_LIMIT) {
                throw new IOException("Invalid patch source: " + source);
            }
            String destination = PatchPaths.checkedPath(row.destination());
            if (instance != null) {
                PatchPaths.checkedListedPath(instance, destination);
            }
            String sha = Digests.hash(source);
            listed.add(new ReleaseManifest.ListedFile(destination, sha, size, row.retire()));
            placeObject(files, source, size, sha);
        }
        if (listed.isEmpty()) {
            throw new IOException("Add at least one file to patch-list.txt.");
        }
        return listed;
    }

    /** Signs the body and replaces web/manifest.patch with it. */
    private static void writeManifest(Path manifestFile, byte[] body, PrivateKey privateKey,
            PublicKey publicKey) throws IOException {
        byte[] manifest;
        try {
            manifest = ReleaseManifest.sign(body, privateKey);
        } catch (GeneralSecurityException e) {
            throw new IOException("The release could not be signed with "
                    + PublisherFolder.PRIVATE_KEY + ".");
        }
        // Read back exactly as a player would: a key pair whose halves do not belong together
        // stops here, before anything is written.
        ReleaseManifest.readFeed(manifest, publicKey);
        // What a web server serves must be readable by it: no owner-only files in web/.
        SafeFiles.atomicWriteShared(manifestFile, manifest);
    }

    /** Puts the patcher, its script and the feed's address and key into player-kit. */
    private static void refreshKit(Path home, URI url, byte[] publicBytes) throws IOException {
        Path kit = Files.createDirectories(PublisherFolder.kit(home));
        copyReplacing(home.resolve(PATCHER), kit.resolve(PATCHER));
        copyReplacing(home.resolve(SCRIPT), kit.resolve(SCRIPT));
        PlayerKit.write(PublisherFolder.kitFeed(home), url, publicBytes);
    }

    /**
     * The instance of the last patch list build, when it is still there, so that a typed
     * destination is checked against the names on its disk; null when there is none.
     */
    private static Path rememberedInstance(Path home) throws IOException {
        String text = PatchList.recordedInstance(home);
        if (text.isEmpty()) {
            return null;
        }
        try {
            Path named = Path.of(text);
            return Files.isDirectory(named) ? named : null;
        } catch (InvalidPathException e) {
            return null;
        }
    }

    private static Path source(Path home, String text) throws IOException {
        try {
            return home.resolve(text);
        } catch (InvalidPathException e) {
            throw new IOException("Invalid patch source: " + text, e);
        }
    }

    /**
     * Makes sure web/files holds a verified copy of the source under its digest. A new copy is
     * checked against the size and digest read before, so a source that changes meanwhile is
     * caught, and only a complete, verified object ever gets the final name.
     */
    private static void placeObject(Path files, Path source, long size, String sha)
            throws IOException {
        Path object = files.resolve(sha + ".bin");
        if (Files.isRegularFile(object) && Digests.hash(object).equals(sha)) {
            return;
        }
        // The copy is checked through the handle that wrote it, never reopened by name.
        Path temporary = SafeFiles.createFilled(files, ".publish-", ".tmp", false, copy -> {
            SafeFiles.copyInto(source, copy);
            if (copy.size() != size || !Digests.hash(copy).equals(sha)) {
                throw new IOException("Source changed during publishing: " + source);
            }
        });
        SafeFiles.moveOrDiscard(temporary, object);
    }

    /** Copies a file over a sibling temporary file and one atomic rename. */
    private static void copyReplacing(Path source, Path target) throws IOException {
        Path temporary = SafeFiles.createFilled(target.getParent(), ".publish-", ".tmp",
                false, copy -> SafeFiles.copyInto(source, copy));
        SafeFiles.moveOrDiscard(temporary, target);
    }

    static URI publisherFeedUrl(Path folder) throws IOException {
        Path feed = PublisherFolder.kitFeed(folder);
        if (!Files.exists(feed)) {
            throw new IOException(
                    "Open the publisher folder that already contains your player-kit.");
        }
        return PlayerKit.read(feed).address();
    }

    /** The release that is live at the feed, verified with the publisher's own public key. */
    static Feed readOnlineFeed(Path home, URI url) throws IOException {
        PublicKey key = ReleaseManifest.publicKey(readKey(home, PublisherFolder.PUBLIC_KEY),
                NOT_A_PUBLIC_KEY);
        byte[] manifest = Transport.downloadManifest(url, ReleaseManifest.MANIFEST_LIMIT);
        return ReleaseManifest.readFeed(manifest, key);
    }
}
