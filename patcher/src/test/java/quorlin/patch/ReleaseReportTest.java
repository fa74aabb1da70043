package quorlin.patch;

import static org.junit.jupiter.api.Assertions.assertEquals;
import static org.junit.jupiter.api.Assertions.assertThrows;
import static org.junit.jupiter.api.Assertions.assertTrue;
import static quorlin.patch.MakerFixture.jar;
import static quorlin.patch.MakerFixture.mod;
import static quorlin.patch.MakerFixture.write;

import java.io.ByteArrayOutputStream;
import java.io.IOException;
import java.io.PrintStream;
import java.io.RandomAccessFile;
import java.net.URI;
import java.nio.charset.StandardCharsets;
import java.nio.file.Files;
import java.nio.file.Path;
import java.nio.file.attribute.FileTime;
import java.util.ArrayList;
import java.util.List;
import org.junit.jupiter.api.BeforeEach;
import org.junit.jupiter.api.Test;
import org.junit.jupiter.api.io.TempDir;
import org.junit.jupiter.params.ParameterizedTest;
import org.junit.jupiter.params.provider.CsvSource;

/**
 * What publish tells the maker about each release, from real publisher folders: the instance is
 * scanned by the list build and published as the maker's commands do.
 */
class ReleaseReportTest {
    private static final URI FEED = URI.create("https://cdn.example.com/pack%20a/manifest.patch");
    private static final String RELEASE = "Release %d. Upload web/files first, then"
            + " web/manifest.patch. Share player-kit for first-time setup.";
    private static final String ADDRESS = "Address in player-kit/feed.properties: " + FEED;

    @TempDir
    Path root;
    Path home;
    Path instance;
    ByteArrayOutputStream printed = new ByteArrayOutputStream();

    @BeforeEach
    void makePublisherFolder() throws IOException {
        MakerFixture maker = MakerFixture.create(root, "mods/example-1.0.jar")
                .withStandInPatcher().withKeys();
        home = maker.folder;
        instance = maker.instance;
        write(instance, "config/a.toml", "a = 1");
    }

    /** Publishes patch-list.txt as it stands with the publish command; the lines it printed. */
    private List<String> publish(String address) throws IOException {
        printed.reset();
        QuorlinPatch.publishIn(home, address,
                new PrintStream(printed, true, StandardCharsets.UTF_8));
        return printed.toString(StandardCharsets.UTF_8).lines().toList();
    }

    /** Build Patch List, then Publish. */
    private List<String> release() throws IOException {
        PatchList.build(home, instance);
        return publish(FEED.toString());
    }

    private long size(String relative) throws IOException {
        return Files.size(instance.resolve(relative));
    }

    @Test
    void eachReleaseNamesItsChangesSizesAndDownloadAndARepeatedListWarns() throws IOException {
        write(instance, "config/c.toml", "c");
        long first = size("mods/example-1.0.jar") + 5 + 1;
        assertEquals(List.of(
                "Release 1 holds 3 files (" + first + " bytes).",
                "Release 1 lists 3 content objects (" + first + " bytes); web/ held no release"
                        + " before it.",
                ADDRESS,
                Publisher.FIRST_RELEASE,
                String.format(RELEASE, 1)), release());

        // A config file changes, another one arrives with the same content, the mod is updated
        // under a new name and a config file is deleted.
        write(instance, "config/a.toml", "a = 2, longer");
        write(instance, "config/b.toml", "a = 2, longer");
        Files.delete(instance.resolve("mods/example-1.0.jar"));
        mod(instance, "mods/example-1.1.jar", "example");
        Files.delete(instance.resolve("config/c.toml"));
        long mod = size("mods/example-1.1.jar");
        assertEquals(List.of(
                // The mod's new file retires its old one: an update, not an addition.
                "Added 1 file: config/b.toml.",
                "Updated 1 mod: example-1.0.jar -> example-1.1.jar.",
                "Changed 1 file: config/a.toml.",
                "1 file is no longer listed (players keep their copy): config/c.toml.",
                "Release 2 holds 3 files (" + (mod + 26) + " bytes).",
                // The player fetches each of the three files; the host gets one object per content.
                "A player on release 1 downloads 3 files (" + (mod + 26) + " bytes).",
                "Release 2 lists 2 content objects (" + (mod + 13) + " bytes) that release 1 in"
                        + " web/ did not.",
                ADDRESS,
                String.format(RELEASE, 2)), release());

        // A mod added without Build Patch List: the release is the one before, renumbered, and
        // the mods folder is newer than the list.
        mod(instance, "mods/forgotten.jar", "forgotten");
        assertEquals(List.of(
                "Release 3 holds 3 files (" + (mod + 26) + " bytes).",
                "A player on release 2 downloads nothing.",
                "Release 3 lists no content object that release 2 in web/ did not.",
                ADDRESS,
                "Warning: release 3 lists exactly the files of release 2, so Build Patch List may"
                        + " not have run.",
                "Warning: mods changed after patch-list.txt was written, so this release may miss"
                        + " what changed; run Build Patch List, then publish again.",
                String.format(RELEASE, 3)), publish(FEED.toString()));

        // Built again, and the scan found nothing new but the mod: release 4 holds it. Built
        // once more with no change at all: the warning says the build ran and found nothing.
        release();
        // The file system's clock moves in ticks of a few milliseconds: the release in web/ is
        // dated a second back, as a maker's next build comes after it.
        Path written = home.resolve("web/manifest.patch");
        Files.setLastModifiedTime(written, FileTime.fromMillis(
                Files.getLastModifiedTime(written).toMillis() - 1_000));
        List<String> unchanged = release();
        assertEquals(List.of("Warning: release 5 lists exactly the files of release 4; Build Patch"
                + " List ran since and found no change."), warnings(unchanged),
                unchanged.toString());
    }

    /**
     * The case: a publish that stopped on a missing source had already placed the
     * object of an earlier row in web/files, which never reached the host. The count compares
     * the two releases' lists and says so, whatever web/files holds.
     */
    @Test
    void theObjectCountComparesWithTheReleaseInWebNotWithWhatWebFilesHolds()
            throws IOException {
        release();
        write(instance, "config/b.toml", "bb");
        write(instance, "config/c.toml", "ccc");
        write(instance, "config/d.toml", "dddd");
        PatchList.build(home, instance);
        Files.delete(instance.resolve("config/c.toml"));
        assertThrows(IOException.class, () -> publish(FEED.toString()));
        assertTrue(Files.exists(home.resolve("web/files").resolve(
                Releases.sha("bb".getBytes(StandardCharsets.UTF_8)) + ".bin")));

        write(instance, "config/c.toml", "ccc");
        assertTrue(publish(FEED.toString()).contains("Release 2 lists 3 content objects (9 bytes)"
                + " that release 1 in web/ did not."), printed.toString(StandardCharsets.UTF_8));
    }

    /**
     * Jars gone from mods/ while others came, as publish sees them against the release before:
     * a jar without Fabric metadata under a new name is named as a new version of its old self
     * unless a row retires the old name; unrelated jars are named as perhaps one mod; a Fabric
     * mod, which the list follows by its id, and files outside mods/ never are. Each case
     * deletes and writes files (";"-separated), then may give the old name by hand (the "|"
     * field) as the maker's guide says; the warnings are given as "new > old" for a likely
     * rename and "new, … ? old, …" for perhaps one mod.
     */
    @ParameterizedTest(name = "{0}")
    @CsvSource(delimiter = '@', nullValues = "NONE", value = {
        "one rename@mods/forgeful-3.1.jar@mods/forgeful-3.2.jar@NONE"
                + "@mods/forgeful-3.2.jar > mods/forgeful-3.1.jar",
        "a rename whose old name is given by hand@mods/forgeful-3.1.jar@mods/forgeful-3.2.jar"
                + "@mods/forgeful-3.2.jar | forgeful-3.1.jar@NONE",
        "two renames@mods/forgeful-3.1.jar;mods/Glow Caves_2.0.jar"
                + "@mods/glow caves_v2.1.jar;mods/forgeful-3.2.jar@NONE"
                + "@mods/glow caves_v2.1.jar > mods/Glow Caves_2.0.jar"
                + ";mods/forgeful-3.2.jar > mods/forgeful-3.1.jar",
        "two unrelated changes@mods/Glow Caves_2.0.jar@mods/ember-1.0.jar@NONE"
                + "@mods/ember-1.0.jar ? mods/Glow Caves_2.0.jar",
        "a rename beside an unrelated change@mods/forgeful-3.1.jar;mods/Glow Caves_2.0.jar"
                + "@mods/forgeful-3.2.jar;mods/ember-1.0.jar@NONE"
                + "@mods/forgeful-3.2.jar > mods/forgeful-3.1.jar"
                + ";mods/ember-1.0.jar ? mods/Glow Caves_2.0.jar",
        "a jar dropped, none added@mods/forgeful-3.1.jar@NONE@NONE@NONE",
        "a config file dropped@config/old.toml@NONE@NONE@NONE",
        "a config file renamed@config/old.toml@config/new.toml@NONE@NONE",
        "a Fabric mod renamed@mods/example-1.0.jar@mods/example-1.1.jar@NONE@NONE",
    })
    void aJarGoneWhileAnotherCameIsNamedUnlessARowRetiresIt(String name, String deleted,
            String written, String byHand, String warnings) throws IOException {
        jar(instance, "mods/forgeful-3.1.jar", null);
        jar(instance, "mods/Glow Caves_2.0.jar", null);
        write(instance, "config/old.toml", "old");
        release();
        for (String file : deleted.split(";")) {
            Files.delete(instance.resolve(file));
        }
        for (String file : written == null ? new String[0] : written.split(";")) {
            if (file.startsWith("mods/example")) {
                mod(instance, file, "example");
            } else if (file.startsWith("mods/")) {
                jar(instance, file, null);
            } else {
                write(instance, file, file);
            }
        }
        PatchList.build(home, instance);
        if (byHand != null) {
            String[] row = byHand.split(" \\| ");
            Path list = home.resolve("patch-list.txt");
            List<String> lines = new ArrayList<>(Files.readAllLines(list));
            lines.replaceAll(line -> line.endsWith(" | " + row[0]) ? line + " | " + row[1] : line);
            Files.write(list, lines);
        }
        List<String> expected = new ArrayList<>();
        for (String warning : warnings == null ? new String[0] : warnings.split(";")) {
            expected.add(MakerFixture.renameWarning(warning));
        }
        List<String> lines = publish(FEED.toString());
        assertEquals(expected, warnings(lines), lines.toString());
        // After every other line but the release line.
        assertEquals(lines.subList(lines.size() - 1 - expected.size(), lines.size() - 1),
                expected, lines.toString());
    }

    @ParameterizedTest
    @CsvSource({"scope line", "server.properties"})
    void aServerReleaseSpeaksOfAServerAndAScopeFileEditedAfterTheListWarns(String why)
            throws IOException {
        Path scope = home.resolve("patch-scope.txt");
        Files.writeString(scope, why.equals("scope line") ? InstanceFiles.SERVER_SIDE + "\n" : "");
        if (why.equals("server.properties")) {
            write(instance, "server.properties", "motd=Fernshade");
            Files.writeString(scope, "- server.properties\n");
        }
        release();
        write(instance, "config/a.toml", "a = 2");
        List<String> second = release();
        assertTrue(second.contains("A server on release 1 downloads 1 file (5 bytes)."),
                second.toString());

        // The scope file edited after the list was built: the release may miss what it changes.
        Files.writeString(scope, Files.readString(scope) + "- config/a.toml\n");
        // (dated ahead rather than waiting for the clock on a coarse file system)
        Path list = home.resolve("patch-list.txt");
        Files.setLastModifiedTime(scope, FileTime.fromMillis(
                Files.getLastModifiedTime(list).toMillis() + 2000));
        List<String> third = publish(FEED.toString());
        assertEquals(List.of("Warning: release 3 lists exactly the files of release 2, so Build"
                + " Patch List may not have run.", "Warning: patch-scope.txt changed after"
                + " patch-list.txt was written, so this release may miss what changed; run Build"
                + " Patch List, then publish again."), warnings(third), third.toString());
        // Built again: the scope file is older than the list, and the file is left out.
        Files.setLastModifiedTime(scope, FileTime.fromMillis(
                Files.getLastModifiedTime(list).toMillis() - 3_600_000));
        List<String> fourth = release();
        assertEquals(List.of(), warnings(fourth), fourth.toString());
        assertTrue(fourth.contains("1 file is no longer listed (players keep their copy):"
                + " config/a.toml."), fourth.toString());
    }

    @Test
    void aRenamedModWithCapitalLettersIsUpdatedNotReportedAsNoLongerListed()
            throws IOException {
        mod(instance, "mods/Lantern Lights-1.0.jar", "lanterns");
        release();
        Files.delete(instance.resolve("mods/Lantern Lights-1.0.jar"));
        mod(instance, "mods/Lantern Lights-1.1.jar", "lanterns");

        List<String> lines = release();
        assertEquals("Updated 1 mod: Lantern Lights-1.0.jar -> Lantern Lights-1.1.jar.",
                lines.get(0));
        assertEquals(List.of(), lines.stream()
                .filter(line -> line.contains("no longer listed")).toList());
    }

    @Test
    void aFileOf64MiBOrMoreIsNamedOnceWhenItFirstShips() throws IOException {
        // Sparse files: the publish reads and copies them whole, the disk holds little.
        for (String name : List.of("config/almost.bin", "config/cache.bin")) {
            try (RandomAccessFile file = new RandomAccessFile(
                    write(instance, name, "").toFile(), "rw")) {
                file.setLength(ReleaseReport.LARGE_FILE - (name.contains("almost") ? 1 : 0));
            }
        }
        List<String> first = release();
        assertEquals(List.of("Warning: config/cache.bin is 64.0 MiB; is it meant to ship? If"
                + " not, leave it out with the line \"- config/cache.bin\" in patch-scope.txt.",
                Publisher.FIRST_RELEASE), warnings(first), first.toString());
        assertEquals("Release 1 holds 4 files (128.0 MiB).", first.get(0));

        write(instance, "config/a.toml", "a = 2");
        List<String> second = release();
        assertEquals(List.of(), warnings(second), second.toString());
        assertEquals("Changed 1 file: config/a.toml.", second.get(0));
    }

    private static List<String> warnings(List<String> lines) {
        List<String> warnings = new ArrayList<>();
        for (String line : lines) {
            if (line.startsWith("Warning: ")) {
                warnings.add(line);
            }
        }
        return warnings;
    }

    @ParameterizedTest
    @CsvSource(delimiter = ';', value = {
        "'  https://cdn.example.com/pack%20a/manifest.patch '; ",
        "https://cdn.example.com/pack%20b/manifest.patch; 1",
        "https://updates.example.net/pack%20a/manifest.patch; 1",
    })
    void anAddressOtherThanTheKitsWarnsThatEveryPlayerNeedsTheNewKit(String address,
            String warns) throws IOException {
        release();
        write(instance, "config/a.toml", "a = 2");
        List<String> lines = release(address);
        List<String> expected = warns == null ? List.of() : List.of("Warning: the address differs"
                + " from " + FEED + " in player-kit/feed.properties, so every player needs the new"
                + " player kit.");
        assertEquals(expected, warnings(lines), lines.toString());
        assertEquals(String.format(RELEASE, 2), lines.get(lines.size() - 1));
        // The kit takes the new address all the same.
        assertEquals(URI.create(address.strip()), Publisher.publisherFeedUrl(home));
    }

    @Test
    void aReleaseThatCorrectsTheAddressRepeatsTheFilesWithoutTheRepeatWarning()
            throws IOException {
        // A typo in the host's name is accepted: only the player kit shows it.
        List<String> typo = release("https://cnd.example.com/pack%20a/manifest.patch");
        assertTrue(typo.contains("Address in player-kit/feed.properties:"
                + " https://cnd.example.com/pack%20a/manifest.patch"), typo.toString());
        // Published again under the right address, the same files: no sign of a missed build.
        List<String> corrected = publish(FEED.toString());
        assertEquals(List.of("Warning: the address differs from"
                + " https://cnd.example.com/pack%20a/manifest.patch in player-kit/feed.properties,"
                + " so every player needs the new player kit."), warnings(corrected),
                corrected.toString());
        // Under the same address again, the repeat is worth a word.
        List<String> repeated = publish(FEED.toString());
        assertEquals(List.of("Warning: release 3 lists exactly the files of release 2, so Build"
                + " Patch List may not have run."), warnings(repeated), repeated.toString());
    }

    private List<String> release(String address) throws IOException {
        PatchList.build(home, instance);
        return publish(address);
    }

    @ParameterizedTest
    @CsvSource(delimiter = ';', value = {
        "0; 0 bytes",
        "1; 1 byte",
        "1023; 1023 bytes",
        "1024; 1.0 KiB",
        "1536; 1.5 KiB",
        "1048523; 1023.9 KiB",
        "1048575; 1.0 MiB",
        "67108864; 64.0 MiB",
        "536870912; 512.0 MiB",
        "5905580032; 5.5 GiB",
        "1099511627776; 1024.0 GiB",
    })
    void sizesReadAsPeopleWriteThem(long bytes, String text) {
        assertEquals(text, ReleaseReport.size(bytes));
    }

    @Test
    void theWatchersReleaseIsReportedAgainstTheLiveReleaseWithoutTheReleaseLine()
            throws IOException {
        release();
        Feed live = ReleaseManifest.readFeed(Files.readAllBytes(home.resolve(
                "web/manifest.patch")), ReleaseManifest.publicKey(Digests.encode(
                        SigningKeys.readKey(home, PublisherFolder.PUBLIC_KEY))));
        // A release written to web/ but never uploaded: players still have the live one.
        write(instance, "config/a.toml", "a = 2");
        release();

        write(instance, "config/b.toml", "b");
        PatchList.build(home, instance);
        PrintStream out = new PrintStream(printed, true, StandardCharsets.UTF_8);
        printed.reset();
        assertEquals(3, Publisher.publish(home, FEED, live, out).sequence());
        long mod = size("mods/example-1.0.jar");
        assertEquals(List.of(
                "Added 1 file: config/b.toml.",
                "Changed 1 file: config/a.toml.",
                "Release 3 holds 3 files (" + (mod + 6) + " bytes).",
                "A player on release 1 downloads 2 files (6 bytes).",
                // The host has what release 1 lists; release 2 never reached it.
                "Release 3 lists 2 content objects (6 bytes) that the live release 1 did not.",
                ADDRESS),
                printed.toString(StandardCharsets.UTF_8).lines().toList());
    }
}
