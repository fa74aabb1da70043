package quorlin.patch;

import static org.junit.jupiter.api.Assertions.assertEquals;
import static org.junit.jupiter.api.Assertions.assertFalse;
import static org.junit.jupiter.api.Assertions.assertThrows;
import static org.junit.jupiter.api.Assertions.assertTrue;

import java.io.IOException;
import java.nio.channels.FileChannel;
import java.nio.channels.FileLock;
import java.nio.charset.StandardCharsets;
import java.nio.file.Files;
import java.nio.file.Path;
import java.nio.file.StandardOpenOption;
import java.nio.file.attribute.PosixFilePermission;
import java.security.KeyPair;
import java.util.Arrays;
import java.util.Base64;
import java.util.List;
import java.util.Map;
import java.util.Set;
import java.util.SortedMap;
import java.util.stream.Stream;
import org.junit.jupiter.api.Assumptions;
import org.junit.jupiter.api.BeforeEach;
import org.junit.jupiter.api.Test;
import org.junit.jupiter.api.extension.RegisterExtension;
import org.junit.jupiter.api.io.TempDir;
import org.junit.jupiter.params.ParameterizedTest;
import org.junit.jupiter.params.provider.Arguments;
import org.junit.jupiter.params.provider.CsvSource;
import org.junit.jupiter.params.provider.MethodSource;

class UpdateTransactionTest {
    private static final String READING = "Reading the update manifest\u2026";
    private static final String CHECKING = "Checking your installed files\u2026";
    private static final String INSTALLING = "Installing verified files\u2026";
    @RegisterExtension
    static final TlsServer server = TlsServer.forTestClass();

    @TempDir
    Path root;
    PlayerFixture player;
    Path profile;
    Path updater;
    Path pack;
    String packPath;
    KeyPair keys;

    @BeforeEach
    void profileKitAndHost() throws IOException {
        player = PlayerFixture.create(root, server);
        profile = player.profile;
        updater = player.updater;
        pack = player.pack;
        packPath = player.packPath;
        keys = player.keys;
    }

    // ---- the host side -------------------------------------------------------------------

    void serve(byte[] manifest) throws IOException {
        player.serve(manifest);
    }

    byte[] signed(String body) {
        return player.signed(body);
    }

    List<String> objectRequests() {
        return player.objectRequests();
    }

    // ---- the player side ----------------------------------------------------------------

    /** Why an update with the feed.properties of another kit's folder fails. */
    String failureWithKit(Path kit) {
        return assertThrows(IOException.class,
                () -> UpdateTransaction.update(profile, kit, player.events::add)).getMessage();
    }

    static UpdateProgress event(String message, int completed, int total) {
        return new UpdateProgress(message, completed, total, false);
    }

    // ---- the transaction ----------------------------------------------------------------

    @Test
    void freshInstallDownloadsVerifiesInstallsAndRecordsInOrder() throws IOException {
        player.write("mods/old.jar", "old mod");
        player.write("options.txt", "the player's own settings");
        player.publish(3, player.object("mods/new mod=1.jar", "new mod", "mods/old.jar"),
                player.object("config/ünï #%.toml", "colour = blue"),
                player.object("config/deep/er/x.txt", ""));

        assertEquals("Patch complete. Updated 3 file(s) and retired 1. You can launch Minecraft.",
                player.update());
        assertEquals(List.of(event(READING, 0, -1), event(CHECKING, 0, -1),
                event("Downloading update\u2026", 0, 3),
                event("Downloading mods/new mod=1.jar", 0, 3),
                event("Verified mods/new mod=1.jar", 1, 3),
                event("Downloading config/ünï #%.toml", 1, 3),
                event("Verified config/ünï #%.toml", 2, 3),
                event("Downloading config/deep/er/x.txt", 2, 3),
                event("Verified config/deep/er/x.txt", 3, 3),
                new UpdateProgress(INSTALLING, 3, 3, true)), player.events);
        assertEquals("new mod", player.read("mods/new mod=1.jar"));
        assertEquals("colour = blue", player.read("config/ünï #%.toml"));
        assertEquals("", player.read("config/deep/er/x.txt"));
        assertFalse(Files.exists(profile.resolve("mods/old.jar")));
        assertEquals("the player's own settings", player.read("options.txt"));
        assertEquals("3", player.record());
        assertEquals(List.of("lock", "release"), player.updaterEntries());
        assertEquals(List.of(
                "files/" + Releases.sha("new mod".getBytes(StandardCharsets.UTF_8)) + ".bin",
                "files/" + Releases.sha("colour = blue".getBytes(StandardCharsets.UTF_8)) + ".bin",
                "files/" + Releases.sha(new byte[0]) + ".bin"), objectRequests());
    }

    @Test
    void secondRunOfTheSameReleaseIsUpToDateWithoutRequestingObjects() throws IOException {
        player.publish(4, player.object("mods/a.jar", "a"), player.object("config/b.txt", "b"));
        player.update();
        Files.writeString(updater.resolve("release"), "4\r\n");
        SortedMap<String, String> installed = ProfileTree.snapshot(profile);
        player.events.clear();
        int objects = objectRequests().size();

        assertEquals("You're up to date. You can launch Minecraft.", player.update());
        assertEquals(List.of(event(READING, 0, -1), event(CHECKING, 0, -1),
                event("No files to download.", 0, 0)), player.events);
        assertEquals(objects, objectRequests().size());
        assertEquals("4", player.record());
        installed.put(".quorlin-fernshade-patch/release", Releases.sha("4".getBytes()));
        assertEquals(installed, ProfileTree.snapshot(profile));
    }

    @Test
    void newerReleaseWithEverythingInPlaceRecordsTheNewNumber() throws IOException {
        player.publish(4, player.object("mods/a.jar", "a"));
        player.update();
        player.publish(9, player.object("mods/a.jar", "a"));

        assertEquals("You're up to date. You can launch Minecraft.", player.update());
        assertEquals("9", player.record());
    }

    @Test
    void editedAndDeletedFilesAreRepairedAtTheSameRelease() throws IOException {
        player.publish(5, player.object("config/a.txt", "alpha"),
                player.object("config/b.txt", "bravo"),
                player.object("mods/c.jar", "charlie"));
        player.update();
        player.write("config/a.txt", "ALPHA");
        Files.delete(profile.resolve("mods/c.jar"));
        player.write("config/unlisted.txt", "mine");
        player.events.clear();

        assertEquals("Patch complete. Updated 2 file(s) and retired 0. You can launch Minecraft.",
                player.update());
        assertEquals("alpha", player.read("config/a.txt"));
        assertEquals("charlie", player.read("mods/c.jar"));
        assertEquals("mine", player.read("config/unlisted.txt"));
        assertEquals("5", player.record());
    }

    @Test
    void retireOnlyReleaseDeletesTheOldModThenIsUpToDate() throws IOException {
        player.publish(1, player.object("mods/new.jar", "new"));
        player.update();
        player.write("mods/Old One.jar", "old");
        player.publish(2, player.object("mods/new.jar", "new", "mods/Old One.jar"));
        player.events.clear();

        assertEquals("Patch complete. Updated 0 file(s) and retired 1. You can launch Minecraft.",
                player.update());
        assertEquals(List.of(event(READING, 0, -1), event(CHECKING, 0, -1),
                event("No files to download.", 0, 0), new UpdateProgress(INSTALLING, 0, 0, true)),
                player.events);
        assertFalse(Files.exists(profile.resolve("mods/Old One.jar")));
        assertEquals("2", player.record());
        assertEquals("You're up to date. You can launch Minecraft.", player.update());
    }

    /**
     * A server running as another user than the one who updated must read its mods: an
     * installed file has the mode of a file newly made in its folder (the umask's), not the
     * owner-only mode of the updater's own files.
     */
    @Test
    void installedFilesTakeTheModeOfANewFileInTheirFolder() throws IOException {
        player.publish(1, player.object("mods/a.jar", "a"),
                player.object("config/deep/b.toml", "b"));
        player.update();

        Set<PosixFilePermission> mode = Files.getPosixFilePermissions(
                Files.createFile(profile.resolve("mods/fresh.jar")));
        Assumptions.assumeTrue(mode.contains(PosixFilePermission.GROUP_READ)
                || mode.contains(PosixFilePermission.OTHERS_READ),
                "under this umask a new file is its owner's alone, as the updater's own are");
        assertEquals(mode, Files.getPosixFilePermissions(profile.resolve("mods/a.jar")));
        assertEquals(mode, Files.getPosixFilePermissions(profile.resolve("config/deep/b.toml")));
    }

    @Test
    void twoEntriesWithOneDigestDownloadTheObjectTwice() throws IOException {
        player.publish(1, player.object("config/one.txt", "same"),
                player.object("config/two.txt", "same"));

        player.update();
        assertEquals(2, objectRequests().size());
        assertEquals("same", player.read("config/two.txt"));
    }

    /**
     * A new file whose listed size is the size the file system gives its folder (or the folder
     * above): nothing is there to hash, so the check downloads it. Either folder's status taken
     * for the file's would hash a file that does not exist.
     */
    @ParameterizedTest(name = "{0}")
    @CsvSource({"config/new.txt, config", "config/deep/new.txt, config"})
    void aMissingFileIsDownloadedWhateverItsFolderMeasures(String path, String folder)
            throws IOException {
        player.write("config/the player's.txt", "kept");
        int size = (int) Files.size(profile.resolve(folder));
        player.publish(1, player.object(path, "n".repeat(size)));

        assertEquals("Patch complete. Updated 1 file(s) and retired 0. You can launch Minecraft.",
                player.update());
        assertEquals(size, Files.size(profile.resolve(path)));
        assertEquals(1, objectRequests().size());
    }

    @ParameterizedTest(name = "record \"{0}\" with release {1}")
    @CsvSource({"12, 12, ", "12<LF>, 13, ", "' 7 ', 7, ", "12, 11, "
            + "'The host returned an older release. No files changed. This folder has release 12;"
            + " the host offers release 11.'",
        "'', 1, 'The release record {record} holds \"\", which is not a release number.'",
        "seven, 9, 'The release record {record} holds \"seven\", which is not a release number.'"})
    void releaseRecordDecidesWhetherTheReleaseMayInstall(String installed, long sequence,
            String message) throws IOException {
        Files.createDirectories(updater);
        Files.writeString(updater.resolve("release"), installed.replace("<LF>", "\n"));
        player.write("config/a.txt", "before");
        player.publish(sequence, player.object("config/a.txt", "after"));
        SortedMap<String, String> before = ProfileTree.snapshot(profile);

        if (message == null) {
            player.update();
            assertEquals("after", player.read("config/a.txt"));
            assertEquals(Long.toString(sequence), player.record());
        } else {
            assertEquals(message.replace("{record}", updater.resolve("release").toString()),
                    player.failure());
            assertEquals(List.of(), objectRequests());
            before.put(".quorlin-fernshade-patch/lock", Releases.sha(new byte[0]));
            assertEquals(before, ProfileTree.snapshot(profile));
        }
    }

    @ParameterizedTest(name = "{0}")
    @CsvSource({"folder, Unexpected file or link: {file}",
        "link, Unexpected file or link: {file}"})
    void listedPathTakenByAFolderOrLinkStopsBeforeAnyDownload(String kind, String message)
            throws IOException {
        Path file = profile.resolve("config/a.txt");
        Files.createDirectories(file.getParent());
        Files.writeString(profile.resolve("elsewhere.txt"), "not for the patch");
        if (kind.equals("folder")) {
            Files.createDirectories(file.resolve("inside"));
        } else {
            Files.createSymbolicLink(file, profile.resolve("elsewhere.txt"));
        }
        player.publish(1, player.object("config/a.txt", "a"), player.object("mods/b.jar", "b"));
        SortedMap<String, String> before = ProfileTree.snapshot(profile);

        assertEquals(message.replace("{file}", file.toString()), player.failure());
        assertEquals(List.of(), objectRequests());
        before.put(".quorlin-fernshade-patch", "folder");
        before.put(".quorlin-fernshade-patch/lock", Releases.sha(new byte[0]));
        assertEquals(before, ProfileTree.snapshot(profile));
    }

    @Test
    void linksAsLockOrReleaseRecordAreRefused() throws IOException {
        player.publish(1, player.object("config/a.txt", "a"));
        Files.createDirectories(updater);
        Path target = Files.writeString(root.resolve("target.txt"), "1");
        Files.createSymbolicLink(updater.resolve("lock"), target);
        assertEquals("Unsafe updater lock.", player.failure());

        Files.delete(updater.resolve("lock"));
        Files.createSymbolicLink(updater.resolve("release"), target);
        assertEquals("Unsafe release record.", player.failure());
        assertEquals("1", Files.readString(target));
        assertFalse(Files.exists(profile.resolve("config/a.txt")));
    }

    @ParameterizedTest(name = "{0}")
    @CsvSource({"file, {updater}: A file or link stands where the updater folder belongs",
        "link to a folder, Unsafe updater folder."})
    void updaterFolderMustBeAPlainFolder(String kind, String message) throws Exception {
        player.publish(1, player.object("config/a.txt", "a"));
        Path elsewhere = Files.createDirectories(root.resolve("elsewhere"));
        if (kind.equals("file")) {
            Files.writeString(updater, "");
        } else {
            Files.createSymbolicLink(updater, elsewhere);
        }
        assertEquals(message.replace("{updater}", updater.toString()), player.failure());
        assertEquals(List.of(), Arrays.asList(elsewhere.toFile().list()));
    }

    @Test
    void lockHeldByAnotherHolderStopsTheUpdate() throws IOException {
        player.publish(1, player.object("config/a.txt", "a"));
        Files.createDirectories(updater);
        try (FileChannel channel = FileChannel.open(updater.resolve("lock"),
                StandardOpenOption.CREATE, StandardOpenOption.WRITE);
             FileLock held = channel.lock()) {
            assertTrue(held.isValid());
            assertEquals("This profile is already being updated.", player.failure());
        }
        assertFalse(Files.exists(profile.resolve("config/a.txt")));
        player.update();
        assertEquals("a", player.read("config/a.txt"));
    }

    @Test
    void manifestOfExactlyTheLimitInstalls() throws IOException {
        String body = Releases.body(1, List.of(player.object("config/a.txt", "a")));
        int signatureLine = 89;
        int padding = ReleaseManifest.MANIFEST_LIMIT - signatureLine - body.length() - 2;
        body = body + "#" + "x".repeat(padding) + "\n";
        byte[] manifest = signed(body);
        assertEquals(ReleaseManifest.MANIFEST_LIMIT, manifest.length);
        serve(manifest);

        player.update();
        assertEquals("a", player.read("config/a.txt"));
    }

    @Test
    void missingOrIncompleteKitStopsBeforeTheNetwork() throws IOException {
        player.publish(1, player.object("config/a.txt", "a"));
        assertEquals("Place feed.properties from your player kit next to the patcher.",
                failureWithKit(root.resolve("no kit")));
        // What the entry hands down when the launcher named a folder that is no path.
        assertEquals("Place feed.properties from your player kit next to the patcher.",
                failureWithKit(null));

        Path kit = Files.createDirectories(root.resolve("other kit"));
        SettingsFiles.saveProperties(kit.resolve("feed.properties"),
                Map.of("publicKey", Releases.publicKeyText(keys)));
        assertEquals("Use an HTTPS feed URL ending in /manifest.patch.", failureWithKit(kit));
        assertEquals(List.of(event(READING, 0, -1)), player.events);
        assertFalse(Files.exists(updater));
        assertEquals(List.of(), server.requests().stream()
                .filter(path -> path.startsWith(packPath)).toList());
    }

    @ParameterizedTest
    @CsvSource(delimiter = '|', value = {
        "p\u00e4ck    | Write \"\u00e4\" in it as %C3%A4.",
        "'pack one' | Write the space in it as %20.",
        "pack%zz    | Write \"%\" in it as %25.",
        "pack^1     | Write \"^\" in it as %5E."})
    void kitAddressOutsideRfc3986StopsBeforeTheNetwork(String folder, String advice)
            throws IOException {
        player.publish(1, player.object("config/a.txt", "a"));
        Path kit = Files.createDirectories(root.resolve("hand-written kit"));
        SettingsFiles.saveProperties(kit.resolve("feed.properties"), Map.of(
                "url", "https://127.0.0.1:" + player.feedUrl().getPort() + "/" + folder
                        + "/manifest.patch",
                "publicKey", Releases.publicKeyText(keys)));
        int before = server.requests().size();

        assertEquals(FeedAddress.BAD_FEED_URL + " " + advice, failureWithKit(kit));
        assertEquals(before, server.requests().size());
        assertFalse(Files.exists(updater));
    }

    // ---- a malicious or broken host -------------------------------------------------------

    /** One way for the host to serve a bad release; the profile must not change. */
    interface Sabotage {
        void serve(UpdateTransactionTest test) throws Exception;
    }

    static Stream<Arguments> brokenReleases() {
        String bad = "The update signature did not match. No files changed.";
        String entry = "Invalid or duplicate file entry for ";
        return Stream.of(
                broken("changed body byte", t -> {
                    byte[] manifest = t.signed(t.body2());
                    manifest[manifest.length - 3] ^= 1;
                    t.serve(manifest);
                }, bad),
                broken("appended line feed", t -> t.serve(
                        Releases.join(t.signatureLine(t.body2()), (t.body2() + "\n").getBytes(
                                StandardCharsets.ISO_8859_1))), bad),
                broken("signed by another key", t -> t.serve(Releases.manifest(
                        Releases.keys().getPrivate(), t.body2())), bad),
                broken("carriage return before the line feed", t -> {
                    byte[] line = t.signatureLine(t.body2());
                    byte[] withReturn = Arrays.copyOf(line, line.length + 1);
                    withReturn[line.length] = '\r';
                    t.serve(Releases.join(withReturn, t.body2().getBytes(
                            StandardCharsets.ISO_8859_1)));
                }, "The update signature line is not valid Base64 (Input byte array has incorrect "
                        + "ending byte at 88)."),
                broken("signature line over 200 bytes", t -> t.serve(Releases.join(
                        ("A".repeat(201)).getBytes(StandardCharsets.US_ASCII),
                        t.body2().getBytes(StandardCharsets.ISO_8859_1))),
                        "The update manifest is invalid."),
                broken("other pack", t -> t.serve(t.signed(t.body2().replace(
                        "pack=" + ReleaseManifest.PACK, "pack=another-pack"))),
                        "This feed is for a different pack."),
                broken("sequence 0", t -> t.serve(t.signed(t.body2().replace("sequence=6",
                        "sequence=0"))), "Invalid release number or file count."),
                broken("count 20001", t -> t.serve(t.signed(t.body2().replace("count=2",
                        "count=20001"))), "Invalid release number or file count."),
                broken("older release", t -> t.serve(t.signed(t.body2().replace("sequence=6",
                        "sequence=4"))), "The host returned an older release. No files changed."
                                + " This folder has release 5; the host offers release 4."),
                broken("duplicate paths in another case", t -> t.serve(t.signed(t.body2()
                        .replace("file.1.path=mods/b.jar", "file.1.path=CONFIG/A.txt"))),
                        entry + "CONFIG/A.txt"),
                broken("upper-case digest", t -> t.serve(t.signed(t.body2().replace(
                        t.shaOf("A2"), t.shaOf("A2").toUpperCase()))), entry + "config/a.txt"),
                broken("size over the file limit", t -> t.serve(t.signed(t.body2().replace(
                        "file.1.bytes=2", "file.1.bytes=536870913"))), entry + "mods/b.jar"),
                broken("parent segment", t -> t.serve(t.signed(t.body2().replace(
                        "config/a.txt", "config/../../outside.txt"))),
                        "Unsupported modpack path: config/../../outside.txt"),
                broken("the updater's own record", t -> t.serve(t.signed(t.body2().replace(
                        "config/a.txt", ".quorlin-fernshade-patch/release"))),
                        "Unsupported modpack path: .quorlin-fernshade-patch/release"),
                broken("a world save", t -> t.serve(t.signed(t.body2().replace(
                        "config/a.txt", "saves/World/level.dat"))),
                        "Unsupported modpack path: saves/World/level.dat"),
                broken("drive letter", t -> t.serve(t.signed(t.body2().replace(
                        "config/a.txt", "C\\:/Windows/a.txt"))),
                        "Unsafe modpack path: C:/Windows/a.txt"),
                broken("mod in a sub-folder", t -> t.serve(t.signed(t.body2().replace(
                        "mods/b.jar", "mods/sub/b.jar"))),
                        "The mods folder accepts only named JAR files."),
                broken("retire on a config file", t -> t.serve(t.signed(t.body2().replace(
                        "file.0.retire=", "file.0.retire=old.jar"))),
                        "Only old mod JARs can be retired."),
                broken("retire outside mods", t -> t.serve(t.signed(t.body2().replace(
                        "file.1.retire=", "file.1.retire=../options.txt"))),
                        "Unsupported modpack path: mods/../options.txt"),
                broken("retire of an installed file", t -> t.serve(t.signed(t.body2().replace(
                        "file.1.retire=", "file.1.retire=B.jar"))),
                        "A file cannot be installed and retired in the same patch."),
                broken("redirect", t -> {
                    t.serve(t.signed(t.body2()));
                    server.reply(t.packPath + "/manifest.patch",
                            TlsServer.redirect(server.url("/elsewhere/manifest.patch").toString()));
                }, "The update host returned HTTP 302 for {pack}/manifest.patch"),
                broken("no manifest", t -> { }, "The update host returned HTTP 404 for "
                        + "{pack}/manifest.patch"),
                broken("manifest one byte over the limit", t -> {
                    String body = t.body2();
                    body += "#"
                            + "x".repeat(ReleaseManifest.MANIFEST_LIMIT - 89 - body.length() - 1)
                            + "\n";
                    t.serve(t.signed(body));
                }, "The update manifest is too large."),
                broken("object one byte too long", t -> {
                    t.serve(t.signed(t.body2()));
                    t.serveObject("A2", "A2+");
                }, "Download exceeded its listed size: config/a.txt"),
                broken("object one byte too short", t -> {
                    t.serve(t.signed(t.body2()));
                    t.serveObject("B2", "B");
                }, "Download verification failed for mods/b.jar. No files changed."),
                broken("object of the right size with other content", t -> {
                    t.serve(t.signed(t.body2()));
                    t.serveObject("B2", "b2");
                }, "Download verification failed for mods/b.jar. No files changed."),
                broken("missing object", t -> {
                    t.serve(t.signed(t.body2()));
                    Files.delete(t.pack.resolve("files").resolve(t.shaOf("B2") + ".bin"));
                }, "The update host returned HTTP 404 for {pack}/files/{shaB}.bin"));
    }

    private static Arguments broken(String name, Sabotage sabotage, String message) {
        return Arguments.of(name, sabotage, message);
    }

    /** Release 6: config/a.txt becomes "A2" and mods/b.jar is added, both served. */
    String body2() throws IOException {
        return Releases.body(6, List.of(player.object("config/a.txt", "A2"),
                player.object("mods/b.jar", "B2")));
    }

    byte[] signatureLine(String body) {
        return Base64.getEncoder().encode(Releases.signature(keys.getPrivate(),
                body.getBytes(StandardCharsets.ISO_8859_1)));
    }

    String shaOf(String content) {
        return Releases.sha(content.getBytes(StandardCharsets.UTF_8));
    }

    /** Serves other bytes under the digest of the content. */
    void serveObject(String content, String served) throws IOException {
        Files.writeString(pack.resolve("files").resolve(shaOf(content) + ".bin"), served);
    }

    @ParameterizedTest(name = "{0}")
    @MethodSource("brokenReleases")
    void brokenReleaseIsRefusedAndTheProfileStaysByteIdentical(String name, Sabotage sabotage,
            String message) throws Exception {
        player.publish(5, player.object("config/a.txt", "A1"),
                player.object("mods/old.jar", "old"));
        player.update();
        player.write("options.txt", "mine");
        Files.delete(pack.resolve("manifest.patch"));
        SortedMap<String, String> before = ProfileTree.snapshot(profile);
        int requests = server.requests().size();

        sabotage.serve(this);
        try {
            assertEquals(message.replace("{pack}", packPath).replace("{shaB}", shaOf("B2")),
                    player.failure());
        } finally {
            server.clearReply(packPath + "/manifest.patch");
        }
        assertEquals(before, ProfileTree.snapshot(profile));
        assertFalse(server.requests().subList(requests, server.requests().size())
                .contains("/elsewhere/manifest.patch"));
    }

    @Test
    void secondOfThreeDownloadsFailingLeavesNoInstallationFolder() throws IOException {
        player.write("config/a.txt", "old a");
        player.publish(1, player.object("config/a.txt", "new a"),
                player.object("config/b.txt", "new b"),
                player.object("config/c.txt", "new c"));
        serveObject("new b", "NEW B");
        SortedMap<String, String> before = ProfileTree.snapshot(profile);

        assertEquals("Download verification failed for config/b.txt. No files changed.",
                player.failure());
        assertEquals(2, objectRequests().size());
        assertEquals(List.of("lock"), player.updaterEntries());
        before.put(".quorlin-fernshade-patch", "folder");
        before.put(".quorlin-fernshade-patch/lock", Releases.sha(new byte[0]));
        assertEquals(before, ProfileTree.snapshot(profile));
    }

    @Test
    void aSuccessfulUpdateRemovesFoldersOfKilledRunsAndKeepsIndexedBackups() throws IOException {
        player.write("config/a.txt", "old a");
        Path elsewhere = Files.createDirectories(root.resolve("player's folder"));
        Files.writeString(elsewhere.resolve("keep.txt"), "keep");
        // What killed runs leave: downloads and backups, or an empty folder when the kill came
        // during the clean-up, and a half-written release record; beside them the backups of a
        // failed restore with their index, and a link with an installation folder's name.
        Path killed = Files.createDirectories(updater.resolve("patch-1"));
        Files.writeString(killed.resolve("download-2.tmp"), "half a downl");
        Files.writeString(killed.resolve("previous-3.bak"), "old a");
        Files.createDirectories(updater.resolve("patch-4"));
        Path kept = Files.createDirectories(updater.resolve("patch-5"));
        Files.writeString(kept.resolve("previous-6.bak"), "old b");
        Files.writeString(kept.resolve(UpdaterFolder.RESTORE_INDEX),
                "previous-6.bak\tconfig/b.txt\n");
        Files.createSymbolicLink(updater.resolve("patch-7"), elsewhere);
        Files.writeString(updater.resolve(".patch-9.tmp"), "half a release rec");
        // Names with no digits are none of the patcher's, whatever lies in them.
        Path bare = Files.createDirectories(updater.resolve("patch-"));
        Files.writeString(bare.resolve("download-.tmp"), "not a download");
        player.publish(1, player.object("config/a.txt", "new a"));
        serveObject("new a", "NEW A");
        SortedMap<String, String> leftovers = ProfileTree.snapshot(updater);

        // A failed update removes nothing of them.
        player.failure();
        leftovers.put("lock", Releases.sha(new byte[0]));
        assertEquals(leftovers, ProfileTree.snapshot(updater));

        serveObject("new a", "new a");
        assertEquals("Patch complete. Updated 1 file(s) and retired 0. You can launch Minecraft.",
                player.update());
        assertEquals(List.of("lock", "patch-", "patch-5", "patch-7", "release"),
                player.updaterEntries());
        assertEquals("not a download", Files.readString(bare.resolve("download-.tmp")));
        assertEquals("old b", Files.readString(kept.resolve("previous-6.bak")));
        assertEquals("keep", Files.readString(elsewhere.resolve("keep.txt")));

        // So does one that finds nothing to do.
        Files.createDirectories(updater.resolve("patch-8"));
        assertEquals(UpdateTransaction.UP_TO_DATE, player.update());
        assertEquals(List.of("lock", "patch-", "patch-5", "patch-7", "release"),
                player.updaterEntries());
    }
}
