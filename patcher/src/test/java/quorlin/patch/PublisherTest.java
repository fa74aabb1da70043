package quorlin.patch;

import static org.junit.jupiter.api.Assertions.assertArrayEquals;
import static org.junit.jupiter.api.Assertions.assertEquals;
import static org.junit.jupiter.api.Assertions.assertFalse;
import static org.junit.jupiter.api.Assertions.assertNotSame;
import static org.junit.jupiter.api.Assertions.assertSame;
import static org.junit.jupiter.api.Assertions.assertThrows;
import static org.junit.jupiter.api.Assertions.assertTrue;
import static quorlin.patch.MakerFixture.write;

import java.io.ByteArrayOutputStream;
import java.io.IOException;
import java.io.PrintStream;
import java.io.RandomAccessFile;
import java.net.URI;
import java.nio.charset.StandardCharsets;
import java.nio.file.Files;
import java.nio.file.NoSuchFileException;
import java.nio.file.Path;
import java.nio.file.attribute.FileTime;
import java.nio.file.attribute.PosixFilePermissions;
import java.security.KeyFactory;
import java.security.KeyPair;
import java.security.PublicKey;
import java.security.spec.X509EncodedKeySpec;
import java.util.Base64;
import java.util.List;
import java.util.Locale;
import java.util.Map;
import java.util.stream.Stream;
import org.junit.jupiter.api.Assumptions;
import org.junit.jupiter.api.BeforeEach;
import org.junit.jupiter.api.Test;
import org.junit.jupiter.api.io.TempDir;
import org.junit.jupiter.params.ParameterizedTest;
import org.junit.jupiter.params.provider.CsvSource;
import org.junit.jupiter.params.provider.ValueSource;

class PublisherTest {
    private static final URI FEED = URI.create("https://cdn.example.com/pack%20a/manifest.patch");

    @TempDir
    Path root;
    MakerFixture maker;
    Path home;
    ByteArrayOutputStream printed;
    PrintStream out;

    @BeforeEach
    void makePublisherFolder() throws IOException {
        printed = new ByteArrayOutputStream();
        out = new PrintStream(printed, true, StandardCharsets.UTF_8);
        maker = MakerFixture.create(root, null).withStandInPatcher();
        home = maker.folder;
    }

    private void init() throws IOException {
        maker.withKeys();
    }

    private Feed publish(Feed previous) throws IOException {
        return Publisher.publish(home, FEED, previous, out);
    }

    private void list(String... lines) throws IOException {
        Files.writeString(home.resolve("patch-list.txt"), String.join("\n", lines) + "\n");
    }

    private PublicKey publicKey() throws Exception {
        return KeyFactory.getInstance("Ed25519").generatePublic(
                new X509EncodedKeySpec(SigningKeys.readKey(home, PublisherFolder.PUBLIC_KEY)));
    }

    private Path manifest() {
        return home.resolve("web/manifest.patch");
    }

    private Path object(String content) {
        return home.resolve("web/files")
                .resolve(Releases.sha(content.getBytes(StandardCharsets.UTF_8)) + ".bin");
    }

    private List<String> filesInWeb() throws IOException {
        try (Stream<Path> files = Files.list(home.resolve("web/files"))) {
            return files.map(file -> file.getFileName().toString()).sorted().toList();
        }
    }

    private String failure(Feed previous) {
        return assertThrows(IOException.class, () -> publish(previous)).getMessage();
    }

    @Test
    void initCreatesAnOwnerOnlyPrivateKeyAndAMatchingPublicKey() throws Exception {
        SigningKeys.initialize(home, out);
        assertEquals(List.of(
                "Created signing keys. Keep publisher-private.key private and backed up.",
                "Every player kit holds this public key, so a new key pair would mean a new"
                        + " player kit for every player.",
                "Back up both key files from " + home + " to a safe place off this computer,"
                        + " such as a USB stick (maker's guide: Release numbers, keys and"
                        + " backups)."), printed.toString(StandardCharsets.UTF_8).lines().toList());
        String privateText = Files.readString(home.resolve(PublisherFolder.PRIVATE_KEY));
        String publicText = Files.readString(home.resolve(PublisherFolder.PUBLIC_KEY));
        assertEquals(64, privateText.length());
        assertEquals(60, publicText.length());
        assertEquals("rw-------", PosixFilePermissions.toString(
                Files.getPosixFilePermissions(home.resolve(PublisherFolder.PRIVATE_KEY))));

        // The two halves belong together: what one signs, the other verifies.
        list("a.txt | config/a.txt");
        write(home, "a.txt", "a");
        Feed release = publish(null);
        assertEquals(release, ReleaseManifest.readFeed(Files.readAllBytes(manifest()),
                publicKey()));
    }

    private static String mode(Path file) throws IOException {
        return PosixFilePermissions.toString(Files.getPosixFilePermissions(file));
    }

    @Test
    void servedAndSharedFilesTakeOrdinaryPermissionsWhileThePrivateKeyStaysOwnerOnly()
            throws IOException {
        Assumptions.assumeTrue(Files.getFileStore(home).supportsFileAttributeView("posix"));
        init();
        list("a.txt | config/a.txt");
        write(home, "a.txt", "a");
        publish(null);
        publish(null); // the second release replaces each file, through the same steps

        Path kit = home.resolve("player-kit");
        for (Path file : List.of(manifest(), object("a"), kit.resolve("feed.properties"),
                kit.resolve(PublisherFolder.PATCHER), kit.resolve(PublisherFolder.SCRIPT))) {
            // What a new file gets in that folder under this process's umask and default ACL.
            Path fresh = Files.createFile(file.resolveSibling("fresh"));
            Assumptions.assumeFalse(mode(fresh).equals("rw-------"),
                    "the umask leaves every new file owner-only; nothing to tell apart");
            assertEquals(mode(fresh), mode(file), file.toString());
            Files.delete(fresh);
        }
        assertEquals("rw-------", mode(home.resolve(PublisherFolder.PRIVATE_KEY)));
    }

    @ParameterizedTest
    @ValueSource(strings = {PublisherFolder.PRIVATE_KEY, PublisherFolder.PUBLIC_KEY})
    void initRefusesWhenEitherKeyFileExistsAndCreatesNothing(String existing) throws IOException {
        write(home, existing, "kept");
        IOException e = assertThrows(IOException.class, () -> SigningKeys.initialize(home, out));
        assertEquals("Signing keys already exist in this folder. Keep using that key pair.",
                e.getMessage());
        assertEquals("kept", Files.readString(home.resolve(existing)));
        assertEquals(1, Stream.of(PublisherFolder.PRIVATE_KEY, PublisherFolder.PUBLIC_KEY)
                .filter(name -> Files.exists(home.resolve(name))).count());
        assertEquals(0, printed.size());
    }

    @Test
    void readKeyTrimsControlCharactersAndAcceptsMissingPadding() throws IOException {
        byte[] key = {1, 2, 3, 4, (byte) 0xFB};
        String text = Base64.getEncoder().withoutPadding().encodeToString(key);
        write(home, "k.key", "\r\n\t " + text + " \u0000\n");
        assertArrayEquals(key, SigningKeys.readKey(home, "k.key"));

        String padded = Base64.getEncoder().encodeToString(key);
        write(home, "k.key", padded.substring(0, 3) + "\n" + padded.substring(3));
        IOException e = assertThrows(IOException.class, () -> SigningKeys.readKey(home, "k.key"));
        assertEquals("The key file k.key is not valid Base64 text.", e.getMessage());
    }

    @Test
    void aDamagedPrivateKeyStopsWithoutQuotingIt() throws IOException {
        init();
        String text = Base64.getEncoder().encodeToString(new byte[48]);
        write(home, PublisherFolder.PRIVATE_KEY, text);
        list("a.txt | config/a.txt");
        assertEquals("The key file publisher-private.key does not hold an Ed25519 private key.",
                failure(null));
    }

    @Test
    void releaseNumbersFollowTheDiskAndThePreviousRelease() throws IOException {
        init();
        write(home, "a.txt", "a");
        list("a.txt | config/a.txt");
        assertEquals(1, publish(null).sequence());
        assertEquals(2, publish(null).sequence());
        String line = "Release %d. Upload web/files first, then web/manifest.patch."
                + " Share player-kit for first-time setup.";
        assertEquals(List.of(String.format(line, 1), String.format(line, 2)), releaseLines());

        Feed live = new Feed(7, List.of(Releases.entry("config/b.txt", new byte[] {1})));
        assertEquals(8, publish(live).sequence());
        assertEquals(9, publish(new Feed(8, live.entries())).sequence());
        // With the live release at 7 and the disk at 9 (never uploaded), the next is 10.
        assertEquals(10, publish(live).sequence());
        // A previous release is never announced on the console.
        assertEquals(List.of(String.format(line, 1), String.format(line, 2)), releaseLines());

        // A number players may hold that neither web/ nor the previous release knows (a
        // release made with a stolen key): the new release is numbered above it as well.
        assertEquals(17, Publisher.publish(home, FEED, null, 16, out).sequence());
        assertEquals(18, Publisher.publish(home, FEED, null, 5, out).sequence());
        assertEquals(31, Publisher.publish(home, FEED, new Feed(30, live.entries()), 20, out)
                .sequence());
        assertEquals(41, Publisher.publish(home, FEED, new Feed(7, live.entries()), 40, out)
                .sequence());
        assertEquals(42, publish(null).sequence());
    }

    /**
     * Keys copied into a folder without web/: release 1 warns, before its last line, that no
     * manifest was found and what to do if players hold releases from the address. A release
     * that follows one in web/, one numbered above --after and the watcher's never warn.
     */
    @Test
    void aReleaseNumberedOneWarnsThatNoManifestWasFound() throws IOException {
        init();
        write(home, "a.txt", "a");
        list("a.txt | config/a.txt");
        publish(null);
        List<String> lines = printed.toString(StandardCharsets.UTF_8).lines().toList();
        assertEquals(Publisher.FIRST_RELEASE, lines.get(lines.size() - 2), lines.toString());
        assertEquals("Warning: no web/manifest.patch was found, so this is release 1; if players"
                + " already have releases from this address, do not upload it: put web/ back"
                + " from your backup and publish again, or publish again with --after <the"
                + " highest release number players may have>.", Publisher.FIRST_RELEASE);

        printed.reset();
        publish(null);
        Files.delete(manifest());
        assertEquals(9, Publisher.publish(home, FEED, null, 8, out).sequence());
        Files.delete(manifest());
        write(home, "a.txt", "changed");
        Feed live = new Feed(4, List.of(Releases.entry("config/a.txt", new byte[] {1})));
        assertEquals(5, publish(live).sequence());
        assertFalse(printed.toString(StandardCharsets.UTF_8).contains("Warning: no web/"),
                printed.toString(StandardCharsets.UTF_8));
    }

    /** The release lines printed so far, leaving out the report before each. */
    private List<String> releaseLines() {
        return printed.toString(StandardCharsets.UTF_8).lines()
                .filter(line -> line.contains("Share player-kit")).toList();
    }

    @ParameterizedTest
    @ValueSource(strings = {"fa-IR", "ar-EG", "hi-IN", "mr-IN", "th-TH-u-nu-thai", "de-DE"})
    void theReportAndTheReleaseLineWriteNumbersInAsciiUnderEveryLocale(String locale)
            throws IOException {
        init();
        write(home, "a.txt", "a".repeat(1536));
        list("a.txt | config/a.txt");
        Locale saved = Locale.getDefault();
        try {
            Locale.setDefault(Locale.forLanguageTag(locale));
            publish(null);
        } finally {
            Locale.setDefault(saved);
        }
        String nl = System.lineSeparator();
        assertEquals("Release 1 holds 1 file (1.5 KiB)." + nl
                + "Release 1 lists 1 content object (1.5 KiB); web/ held no release before it."
                + nl
                + "Address in player-kit/feed.properties: " + FEED + nl
                + Publisher.FIRST_RELEASE + nl
                + "Release 1. Upload web/files first, then web/manifest.patch. Share "
                + "player-kit for first-time setup." + nl,
                printed.toString(StandardCharsets.UTF_8));
    }

    @Test
    void theReleaseNumberNeverWraps() throws IOException {
        init();
        write(home, "a.txt", "a");
        list("a.txt | config/a.txt");
        Feed last = new Feed(Long.MAX_VALUE, List.of(Releases.entry("x.txt", new byte[] {1})));
        assertEquals("The release number cannot go any higher.", failure(last));
        assertFalse(Files.exists(manifest()));
        // The highest number --after takes gives the last release there can be.
        assertEquals(Long.MAX_VALUE, Publisher.publish(home, FEED, null, Long.MAX_VALUE - 1, out)
                .sequence());
        assertEquals("The release number cannot go any higher.", failure(null));
    }

    @Test
    void aReleaseListsEveryRowAndStoresOneObjectPerContent() throws Exception {
        init();
        write(home, "same 1 % = #.txt", "same content");
        Path outside = Files.createTempDirectory(home.getParent(), "outside ä");
        Path absolute = write(outside, "same 2.txt", "same content");
        MakerFixture.mod(home, "mods/new mod.jar", "newmod");
        list("# rows of the pack", "",
                "same 1 % = #.txt | config/one.txt",
                "   # an indented comment",
                absolute + " |  config/two.txt  |",
                "mods/new mod.jar | mods/new mod.jar |  old 1.jar, old-2.jar ");
        Feed release = publish(null);

        byte[] modBytes = Files.readAllBytes(home.resolve("mods/new mod.jar"));
        byte[] same = "same content".getBytes(StandardCharsets.UTF_8);
        assertEquals(new Feed(1, List.of(
                Releases.entry("config/one.txt", same),
                Releases.entry("config/two.txt", same),
                Releases.entry("mods/new mod.jar", modBytes, "mods/old 1.jar",
                        "mods/old-2.jar"))), release);
        assertEquals(release, ReleaseManifest.readFeed(Files.readAllBytes(manifest()),
                publicKey()));
        assertEquals(List.of(Releases.sha(modBytes) + ".bin", Releases.sha(same) + ".bin")
                .stream().sorted().toList(), filesInWeb());
        assertArrayEquals(same, Files.readAllBytes(object("same content")));

        // The kit holds exact copies and the feed's address and key.
        Path kit = home.resolve("player-kit");
        assertArrayEquals(Files.readAllBytes(home.resolve(PublisherFolder.SCRIPT)),
                Files.readAllBytes(kit.resolve(PublisherFolder.SCRIPT)));
        assertArrayEquals(Files.readAllBytes(home.resolve(PublisherFolder.PATCHER)),
                Files.readAllBytes(kit.resolve(PublisherFolder.PATCHER)));
        assertEquals(Map.of("url", FEED.toString(), "publicKey",
                        Files.readString(home.resolve(PublisherFolder.PUBLIC_KEY))),
                SettingsFiles.loadProperties(kit.resolve("feed.properties")));
        assertEquals(FEED, Publisher.publisherFeedUrl(home));
    }

    @Test
    void aDamagedObjectIsReplacedByACorrectCopy() throws IOException {
        init();
        write(home, "a.txt", "the content");
        list("a.txt | config/a.txt");
        publish(null);
        Files.writeString(object("the content"), "damaged on disk");
        publish(null);
        assertEquals("the content", Files.readString(object("the content")));
        assertEquals(1, filesInWeb().size());
    }

    @Test
    void aManifestOnDiskFromAnotherKeyStopsEveryPublishBeforeAnyRowIsRead() throws IOException {
        init();
        KeyPair other = Releases.keys();
        byte[] foreign = Releases.manifest(other.getPrivate(),
                Releases.body(4, List.of(Releases.entry("config/x.txt", new byte[] {1}))));
        Files.createDirectories(manifest().getParent());
        Files.write(manifest(), foreign);
        // patch-list.txt does not even exist: the manifest check comes first.
        assertEquals(ReleaseManifest.BAD_SIGNATURE, failure(null));
        assertArrayEquals(foreign, Files.readAllBytes(manifest()));
        assertFalse(Files.exists(home.resolve("player-kit")));
    }

    @Test
    void keysFromTwoPairsFailAtTheReadBackWithNothingWritten() throws IOException {
        init();
        write(home, PublisherFolder.PUBLIC_KEY, Releases.publicKeyText(Releases.keys()));
        write(home, "a.txt", "a");
        list("a.txt | config/a.txt");
        assertEquals(ReleaseManifest.BAD_SIGNATURE, failure(null));
        assertFalse(Files.exists(manifest()));
        assertFalse(Files.exists(home.resolve("player-kit")));
        assertEquals(0, printed.size());
    }

    @Test
    void anUnchangedReleaseReturnsTheVeryPreviousObjectAndWritesNothing() throws IOException {
        init();
        write(home, "a.txt", "a");
        write(home, "b.txt", "b");
        list("a.txt | config/a.txt", "b.txt | config/b.txt");
        Feed live = new Feed(5, List.of(
                Releases.entry("config/b.txt", "b".getBytes(StandardCharsets.UTF_8)),
                Releases.entry("config/a.txt", "a".getBytes(StandardCharsets.UTF_8))));
        assertSame(live, publish(live));
        assertFalse(Files.exists(manifest()));
        assertFalse(Files.exists(home.resolve("player-kit")));
        assertEquals(2, filesInWeb().size());

        write(home, "b.txt", "b changed");
        Feed changed = publish(live);
        assertNotSame(live, changed);
        assertEquals(6, changed.sequence());
        assertTrue(Files.exists(manifest()));
        // The watcher's release: the report, and no release line.
        assertEquals(List.of("Changed 1 file: config/b.txt.", "Release 6 holds 2 files (10 bytes).",
                "A player on release 5 downloads 1 file (9 bytes).",
                "Release 6 lists 1 content object (9 bytes) that the live release 5 did not.",
                "Address in player-kit/feed.properties: " + FEED),
                printed.toString(StandardCharsets.UTF_8).lines().toList());
    }

    /**
     * web/files keeps the objects of the new release and of the one players had before it (a
     * player in the middle of that update still finds them) and nothing else; other files in
     * it stay. The watcher's release keeps the live release's objects, not those of a release
     * in web/ that never went online.
     */
    @Test
    void webFilesKeepsTheObjectsOfTheNewAndThePreviousReleaseOnly() throws IOException {
        init();
        write(home, "a.txt", "a1");
        write(home, "big.txt", "a large file left out later");
        list("a.txt | config/a.txt", "big.txt | config/big.txt");
        publish(null);
        Files.writeString(home.resolve("web/files/notes.txt"), "the maker's own notes");
        Files.writeString(home.resolve("web/files/" + "0".repeat(64) + ".bin.part"), "x");

        write(home, "a.txt", "a2");
        list("a.txt | config/a.txt");
        publish(null);
        assertTrue(Files.exists(object("a1")));
        assertTrue(Files.exists(object("a large file left out later")));

        write(home, "a.txt", "a3");
        publish(null);
        assertEquals(List.of("0".repeat(64) + ".bin.part", object("a2").getFileName().toString(),
                object("a3").getFileName().toString(), "notes.txt").stream().sorted().toList(),
                filesInWeb());

        // The watcher names the live release (here the second): its objects stay, and the
        // third release's, which never went online, go.
        Feed live = ReleaseManifest.parseFeed(ReleaseManifest.body(2, List.of(
                new ReleaseManifest.ListedFile("config/a.txt", Releases.sha(
                        "a2".getBytes(StandardCharsets.UTF_8)), 2, ""))));
        write(home, "a.txt", "a4");
        publish(live);
        assertTrue(Files.exists(object("a2")));
        assertTrue(Files.exists(object("a4")));
        assertFalse(Files.exists(object("a3")));
    }

    /** A name of one digit more or less than a digest is no content object: publish keeps it. */
    @ParameterizedTest(name = "{0} digits")
    @ValueSource(ints = {63, 65})
    void aNameOfAnotherLengthThanADigestIsTheMakersAndStays(int digits) throws IOException {
        init();
        write(home, "a.txt", "a1");
        list("a.txt | config/a.txt");
        publish(null);
        String stray = "0".repeat(digits) + ".bin";
        Files.writeString(home.resolve("web/files").resolve(stray), "the maker's own");
        Files.writeString(home.resolve("web/files").resolve("0".repeat(64) + ".bin"), "old");

        write(home, "a.txt", "a2");
        publish(null);
        assertEquals(List.of(stray, object("a1").getFileName().toString(),
                object("a2").getFileName().toString()).stream().sorted().toList(), filesInWeb());
    }

    /**
     * An object that cannot be removed (here a folder of an object's name, which a deletion
     * refuses as any user) leaves the release written and whole, and the maker is told what
     * stays in web/files; the objects that could go are gone.
     */
    @ParameterizedTest(name = "{0} left")
    @ValueSource(ints = {1, 2})
    void anObjectThatCannotGoIsNamedAndTheReleaseStands(int stuck) throws Exception {
        init();
        write(home, "a.txt", "a1");
        list("a.txt | config/a.txt");
        publish(null);
        Path files = home.resolve("web/files");
        for (int i = 0; i < stuck; i++) {
            write(files, ("" + i).repeat(64) + ".bin/held.txt", "held open");
        }
        write(home, "a.txt", "a2");
        publish(null);
        write(home, "a.txt", "a3");
        printed.reset();

        publish(null);

        assertEquals(3, ReleaseManifest.readFeed(Files.readAllBytes(manifest()), publicKey())
                .sequence());
        assertFalse(Files.exists(object("a1")));
        List<String> lines = printed.toString(StandardCharsets.UTF_8).lines().toList();
        String warning = "Warning: " + (stuck == 1 ? "1 object no release needs stays"
                : stuck + " objects no release needs stay") + " in " + files + " (";
        assertEquals(1, lines.stream().filter(line -> line.startsWith(warning)).count(),
                String.join("\n", lines));
        assertTrue(lines.get(lines.size() - 1).startsWith("Release 3."), lines.toString());
    }

    /**
     * The warning of a list built before the instance changed names the first folder, by name,
     * whose time is newer than the list's, and the instance itself only when no folder inside
     * it is: a file was added to each folder named here after the list was built.
     */
    @ParameterizedTest(name = "{0}")
    @CsvSource(delimiter = ';', value = {
        "config; config",
        "config/deep; config/deep",
        "mods config; config",
        "config/deep config; config",
        ". mods; mods",
        ". config/deep; config/deep",
        ".; {instance}",
        "nothing; ''"})
    void aListOlderThanAFolderWarnsWithTheFirstFolderAndTheInstanceLast(String changed,
            String named) throws IOException {
        init();
        Path instance = maker.instance.toRealPath();
        MakerFixture.mod(instance, "mods/lanterns-1.0.jar", "lanterns");
        write(instance, "options.txt", "fov:1.0");
        write(instance, "config/a.toml", "a = 1");
        write(instance, "config/deep/b.toml", "b = 1");
        PatchList.build(home, instance);
        // The list and the folders dated back, so that only what changes now is newer.
        long now = System.currentTimeMillis();
        Files.setLastModifiedTime(home.resolve(PublisherFolder.PATCH_LIST),
                FileTime.fromMillis(now - 10_000));
        try (Stream<Path> folders = Files.walk(instance)) {
            for (Path folder : folders.filter(Files::isDirectory).toList()) {
                Files.setLastModifiedTime(folder, FileTime.fromMillis(now - 20_000));
            }
        }
        if (!changed.equals("nothing")) {
            for (String folder : changed.split(" ")) {
                write(instance.resolve(folder), "added after the list.txt", "new");
            }
        }

        publish(null);
        List<String> warnings = printed.toString(StandardCharsets.UTF_8).lines()
                .filter(line -> line.contains(" changed after patch-list.txt")).toList();
        assertEquals(named.isEmpty() ? List.of() : List.of("Warning: "
                + named.replace("{instance}", instance.toString()) + " changed after"
                + " patch-list.txt was written, so this release may miss what changed; run"
                + " Build Patch List, then publish again."), warnings);
    }

    @Test
    void aFolderWithoutKeysIsToldToCreateThemAndOneLostKeyIsNamed() throws IOException {
        write(home, "a.txt", "a");
        list("a.txt | config/a.txt");
        assertEquals("The folder of this Quorlin-Fernshade-Patch.jar (" + home + ") has no"
                + " signing keys yet: run Create Signing Keys.cmd (or java -jar"
                + " Quorlin-Fernshade-Patch.jar init) once, then publish.", failure(null));
        assertFalse(Files.exists(home.resolve("web")));

        init();
        Files.delete(home.resolve(PublisherFolder.PRIVATE_KEY));
        IOException lost = assertThrows(NoSuchFileException.class, () -> publish(null));
        assertTrue(lost.getMessage().endsWith(PublisherFolder.PRIVATE_KEY), lost.getMessage());
    }

    @Test
    void aSourceOfExactlyTheFileLimitIsAcceptedAndOneByteMoreIsNot() throws IOException {
        init();
        Path big = home.resolve("big.bin");
        try (RandomAccessFile file = new RandomAccessFile(big.toFile(), "rw")) {
            file.setLength(ReleaseManifest.FILE_LIMIT);
        }
        list("big.bin | config/big.bin");
        assertEquals(ReleaseManifest.FILE_LIMIT, publish(null).entries().get(0).bytes());
        Files.delete(home.resolve("web/files").resolve(filesInWeb().get(0)));

        try (RandomAccessFile file = new RandomAccessFile(big.toFile(), "rw")) {
            file.setLength(ReleaseManifest.FILE_LIMIT + 1);
        }
        assertEquals("Invalid patch source: " + big, failure(null));
        assertEquals(List.of(), filesInWeb());
    }

    @Test
    void aFolderOrAMissingSourceStopsThePublish() throws IOException {
        init();
        Files.createDirectories(home.resolve("a folder"));
        list("a folder | config/a.txt");
        assertEquals("Invalid patch source: " + home.resolve("a folder"), failure(null));
        list("missing.txt | config/a.txt");
        IOException missing = assertThrows(NoSuchFileException.class, () -> publish(null));
        assertEquals(home.resolve("missing.txt").toString(), missing.getMessage());
    }

    @ParameterizedTest
    @CsvSource(delimiter = ';', value = {
        "a.txt;Use source | destination | old filenames in patch-list.txt.",
        "a.txt | config/a.txt | x | y;"
                + "Use source | destination | old filenames in patch-list.txt.",
        "a.txt | ../a.txt;Unsupported modpack path: ../a.txt",
        "a.txt | config/nul.txt;Unsafe modpack path: config/nul.txt",
        "a.txt | config/a.txt | old.jar;Only old mod JARs can be retired.",
        "a.txt | config/a.txt,b.txt | config/A.TXT;"
                + "Invalid or duplicate file entry for config/A.TXT",
        "a.jar | mods/a.jar | a.jar;A file cannot be installed and retired in the same patch.",
        "a.jar | mods/a.jar | x/y.jar;The mods folder accepts only named JAR files.",
        "# only a comment,   ,  # another;Add at least one file to patch-list.txt.",
    })
    void badRowsStopBeforeAnythingIsSigned(String lines, String message) throws IOException {
        init();
        write(home, "a.txt", "a");
        write(home, "b.txt", "b");
        write(home, "a.jar", "jar");
        list(lines.split(","));
        assertEquals(message, failure(null));
        assertFalse(Files.exists(manifest()));
        assertFalse(Files.exists(home.resolve("player-kit")));
        assertTrue(Files.isDirectory(home.resolve("web/files")));
    }

    @Test
    void aRowEndingInABarHasAnEmptyRetireValue() throws IOException {
        init();
        write(home, "a.jar", "jar");
        list("a.jar | mods/a.jar |");
        assertEquals(List.of(), publish(null).entries().get(0).retire());
        String body = Files.readString(manifest(), StandardCharsets.ISO_8859_1);
        assertTrue(body.contains("\nfile.0.retire=\n"), body);
    }

    @Test
    void theRetireTextIsSignedAsTheRowWritesIt() throws IOException {
        init();
        write(home, "a.jar", "jar");
        // Only the ends are trimmed: the signed text keeps the maker's spacing between names.
        list("a.jar | mods/a.jar |  old-1.jar ,old 2.jar  ");
        assertEquals(List.of("mods/old-1.jar", "mods/old 2.jar"),
                publish(null).entries().get(0).retire());
        String body = Files.readString(manifest(), StandardCharsets.ISO_8859_1);
        assertTrue(body.contains("\nfile.0.retire=old-1.jar ,old 2.jar\n"), body);
    }

    /**
     * What the kit refresh reads or replaces, broken before the third release (a Linux maker
     * who deleted the .cmd files, say): the publish stops with a sentence before anything is
     * signed, so web/manifest.patch stays byte for byte, web/files keeps every object it held
     * (the first release's too, which a whole publish lets go), nothing is printed, and once
     * mended the next publish takes the number the failed one would have had.
     */
    @ParameterizedTest(name = "{0} {1}")
    @CsvSource({
        "Run Patch.cmd, deleted",
        "Quorlin-Fernshade-Patch.jar, deleted",
        "Run Patch.cmd, a folder",
        "player-kit, a file",
        "player-kit/Run Patch.cmd, a folder",
        "player-kit/feed.properties, a folder",
    })
    void aFailedPublishWritesNoReleaseUsesNoNumberAndLetsNoObjectGo(String name, String broken)
            throws IOException {
        init();
        list("a.txt | config/a.txt");
        write(home, "a.txt", "a1");
        publish(null);
        write(home, "a.txt", "a2");
        publish(null);
        write(home, "a.txt", "a3");
        byte[] second = Files.readAllBytes(manifest());
        List<String> held = filesInWeb();
        printed.reset();

        Path target = home.resolve(name);
        byte[] saved = Files.isRegularFile(target) ? Files.readAllBytes(target) : null;
        TestSupport.deleteTree(target);
        if (broken.equals("a folder")) {
            write(target, "inside.txt", "in the way");
        } else if (broken.equals("a file")) {
            write(home, name, "in the way");
        }
        assertEquals(name.startsWith("player-kit")
                ? target + " stands where the player kit is written: move it aside, then publish"
                        + " again (no release was written)."
                : "The player kit needs " + name + ", and " + home + " holds no readable file"
                        + " of that name: put it back from quorlin-fernshade-publisher.zip, then"
                        + " publish again (no release was written).", failure(null));
        assertArrayEquals(second, Files.readAllBytes(manifest()));
        assertTrue(filesInWeb().containsAll(held), filesInWeb().toString());
        assertTrue(Files.exists(object("a1")));
        assertEquals(0, printed.size());

        if (!broken.equals("deleted")) {
            TestSupport.deleteTree(target);
        }
        if (saved != null) {
            Files.write(target, saved);
        }
        assertEquals(3, publish(null).sequence());
        assertFalse(Files.exists(object("a1")));
    }

    @Test
    void theStoredFeedUrlComesFromThePlayerKit() throws IOException {
        assertEquals("Open the publisher folder that already contains your player-kit.",
                assertThrows(IOException.class, () -> Publisher.publisherFeedUrl(home))
                        .getMessage());
        Path kit = Files.createDirectories(home.resolve("player-kit"));
        SettingsFiles.saveProperties(kit.resolve("feed.properties"),
                Map.of("url", "http://cdn.example.com/manifest.patch"));
        assertEquals(FeedAddress.BAD_FEED_URL,
                assertThrows(IOException.class, () -> Publisher.publisherFeedUrl(home))
                        .getMessage());
        SettingsFiles.saveProperties(kit.resolve("feed.properties"), Map.of());
        assertEquals(FeedAddress.BAD_FEED_URL,
                assertThrows(IOException.class, () -> Publisher.publisherFeedUrl(home))
                        .getMessage());
    }

    @Test
    void theLiveReleaseIsFetchedOverTlsAndVerifiedWithThePublishersKey() throws IOException {
        init();
        write(home, "a.txt", "a");
        list("a.txt | config/a.txt");
        Feed release = publish(null);
        try (TlsServer server = TlsServer.serve(home)) {
            URI url = server.url("/web/manifest.patch");
            assertEquals(release, Publisher.readOnlineFeed(home, url));

            server.reply("/web/manifest.patch", TlsServer.bytes(Releases.manifest(
                    Releases.keys().getPrivate(), Files.readAllBytes(manifest()))));
            assertEquals(ReleaseManifest.BAD_SIGNATURE, assertThrows(IOException.class,
                    () -> Publisher.readOnlineFeed(home, url)).getMessage());
        }
    }

    /** The address rule, then what to write in place of the first character it refuses. */
    @ParameterizedTest
    @CsvSource(delimiter = ';', value = {
        "https://cdn.example.com/p\u00e4ck/manifest.patch; Write \"\u00e4\" in it as %C3%A4.",
        "https://cdn.example.com/pack a/manifest.patch; Write the space in it as %20.",
        "https://cdn.example.com/pack%a/manifest.patch; Write \"%\" in it as %25.",
        "https://cdn.example.com/{pack}/manifest.patch; Write \"{\" in it as %7B.",
        "https://cdn.example.com/my pack \u00e4/manifest.patch; Write the space in it as %20.",
    })
    void addressOutsideRfc3986IsRefusedAtPublishAndInTheStoredKit(String url, String advice)
            throws IOException {
        init();
        write(home, "a.txt", "a");
        list("a.txt | config/a.txt");
        String expected = FeedAddress.BAD_FEED_URL + " " + advice;
        assertEquals(expected, assertThrows(IOException.class,
                () -> QuorlinPatch.publishIn(home, url, out)).getMessage());
        assertFalse(Files.exists(home.resolve(".publisher.lock")));
        assertFalse(Files.exists(home.resolve("web")));

        Path kit = Files.createDirectories(home.resolve("player-kit"));
        SettingsFiles.saveProperties(kit.resolve("feed.properties"), Map.of("url", url));
        assertEquals(expected,
                assertThrows(IOException.class, () -> Publisher.publisherFeedUrl(home))
                        .getMessage());
    }

    @Test
    void thePublishCommandTakesTheLockAndLetsItGoBeforeAFailureIsShown() throws IOException {
        // No keys yet: the publish fails after taking the lock.
        assertEquals(SigningKeys.noKeys(home), assertThrows(IOException.class,
                () -> QuorlinPatch.publishIn(home, "  " + FEED + " \t", out)).getMessage());
        WatchPublisher.acquire(home).close();

        try (PublisherLock held = WatchPublisher.acquire(home)) {
            assertTrue(held.lock().isValid());
            assertEquals(PublisherFolder.BUSY, assertThrows(IOException.class,
                    () -> QuorlinPatch.publishIn(home, FEED.toString(), out)).getMessage());
        }
        // A bad address fails before the lock is even taken.
        Files.delete(home.resolve(".publisher.lock"));
        assertEquals(FeedAddress.BAD_FEED_URL, assertThrows(IOException.class,
                () -> QuorlinPatch.publishIn(home, "", out)).getMessage());
        assertFalse(Files.exists(home.resolve(".publisher.lock")));

        init();
        write(home, "a.txt", "a");
        list("a.txt | config/a.txt");
        QuorlinPatch.publishIn(home, "  " + FEED + " \t", out);
        assertEquals(FEED, Publisher.publisherFeedUrl(home));
    }
}
