package quorlin.patch;

import static org.junit.jupiter.api.Assertions.assertArrayEquals;
import static org.junit.jupiter.api.Assertions.assertEquals;
import static org.junit.jupiter.api.Assertions.assertFalse;
import static org.junit.jupiter.api.Assertions.assertTrue;
import static quorlin.patch.MakerFixture.jar;
import static quorlin.patch.MakerFixture.mod;
import static quorlin.patch.MakerFixture.write;

import java.io.IOException;
import java.nio.file.Files;
import java.nio.file.Path;
import java.util.List;
import org.junit.jupiter.api.BeforeEach;
import org.junit.jupiter.api.Test;
import org.junit.jupiter.api.io.TempDir;
import org.junit.jupiter.params.ParameterizedTest;
import org.junit.jupiter.params.provider.CsvSource;

/**
 * The whole road of two releases with real parts: the maker's commands run as the patcher
 * archive in a publisher folder, web/ is served over TLS on loopback, and a player's patcher
 * started from the player kit checks a fresh profile.
 */
class MakerRoadTest {
    private static final String RELEASE = "Release %d. Upload web/files first, then"
            + " web/manifest.patch. Share player-kit for first-time setup.";

    @TempDir
    Path temp;
    Path home;
    Path instance;
    Path profile;

    @BeforeEach
    void makeFolders() throws IOException {
        // An ASCII folder name: the locale tests start the archive in it under LANG=C.
        MakerFixture maker = MakerFixture.create(temp, "publisher % = #", null)
                .withPatcherArchive();
        home = maker.folder;
        instance = maker.instance;
        profile = Files.createDirectories(temp.resolve("player profile #1/mods")).getParent();
    }

    /** Runs a patcher archive as its own process, with the test server's trust. */
    private static ProcessRun run(Path jar, String... args) throws Exception {
        return run(List.of(), jar, args);
    }

    private static ProcessRun run(List<String> options, Path jar, String... args) throws Exception {
        return ProcessRun.of(TestSupport.childJvm().options(options).trusting().jar(jar, args));
    }

    private ProcessRun maker(String... args) throws Exception {
        ProcessRun result = ProcessRun.of(TestSupport.childJvm().english().trusting()
                .jar(home.resolve(PublisherFolder.PATCHER), args));
        assertEquals(0, result.status(), result.err());
        return result;
    }

    /** The total size of these files of the instance. */
    private long sizes(String... relative) throws IOException {
        long total = 0;
        for (String file : relative) {
            total += Files.size(instance.resolve(file));
        }
        return total;
    }

    /** The file holds the same bytes in the instance and in the player's profile. */
    private void assertSameBytes(String relative) throws IOException {
        assertArrayEquals(Files.readAllBytes(instance.resolve(relative)),
                Files.readAllBytes(profile.resolve(relative)), relative);
    }

    @Test
    void twoReleasesTravelFromTheMakersInstanceToAPlayersProfile() throws Exception {
        mod(instance, "mods/alpha-1.0.jar", "alpha");
        jar(instance, "mods/Plain Tool.jar", null);
        write(instance, "config/alpha % = #.json", "{\"speed\": 1}");
        write(instance, "config/ünï/x.toml", "x = 1");
        write(instance, "options.txt", "the maker's own options");
        write(instance, "icon.png", "icon");
        write(profile, "options.txt", "the player's own options");

        String nl = System.lineSeparator();
        assertEquals("Created signing keys. Keep publisher-private.key private and backed up."
                + nl, maker("init").out().lines().findFirst().orElseThrow() + nl);
        assertEquals("Scanned 2 mod JARs and 3 other files. Wrote 5 entries to patch-list.txt."
                + nl, maker("build-list", instance.toString()).out());

        try (TlsServer server = TlsServer.serve(home.resolve("web"))) {
            String feed = server.url("/manifest.patch").toString();
            String all = ReleaseReport.size(sizes("mods/alpha-1.0.jar", "mods/Plain Tool.jar",
                    "config/alpha % = #.json", "config/ünï/x.toml", "icon.png"));
            String address = "Address in player-kit/feed.properties: " + feed + nl;
            assertEquals("Release 1 holds 5 files (" + all + ")." + nl
                    + "Release 1 lists 5 content objects (" + all + "); web/ held no release before"
                    + " it." + nl
                    + address
                    + Publisher.FIRST_RELEASE + nl
                    + String.format(RELEASE, 1) + nl,
                    maker("publish", "  " + feed + "  ").out());

            Path playerJar = home.resolve("player-kit").resolve(PublisherFolder.PATCHER);
            ProcessRun first = run(playerJar, "check", profile.toString());
            assertEquals(0, first.status(), first.err());
            for (String file : List.of("mods/alpha-1.0.jar", "mods/Plain Tool.jar",
                    "config/alpha % = #.json", "config/ünï/x.toml", "icon.png")) {
                assertSameBytes(file);
            }
            assertEquals("the player's own options",
                    Files.readString(profile.resolve("options.txt")));

            // The maker updates a mod (a new file name) and drops a config file.
            Files.delete(instance.resolve("mods/alpha-1.0.jar"));
            jar(instance, "mods/alpha-1.1.jar", "{\"id\": \"alpha\", \"version\": \"1.1\"}");
            Files.delete(instance.resolve("config/ünï/x.toml"));
            assertEquals("Scanned 2 mod JARs and 2 other files. Wrote 4 entries to"
                    + " patch-list.txt.\n1 previous entries were absent from this scan."
                    + " Files absent from the scan are not marked for removal.\n"
                    + "Absent from this scan: config/ünï/x.toml.\n"
                    + "Renamed, recognised by mod id: alpha-1.0.jar -> alpha-1.1.jar." + nl,
                    maker("build-list", instance.toString()).out());
            assertTrue(Files.readString(home.resolve("patch-list.txt"))
                    .contains(" | mods/alpha-1.1.jar | alpha-1.0.jar" + nl));
            String mod = ReleaseReport.size(sizes("mods/alpha-1.1.jar"));
            assertEquals("Updated 1 mod: alpha-1.0.jar -> alpha-1.1.jar." + nl
                    + "1 file is no longer listed (players keep their copy): config/ünï/x.toml."
                    + nl
                    + "Release 2 holds 4 files (" + ReleaseReport.size(sizes("mods/alpha-1.1.jar",
                            "mods/Plain Tool.jar", "config/alpha % = #.json", "icon.png"))
                    + ")." + nl
                    + "A player on release 1 downloads 1 file (" + mod + ")." + nl
                    + "Release 2 lists 1 content object (" + mod + ") that release 1 in web/ did"
                    + " not." + nl
                    + address
                    + String.format(RELEASE, 2) + nl, maker("publish", feed).out());

            ProcessRun second = run(playerJar, "check", profile.toString());
            assertEquals(0, second.status(), second.err());
            assertSameBytes("mods/alpha-1.1.jar");
            assertFalse(Files.exists(profile.resolve("mods/alpha-1.0.jar")));
            assertSameBytes("mods/Plain Tool.jar");
            // Absent files are never removed from players.
            assertEquals("x = 1", Files.readString(profile.resolve("config/ünï/x.toml")));

            // Nothing left to fetch: a third check asks for the manifest only.
            int before = server.requests().size();
            ProcessRun third = run(playerJar, "check", profile.toString());
            assertEquals(0, third.status(), third.err());
            assertEquals(List.of("/manifest.patch"),
                    server.requests().subList(before, server.requests().size()));
        }
    }

    /** Runs a patcher archive as its own process, started in the working folder. */
    private static ProcessRun runIn(Path working, Path jar, String... args) throws Exception {
        return ProcessRun.of(new ProcessBuilder(TestSupport.childJvm().english().trusting()
                .jar(jar, args)).directory(working.toFile()));
    }

    /**
     * A newer archive unpacked elsewhere and run from inside the publisher folder
     * (java -jar ../new/Quorlin-Fernshade-Patch.jar publish): its own folder has no keys, the
     * folder the maker stands in has them. Publish, the watcher, init and build-list name both
     * folders and send the maker to the archive there, never to init, which would make keys no
     * player's kit accepts; from a folder without keys the sentence names the archive's
     * folder. Following the sentence publishes.
     */
    @Test
    void aNewerArchiveRunFromThePublisherFolderSendsTheMakerToItsKeys() throws Exception {
        mod(instance, "mods/alpha-1.0.jar", "alpha");
        maker("init");
        maker("build-list", instance.toString());
        Path newer = TestSupport.copyJar(Files.createDirectories(temp.resolve("new version")));
        String feed = "https://cdn.example.com/manifest.patch";
        String nl = System.lineSeparator();
        String sent = "Patch stopped: The folder of this Quorlin-Fernshade-Patch.jar ("
                + newer.getParent() + ") has no signing keys, but the folder you are in ("
                + home.toRealPath() + ") has them: run the Quorlin-Fernshade-Patch.jar that lies"
                + " there (copy this one there first to use it), and do not run init again,"
                + " since new keys would not match your players' kits." + nl;
        for (List<String> command : List.of(List.of("publish", feed),
                List.of("publish", "--after", "16", feed),
                List.of("watch", "abc", "https://0123abcd.r2.cloudflarestorage.com"),
                List.of("init"), List.of("build-list", instance.toString()))) {
            ProcessRun run = runIn(home, newer, command.toArray(String[]::new));
            assertEquals(1, run.status(), run.out());
            assertEquals(sent, run.err());
        }
        // Neither a second key pair nor a list lands beside the archive run from elsewhere.
        assertFalse(Files.exists(newer.resolveSibling(PublisherFolder.PUBLIC_KEY)));
        assertFalse(Files.exists(newer.resolveSibling(PublisherFolder.PATCH_LIST)));
        ProcessRun elsewhere = runIn(temp, newer, "publish", feed);
        assertEquals(1, elsewhere.status(), elsewhere.out());
        assertEquals("Patch stopped: " + SigningKeys.noKeys(newer.getParent()) + nl,
                elsewhere.err());
        assertFalse(Files.exists(newer.resolveSibling(PublisherFolder.PRIVATE_KEY)));
        assertFalse(Files.exists(newer.resolveSibling("web")));

        // The archive of the publisher folder, run from there, publishes on.
        ProcessRun here = runIn(home, home.resolve(PublisherFolder.PATCHER), "publish", feed);
        assertEquals(0, here.status(), here.err());
        assertTrue(here.out().endsWith(String.format(RELEASE, 1) + nl), here.out());
    }

    @Test
    void publishRefusesWhileAnotherPublisherRunsAndChecksTheAddressFirst() throws Exception {
        Path jar = home.resolve(PublisherFolder.PATCHER);
        try (PublisherLock held = WatchPublisher.acquire(home)) {
            assertTrue(held.lock().isValid());
            ProcessRun busy = run(jar, "publish", "https://cdn.example.com/manifest.patch");
            assertEquals(1, busy.status());
            assertEquals("Patch stopped: " + PublisherFolder.BUSY + System.lineSeparator(),
                    busy.err());
        }
        Files.delete(home.resolve(".publisher.lock"));
        ProcessRun prompt = run(jar, "publish");
        assertEquals(1, prompt.status());
        assertEquals("Public HTTPS URL for manifest.patch: ", prompt.out());
        assertEquals("Patch stopped: " + FeedAddress.BAD_FEED_URL + System.lineSeparator(),
                prompt.err());
        assertFalse(Files.exists(home.resolve(".publisher.lock")));
        assertFalse(Files.exists(home.resolve("web")));
    }

    /**
     * Under a locale that is not UTF-8 the scan reads a name beyond ASCII with U+FFFD in place
     * of its letters: build-list names the locale as the cause rather than list a file that
     * does not exist, and leaves the list as it was.
     */
    @ParameterizedTest(name = "{0}")
    @CsvSource({"config/caf\u00e9 cr\u00e8me.toml, name the file or folder config/caf",
        // The first letter of a name at the top of the instance, the first of its path.
        "\u00e9tat.txt, tat.txt; set LANG"})
    void buildListUnderALocaleWithoutUtf8NamesTheLocaleAndWritesNoList(String name,
            String shown) throws Exception {
        Path plain = Files.createDirectories(temp.resolve("plain instance/mods")).getParent();
        mod(plain, "mods/lanterns-1.0.jar", "lanterns");
        write(plain, name, "flavour = 3");
        ProcessRun result = ProcessRun.of(TestSupport.locale(new ProcessBuilder(
                TestSupport.childJvm().jar(home.resolve(PublisherFolder.PATCHER), "build-list",
                        plain.toString())), "LANG=C"));

        assertEquals(1, result.status(), result.out());
        assertTrue(result.err().startsWith("Patch stopped: This system's language setting cannot"
                + " name the file or folder "), result.err());
        assertTrue(result.err().contains(shown), result.err());
        assertTrue(result.err().endsWith("; set LANG=C.UTF-8 (or another UTF-8 locale) and try"
                + " again." + System.lineSeparator()), result.err());
        assertFalse(Files.exists(home.resolve("patch-list.txt")));
    }

    @Test
    void buildListWithoutAFolderNeedsADesktopAndNamesTheRememberedFolder() throws Exception {
        ProcessRun headless = run(List.of("-Djava.awt.headless=true"),
                home.resolve(PublisherFolder.PATCHER), "build-list");
        assertEquals(1, headless.status());
        assertEquals("Patch stopped: No desktop is available for the folder chooser. Run: java"
                + " -jar Quorlin-Fernshade-Patch.jar build-list <instance-folder>"
                + System.lineSeparator(), headless.err());

        // Once a build remembers the instance, the line to type names it, quoted for the shell
        // (the folder's name holds a space, a quote and a letter beyond ASCII).
        Path quoted = Files.createDirectories(temp.resolve("Ann's instance ä/mods")).getParent();
        mod(quoted, "mods/alpha-1.0.jar", "alpha");
        maker("build-list", quoted.toString());
        ProcessRun remembered = ProcessRun.of(TestSupport.childJvm().english()
                .options(List.of("-Djava.awt.headless=true"))
                .jar(home.resolve(PublisherFolder.PATCHER), "build-list"));
        assertEquals(1, remembered.status());
        String line = "java -jar Quorlin-Fernshade-Patch.jar build-list '"
                + quoted.toRealPath().toString().replace("'", "'\\''") + "'";
        assertEquals("Patch stopped: No desktop is available for the folder chooser. Run: "
                + line + System.lineSeparator(), remembered.err());
        // The line works as printed: the shell hands the folder over whole.
        ProcessRun typed = ProcessRun.of(new ProcessBuilder("sh", "-c", line.replace(
                "java -jar Quorlin-Fernshade-Patch.jar build-list", "printf %s")));
        assertEquals(quoted.toRealPath().toString(), typed.out());

        // A remembered folder that is gone is not offered.
        TestSupport.deleteTree(quoted);
        ProcessRun gone = run(List.of("-Djava.awt.headless=true"),
                home.resolve(PublisherFolder.PATCHER), "build-list");
        assertEquals(headless.err(), gone.err());
    }

    /**
     * Under a locale that is not UTF-8 a patch list row naming a file beyond ASCII cannot be
     * read: publish names the locale as the cause, as build-list does, and writes no release.
     */
    @Test
    void publishUnderALocaleWithoutUtf8NamesTheLocaleAndWritesNoRelease() throws Exception {
        Path plain = Files.createDirectories(temp.resolve("plain instance/mods")).getParent();
        mod(plain, "mods/lanterns-1.0.jar", "lanterns");
        write(plain, "config/caf\u00e9.toml", "flavour = 3");
        maker("init");
        maker("build-list", plain.toString());
        ProcessRun result = ProcessRun.of(TestSupport.locale(new ProcessBuilder(TestSupport
                .childJvm().jar(home.resolve(PublisherFolder.PATCHER), "publish",
                        "https://cdn.example.com/manifest.patch")), "LANG=C"));

        assertEquals(1, result.status(), result.out());
        assertTrue(result.err().startsWith("Patch stopped: This system's language setting cannot"
                + " name the file or folder "), result.err());
        assertTrue(result.err().endsWith("; set LANG=C.UTF-8 (or another UTF-8 locale) and try"
                + " again." + System.lineSeparator()), result.err());
        assertFalse(Files.exists(home.resolve("web/manifest.patch")));
    }
}
