package quorlin.patch;

import static org.junit.jupiter.api.Assertions.assertEquals;
import static org.junit.jupiter.api.Assertions.assertFalse;
import static org.junit.jupiter.api.Assertions.assertThrows;
import static org.junit.jupiter.api.Assertions.assertTrue;
import static org.junit.jupiter.api.Assertions.fail;
import static quorlin.patch.MakerFixture.write;
import static quorlin.patch.TestSupport.run;
import static quorlin.patch.TestSupport.succeeds;

import com.sun.jdi.ReferenceType;
import com.sun.jdi.VMDisconnectedException;
import com.sun.jdi.VirtualMachine;
import com.sun.jdi.event.BreakpointEvent;
import com.sun.jdi.event.ClassPrepareEvent;
import com.sun.jdi.event.Event;
import com.sun.jdi.event.EventSet;
import com.sun.jdi.event.StepEvent;
import com.sun.jdi.request.ClassPrepareRequest;
import com.sun.jdi.request.EventRequestManager;
import com.sun.jdi.request.StepRequest;
import java.io.ByteArrayOutputStream;
import java.io.IOException;
import java.io.PrintStream;
import java.io.RandomAccessFile;
import java.net.URI;
import java.nio.charset.StandardCharsets;
import java.nio.file.Files;
import java.nio.file.Path;
import java.util.ArrayList;
import java.util.List;
import java.util.SortedMap;
import org.junit.jupiter.api.AfterAll;
import org.junit.jupiter.api.BeforeAll;
import org.junit.jupiter.api.BeforeEach;
import org.junit.jupiter.api.Test;
import org.junit.jupiter.api.io.TempDir;
import org.junit.jupiter.params.ParameterizedTest;
import org.junit.jupiter.params.provider.CsvSource;

/**
 * 8.3 short names on a real NTFS volume. ntfs-3g's lowntfs-3g driver looks names up without
 * regard to case, as Windows does, and opens a short name set with setfattr as the entry it
 * belongs to. No release path, scope inclusion or patch-list destination may reach a protected
 * place through such a name, and an ordinary update on the volume still works.
 */
class NtfsShortNameTest {
    private static final String DOS_NAME = "system.ntfs_dos_name";
    private static Path volume;
    private static boolean mounted;
    private static TlsServer server;
    private static Path web;
    private static int cases;

    Path root;
    PlayerFixture player;
    Path profile;

    @BeforeAll
    static void mountVolume(@TempDir Path folder) throws Exception {
        // CI runs this as root on machines with FUSE: a missing part is a failure, not a skip.
        if (!Files.exists(Path.of("/dev/fuse"))) {
            fail("The NTFS tests need FUSE, and /dev/fuse is missing: load it (modprobe fuse)"
                    + " as root.");
        }
        Path image = folder.resolve("ntfs.img");
        try (RandomAccessFile file = new RandomAccessFile(image.toFile(), "rw")) {
            file.setLength(64L << 20);
        }
        run("mkntfs", "-F", "-f", "-q", image.toString());
        volume = Files.createDirectory(folder.resolve("volume"));
        run("lowntfs-3g", "-o", "ignore_case", image.toString(), volume.toString());
        mounted = true;
        web = Files.createDirectory(folder.resolve("web"));
        server = TlsServer.serve(web);
    }

    @AfterAll
    static void unmountVolume() throws Exception {
        if (server != null) {
            server.close();
        }
        if (mounted && !succeeds("fusermount", "-u", volume.toString())) {
            // Busy: detach it anyway, so that the temporary folder can go.
            run("umount", "-l", volume.toString());
        }
    }

    @BeforeEach
    void profileKitAndHost() throws IOException {
        root = Files.createDirectory(volume.resolve("case " + ++cases));
        player = PlayerFixture.create(root, server);
        profile = player.profile;
    }

    /** Gives an entry its 8.3 short name, as Windows does for a long name on C:. */
    private static void shortName(Path entry, String name) throws Exception {
        run("setfattr", "-n", DOS_NAME, "-v", name, entry.toString());
    }

    /** Creates the folder or file (a name ending in "/" is a folder) with its short name. */
    private void aliased(String path, String name) throws Exception {
        Path entry = path.endsWith("/") ? Files.createDirectories(profile.resolve(path))
                : write(profile, path, "the player's own " + path);
        shortName(entry, name);
    }

    /** Serves the content object of the path and returns its entry, retiring these paths. */
    private FileEntry object(String path, String... retire) throws IOException {
        return player.object(path, "content of " + path, retire);
    }

    private String update() throws IOException {
        return player.update(event -> { });
    }

    @ParameterizedTest
    @CsvSource({
        "SCREEN~1/x.png,      screenshots/,                    SCREEN~1,     Unsafe",
        "QUORLI~1/release,    .quorlin-fernshade-patch/,       QUORLI~1,     Unsafe",
        "LAUNCH~1.JSO,        launcher_profiles.json,          LAUNCH~1.JSO, Unsafe",
        "config/CREDEN~1.JSO, config/credentials.json,         CREDEN~1.JSO, Unsafe",
        // Other letter case reaches the folder on this volume too; the rules fold it.
        "SCREENSHOTS/x.png,   screenshots/,                    SCREEN~1,     Unsupported"})
    void releasePathThroughAnotherNameOfAProtectedPlaceIsRefusedBeforeAnyDownload(String path,
            String real, String name, String refusal) throws Exception {
        aliased(real, name);
        write(profile, "screenshots/mine.png", "the player's screenshot");
        // As an earlier update left it, so that a refused update changes nothing at all.
        write(profile, ".quorlin-fernshade-patch/release", "1");
        write(profile, ".quorlin-fernshade-patch/lock", "");
        player.publish(2, object("config/plain.toml"), object(path));
        SortedMap<String, String> before = ProfileTree.snapshot(profile);

        IOException failure = assertThrows(IOException.class, this::update);
        assertEquals(refusal + " modpack path: " + path, failure.getMessage());
        assertEquals(before, ProfileTree.snapshot(profile));
        assertEquals(List.of(), player.objectRequests());
    }

    @Test
    void shortNameThatTwoHardLinksShareIsRefusedBeforeAnyDownload() throws Exception {
        // The listing shows both names of the file and never the short one, so which name
        // OPTION~1.TXT stands for cannot be told from it.
        aliased("options.txt", "OPTION~1.TXT");
        Files.createLink(profile.resolve("options copy.txt"), profile.resolve("options.txt"));
        player.publish(2, object("config/plain.toml"), object("OPTION~1.TXT"));
        SortedMap<String, String> before = ProfileTree.snapshot(profile);

        IOException failure = assertThrows(IOException.class, this::update);
        assertEquals("Unsafe modpack path: OPTION~1.TXT", failure.getMessage());
        before.put(".quorlin-fernshade-patch", "folder");
        before.put(".quorlin-fernshade-patch/lock", Releases.sha(new byte[0]));
        assertEquals(before, ProfileTree.snapshot(profile));
        assertEquals(List.of(), player.objectRequests());
    }

    @Test
    void shortNameOfAFolderMadeDuringTheDownloadIsRefusedBeforeAnyFolderIsMade()
            throws Exception {
        write(profile, ".quorlin-fernshade-patch/release", "1");
        write(profile, ".quorlin-fernshade-patch/lock", "");
        FileEntry plain = object("config/plain.toml");
        FileEntry shot = object("SCREEN~1/taken/new.png");
        player.publish(2, plain, shot);
        SortedMap<String, String> before = ProfileTree.snapshot(profile);
        // No screenshots folder when the paths are checked; the game makes it (and the volume
        // its short name) while the second file downloads. It is made under the short name and
        // then renamed: ntfs-3g remembers that SCREEN~1 was not found until that very name is
        // created, where Windows finds the new folder at once.
        String object = player.packPath + "/files/" + shot.sha() + ".bin";
        server.reply(object, exchange -> {
            try {
                Files.move(Files.createDirectory(profile.resolve("SCREEN~1")),
                        profile.resolve("screenshots"));
                shortName(profile.resolve("screenshots"), "SCREEN~1");
            } catch (Exception e) {
                throw new IOException(e);
            }
            TlsServer.bytes(Files.readAllBytes(
                    player.pack.resolve("files/" + shot.sha() + ".bin")))
                    .handle(exchange);
        });
        try {
            IOException failure = assertThrows(IOException.class, this::update);
            assertEquals("Could not apply the patch. Close Minecraft and try again. Unsafe "
                    + "modpack path: SCREEN~1/taken/new.png", failure.getMessage());
        } finally {
            server.clearReply(object);
        }
        // config/plain.toml, installed first, is taken back; its new folder stays. No folder
        // of the refused path was made in the screenshots.
        before.put("config", "folder");
        before.put("screenshots", "folder");
        assertEquals(before, ProfileTree.snapshot(profile));
    }

    @Test
    void shortNameThatAppearsAfterTheFoldersAreMadeIsRefusedBeforeTheMove() throws Exception {
        write(profile, ".quorlin-fernshade-patch/release", "1");
        write(profile, ".quorlin-fernshade-patch/lock", "");
        player.publish(2, object("SCREEN~1/new.png"));
        SortedMap<String, String> before = ProfileTree.snapshot(profile);
        // The update makes the folder SCREEN~1 for the file, as nothing has that name; right
        // after, before the file goes in, the game takes the folder for its screenshots and
        // the volume gives it that short name.
        ProcessRun check = checkActingOnceTheFoldersAreMade(() -> {
            Files.move(profile.resolve("SCREEN~1"), profile.resolve("screenshots"));
            shortName(profile.resolve("screenshots"), "SCREEN~1");
        });

        assertEquals(1, check.status(), check.out());
        assertEquals("Patch stopped: Could not apply the patch. Close Minecraft and try again. "
                + "Unsafe modpack path: SCREEN~1/new.png" + System.lineSeparator(), check.err());
        before.put("screenshots", "folder");
        assertEquals(before, ProfileTree.snapshot(profile));
    }

    /** What a test does to the volume while the patcher stands still. */
    private interface Action {
        void run() throws Exception;
    }

    /**
     * Runs `check` on the profile in a child JVM under a debugger, which runs the action once,
     * as soon as the update has made the folders of the first file it installs: after they are
     * made and before the file is moved in. A folder cannot be aimed at that moment any other
     * way.
     */
    private ProcessRun checkActingOnceTheFoldersAreMade(Action action) throws Exception {
        ApplyMatrix.Debugged<ProcessRun> debugged = ApplyMatrix.underDebugger(
                agent -> () -> ProcessRun.of(TestSupport.childJvm(agent).english()
                        .kit(player.kit).trusting()
                        .jar(TestSupport.JAR, "check", profile.toString())),
                vm -> actOnceTheFoldersAreMade(vm, action));
        assertTrue(debugged.done(), "the update never made the folders of a file: "
                + debugged.run().err());
        return debugged.run();
    }

    /** Runs the action once the update is back from making the first file's folders. */
    private static boolean actOnceTheFoldersAreMade(VirtualMachine vm, Action action)
            throws Exception {
        EventRequestManager requests = vm.eventRequestManager();
        ClassPrepareRequest prepared = requests.createClassPrepareRequest();
        prepared.addClassFilter(Files.class.getName());
        prepared.enable();
        for (ReferenceType files : vm.classesByName(Files.class.getName())) {
            breakOnFolders(requests, files);
        }
        boolean acted = false;
        try {
            while (true) {
                EventSet events = vm.eventQueue().remove();
                for (Event event : events) {
                    if (event instanceof ClassPrepareEvent loaded) {
                        breakOnFolders(requests, loaded.referenceType());
                    } else if (event instanceof BreakpointEvent entered && !acted
                            && entered.thread().frame(1).location().method().name()
                                    .equals("apply")) {
                        // Back in the update's own code once the folders are made.
                        requests.createStepRequest(entered.thread(), StepRequest.STEP_LINE,
                                StepRequest.STEP_OUT).enable();
                    } else if (event instanceof StepEvent returned) {
                        requests.deleteEventRequest(returned.request());
                        action.run();
                        acted = true;
                    }
                }
                events.resume();
            }
        } catch (VMDisconnectedException ended) {
            // the patcher has ended
        }
        return acted;
    }

    private static void breakOnFolders(EventRequestManager requests, ReferenceType files) {
        requests.createBreakpointRequest(
                files.methodsByName("createDirectories").get(0).location()).enable();
    }

    @Test
    void ordinaryUpdateOnNtfsInstallsPlainPathsAndShortNamesOfSharedPlaces() throws Exception {
        aliased("screenshots/", "SCREEN~1");
        aliased("resourcepacks/", "RESOUR~1");
        aliased("saves/New World/", "NEWWOR~1");
        Files.createDirectories(profile.resolve("saves/New World/datapacks"));
        Files.createDirectories(profile.resolve("config/backup~old"));
        write(profile, "mods/old.jar", "an old mod");
        write(profile, "screenshots/mine.png", "the player's screenshot");
        player.publish(3, object("mods/new.jar", "mods/old.jar"),
                object("config/Zoë & co #1.toml"), object("config/backup~old/a.toml"),
                object("RESOUR~1/pack.zip"),
                object("saves/NEWWOR~1/datapacks/pack.zip"));
        SortedMap<String, String> screenshots =
                ProfileTree.snapshot(profile.resolve("screenshots"));

        assertEquals("Patch complete. Updated 5 file(s) and retired 1. You can launch Minecraft.",
                update());
        assertEquals("content of RESOUR~1/pack.zip",
                Files.readString(profile.resolve("resourcepacks/pack.zip")));
        assertEquals("content of saves/NEWWOR~1/datapacks/pack.zip",
                Files.readString(profile.resolve("saves/New World/datapacks/pack.zip")));
        assertEquals("content of config/Zoë & co #1.toml",
                Files.readString(profile.resolve("config/Zoë & co #1.toml")));
        assertFalse(Files.exists(profile.resolve("mods/old.jar")));
        assertEquals(screenshots, ProfileTree.snapshot(profile.resolve("screenshots")));
        assertEquals("3", Files.readString(profile.resolve(".quorlin-fernshade-patch/release")));
        // The next check finds every file current, through the short names as well.
        assertEquals(UpdateTransaction.UP_TO_DATE, update());
    }

    @Test
    void scanWalksAnIncludedShortNameUnderItsListedName() throws Exception {
        Path home = Files.createDirectory(root.resolve("publisher"));
        aliased("screenshots/", "SCREEN~1");
        write(profile, "screenshots/mine.png", "a screenshot");
        aliased("emote collection/", "EMOTEC~1");
        write(profile, "emote collection/wave.json", "{}");
        write(profile, "mods/a.jar", "a mod");
        Path scope = write(home, "patch-scope.txt", "SCREEN~1\nEMOTEC~1/\n");

        List<String> scanned = new ArrayList<>();
        for (Path file : InstanceFiles.scan(profile, scope)) {
            scanned.add(PatchPaths.relative(profile, file));
        }
        assertEquals(List.of("emote collection/wave.json", "mods/a.jar"), scanned);
    }

    @ParameterizedTest
    @CsvSource({
        "SCREEN~1/mine.png,      Unsafe modpack path: SCREEN~1/mine.png",
        "config/CREDEN~1.JSO,    Unsafe modpack path: config/CREDEN~1.JSO",
        "config/shared.toml,     "})
    void publishChecksTypedDestinationsAgainstTheInstanceOnDisk(String destination,
            String refusal) throws Exception {
        Path home = Files.createDirectory(root.resolve("publisher"));
        PrintStream out = new PrintStream(new ByteArrayOutputStream(), true,
                StandardCharsets.UTF_8);
        write(home, PublisherFolder.PATCHER, "the patcher's own archive");
        write(home, PublisherFolder.SCRIPT, "@echo off\r\n");
        SigningKeys.initialize(home, out);
        aliased("screenshots/", "SCREEN~1");
        aliased("config/credentials.json", "CREDEN~1.JSO");
        Path source = write(profile, "screenshots/mine.png", "a screenshot");
        Files.writeString(home.resolve("patch-instance.txt"), profile.toString());
        Files.writeString(home.resolve("patch-list.txt"), source + " | " + destination + "\n");
        URI feed = URI.create("https://cdn.example.com/pack/manifest.patch");

        if (refusal == null) {
            assertEquals(List.of(destination),
                    Publisher.publish(home, feed, null, out).entries().stream()
                            .map(FileEntry::path).toList());
        } else {
            IOException failure = assertThrows(IOException.class,
                    () -> Publisher.publish(home, feed, null, out));
            assertEquals(refusal, failure.getMessage());
            assertFalse(Files.exists(home.resolve("web/manifest.patch")));
        }
    }
}
