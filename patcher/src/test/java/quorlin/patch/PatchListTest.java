package quorlin.patch;

import static org.junit.jupiter.api.Assertions.assertArrayEquals;
import static org.junit.jupiter.api.Assertions.assertEquals;
import static org.junit.jupiter.api.Assertions.assertFalse;
import static org.junit.jupiter.api.Assertions.assertThrows;
import static org.junit.jupiter.api.Assertions.assertTrue;
import static quorlin.patch.MakerFixture.jar;
import static quorlin.patch.MakerFixture.mod;
import static quorlin.patch.MakerFixture.write;

import java.io.IOException;
import java.nio.charset.StandardCharsets;
import java.nio.file.Files;
import java.nio.file.Path;
import java.nio.file.attribute.FileTime;
import java.util.ArrayList;
import java.util.List;
import java.util.stream.Collectors;
import org.junit.jupiter.api.BeforeEach;
import org.junit.jupiter.api.Test;
import org.junit.jupiter.api.io.TempDir;
import org.junit.jupiter.params.ParameterizedTest;
import org.junit.jupiter.params.provider.CsvSource;

class PatchListTest {
    private static final String NL = System.lineSeparator();

    @TempDir
    Path temp;
    Path home;
    Path instance;

    @BeforeEach
    void makeFolders() throws IOException {
        home = Files.createDirectories(temp.resolve("publisher % = #"));
        instance = Files.createDirectories(temp.resolve("Inst ä")).toRealPath();
        Files.createDirectories(instance.resolve("mods"));
    }

    private String build() throws IOException {
        return PatchList.build(home, instance);
    }

    private String list() throws IOException {
        return Files.readString(home.resolve("patch-list.txt"));
    }

    private String source(String relative) {
        return instance.resolve(relative).toString();
    }

    /** The generated block for key/destination pairs, with optional " | old names". */
    private String block(String... keysAndRows) {
        StringBuilder text = new StringBuilder(PatchList.BEGIN).append(NL);
        for (int i = 0; i < keysAndRows.length; i += 2) {
            text.append("# mod-key ").append(keysAndRows[i]).append(NL);
            String[] row = keysAndRows[i + 1].split(" \\| ", 2);
            text.append(source(row[0])).append(" | ").append(row[0]);
            if (row.length > 1) {
                text.append(" | ").append(row[1]);
            }
            text.append(NL);
        }
        return text.append(PatchList.END).append(NL).toString();
    }

    @Test
    void firstBuildWritesTheGeneratedBlockInScanOrder() throws IOException {
        mod(instance, "mods/Sodium 0.5 #.jar", "sodium");
        mod(instance, "mods/plain.jar", null);
        write(instance, "config/sodium % = #.json", "{}");
        write(instance, "icon.png", "i");
        String summary = build();
        assertEquals("Scanned 2 mod JARs and 2 other files. Wrote 4 entries to patch-list.txt.",
                summary);
        assertEquals(block(
                "path:config/sodium % = #.json", "config/sodium % = #.json",
                "path:icon.png", "icon.png",
                "fabric:sodium", "mods/Sodium 0.5 #.jar",
                "file:plain.jar", "mods/plain.jar"), list());
        assertEquals(instance.toString(),
                Files.readString(home.resolve("patch-instance.txt"), StandardCharsets.UTF_8));
        assertFalse(Files.exists(home.resolve("patch-list.previous.txt")));
    }

    @Test
    void aRebuildWithNothingChangedRewritesTheSameTextAndKeepsNoPrevious() throws IOException {
        mod(instance, "mods/a.jar", "alpha");
        build();
        String first = list();
        FileTime old = FileTime.fromMillis(1_000_000L);
        Files.setLastModifiedTime(home.resolve("patch-list.txt"), old);
        Files.setLastModifiedTime(home.resolve("patch-instance.txt"), old);
        build();
        assertEquals(first, list());
        assertFalse(Files.exists(home.resolve("patch-list.previous.txt")));
        assertTrue(old.compareTo(Files.getLastModifiedTime(home.resolve("patch-list.txt"))) < 0);
        assertTrue(
                old.compareTo(Files.getLastModifiedTime(home.resolve("patch-instance.txt"))) < 0);
    }

    @Test
    void aRenamedFabricModAccumulatesOldNamesAndTheListBeforeIsKept() throws IOException {
        mod(instance, "mods/mymod-1.0.jar", "mymod");
        build();
        byte[] firstBytes = Files.readAllBytes(home.resolve("patch-list.txt"));
        Files.move(instance.resolve("mods/mymod-1.0.jar"), instance.resolve("mods/mymod-1.1.jar"));
        build();
        assertEquals(block("fabric:mymod", "mods/mymod-1.1.jar | mymod-1.0.jar"), list());
        assertArrayEquals(firstBytes, Files.readAllBytes(home.resolve("patch-list.previous.txt")));

        Files.move(instance.resolve("mods/mymod-1.1.jar"), instance.resolve("mods/mymod-1.2.jar"));
        assertEquals("Scanned 1 mod JARs and 0 other files. Wrote 1 entries to patch-list.txt.\n"
                + "Renamed, recognised by mod id: mymod-1.1.jar -> mymod-1.2.jar.", build());
        assertEquals(block("fabric:mymod", "mods/mymod-1.2.jar | mymod-1.0.jar, mymod-1.1.jar"),
                list());

        // The mod goes back to an earlier name: that name is no longer retired.
        Files.move(instance.resolve("mods/mymod-1.2.jar"), instance.resolve("mods/mymod-1.0.jar"));
        build();
        assertEquals(block("fabric:mymod", "mods/mymod-1.0.jar | mymod-1.1.jar, mymod-1.2.jar"),
                list());
    }

    @Test
    void anOldNameBorneByAnotherModIsDropped() throws IOException {
        mod(instance, "mods/shared.jar", "first");
        build();
        Files.move(instance.resolve("mods/shared.jar"), instance.resolve("mods/first-2.jar"));
        mod(instance, "mods/shared.jar", "second");
        build();
        assertEquals(block("fabric:first", "mods/first-2.jar",
                "fabric:second", "mods/shared.jar"), list());
    }

    @Test
    void aCaseOnlyRenameAddsNoOldName() throws IOException {
        mod(instance, "mods/MyMod.jar", "mymod");
        build();
        Files.move(instance.resolve("mods/MyMod.jar"), instance.resolve("mods/mymod.jar"));
        build();
        assertEquals(block("fabric:mymod", "mods/mymod.jar"), list());
    }

    @ParameterizedTest
    @CsvSource(delimiter = ';', value = {
        "no metadata",
        "{\"id\": \"Upper\"}",
        "{\"id\": \"a\"}",
        "{\"id\": \"a1234567890123456789012345678901234567890123456789012345678901234\"}",
        "{\"id\": \"esc\\u0061ped\"}",
    })
    void aModWithoutAValidIdIsKeyedByFileNameAndItsRenameCountsAsAbsent(String metadata)
            throws IOException {
        jar(instance, "mods/Tool-1.jar", metadata.equals("no metadata") ? null : metadata);
        build();
        assertEquals(block("file:tool-1.jar", "mods/Tool-1.jar"), list());
        Files.move(instance.resolve("mods/Tool-1.jar"), instance.resolve("mods/Tool-2.jar"));
        assertEquals("Scanned 1 mod JARs and 0 other files. Wrote 1 entries to patch-list.txt.\n"
                + "1 previous entries were absent from this scan. Files absent from the scan"
                + " are not marked for removal.\nAbsent from this scan: mods/Tool-1.jar.\n"
                + "New in this scan: mods/Tool-2.jar.\n"
                + MakerFixture.renameWarning("mods/Tool-2.jar > mods/Tool-1.jar"), build());
        assertEquals(block("file:tool-2.jar", "mods/Tool-2.jar"), list());
    }

    /**
     * The list build's summary links jars gone from mods/ with jars new there, after its own
     * lines, on real folders: a jar without Fabric metadata under a new name, unless a row
     * retires the old name (a row written by hand, or a generated row that carries it, as the
     * maker's guide says); unrelated jars as perhaps one mod; never a Fabric mod, which the
     * list follows by its id, nor a file outside mods/. Deleted and written files are
     * ";"-separated; the warnings are in MakerFixture.renameWarning's shorthand.
     */
    @ParameterizedTest(name = "{0}")
    @CsvSource(delimiter = '@', nullValues = "NONE", value = {
        "one rename@mods/forgeful-3.1.jar@mods/forgeful-3.2.jar@NONE"
                + "@mods/forgeful-3.2.jar > mods/forgeful-3.1.jar",
        "a rename retired by a handwritten row@mods/forgeful-3.1.jar"
                + "@mods/forgeful-3.2.jar;mods/ember-1.0.jar@handwritten@NONE",
        "a rename retired by a carrier row@mods/forgeful-3.1.jar@mods/forgeful-3.2.jar"
                + "@carrier@NONE",
        "two renames@mods/forgeful-3.1.jar;mods/glowcaves-2.0.jar"
                + "@mods/forgeful-3.2.jar;mods/glowcaves-2.1.jar@NONE"
                + "@mods/forgeful-3.2.jar > mods/forgeful-3.1.jar"
                + ";mods/glowcaves-2.1.jar > mods/glowcaves-2.0.jar",
        "two unrelated changes@mods/glowcaves-2.0.jar@mods/ember-1.0.jar@NONE"
                + "@mods/ember-1.0.jar ? mods/glowcaves-2.0.jar",
        "two gone, one new@mods/forgeful-3.1.jar;mods/glowcaves-2.0.jar@mods/ember-1.0.jar@NONE"
                + "@mods/ember-1.0.jar ? mods/forgeful-3.1.jar, mods/glowcaves-2.0.jar",
        "two versions gone, one new@mods/forgeful-3.0.jar;mods/forgeful-3.1.jar"
                + "@mods/forgeful-3.2.jar@NONE"
                + "@mods/forgeful-3.2.jar ? mods/forgeful-3.0.jar, mods/forgeful-3.1.jar",
        "a config file dropped@config/old.toml@NONE@NONE@NONE",
        "a config file renamed@config/old.toml@config/new.toml@NONE@NONE",
        "a Fabric mod renamed@mods/lanterns-1.0.jar@mods/lanterns-1.1.jar@NONE@NONE",
    })
    void aJarGoneWhileAnotherCameIsNamedAfterTheSummaryUnlessARowRetiresIt(String name,
            String deleted, String written, String retiredBy, String warnings)
            throws IOException {
        MakerFixture maker = MakerFixture.create(temp.resolve("maker"), "mods/lanterns-1.0.jar");
        Path folder = maker.folder;
        Path game = maker.instance;
        jar(game, "mods/forgeful-3.0.jar", null);
        jar(game, "mods/forgeful-3.1.jar", null);
        jar(game, "mods/glowcaves-2.0.jar", null);
        write(game, "config/old.toml", "old");
        PatchList.build(folder, game);
        for (String file : deleted.split(";")) {
            Files.delete(game.resolve(file));
        }
        for (String file : written == null ? new String[0] : written.split(";")) {
            if (file.startsWith("mods/lanterns")) {
                mod(game, file, "example");
            } else if (file.startsWith("mods/")) {
                jar(game, file, null);
            } else {
                write(game, file, file);
            }
        }
        Path list = folder.resolve("patch-list.txt");
        if ("handwritten".equals(retiredBy)) {
            Files.writeString(list, "kept/forgeful-3.2.jar | mods/forgeful-3.2.jar"
                    + " | forgeful-3.1.jar" + NL + Files.readString(list));
        } else if ("carrier".equals(retiredBy)) {
            Files.writeString(list, Files.readString(list).replace("| mods/lanterns-1.0.jar",
                    "| mods/lanterns-1.0.jar | forgeful-3.1.jar"));
        }
        List<String> summary = PatchList.build(folder, game).lines().toList();
        List<String> expected = new ArrayList<>();
        for (String warning : warnings == null ? new String[0] : warnings.split(";")) {
            expected.add(MakerFixture.renameWarning(warning));
        }
        int counted = summary.size() - expected.size();
        assertEquals(expected, summary.subList(counted, summary.size()), summary.toString());
        // The summary's own lines stand before them, unchanged, and hold no warning.
        assertTrue(summary.get(0).startsWith("Scanned "), summary.toString());
        assertFalse(summary.subList(0, counted).stream()
                .anyMatch(line -> line.startsWith("Warning: ")), summary.toString());
        if (retiredBy != null) {
            assertTrue(Files.readString(list).contains(" | forgeful-3.1.jar" + NL),
                    Files.readString(list));
        }
    }

    @Test
    void aRenamedPlainFileCountsAsAbsentToo() throws IOException {
        write(instance, "config/a.toml", "a");
        mod(instance, "mods/m.jar", "m-id");
        build();
        Files.move(instance.resolve("config/a.toml"), instance.resolve("config/b.toml"));
        assertEquals("Scanned 1 mod JARs and 1 other files. Wrote 2 entries to patch-list.txt.\n"
                + "1 previous entries were absent from this scan. Files absent from the scan"
                + " are not marked for removal.\nAbsent from this scan: config/a.toml.\n"
                + "New in this scan: config/b.toml.", build());
    }

    /**
     * A file still in the instance that an edited scope file leaves out is named as left out,
     * apart from a file that is really gone; a server list's client-only mods are neither.
     */
    @Test
    void filesTheScopeFileLeavesOutAreNamedAsSuchApartFromTheAbsent() throws IOException {
        write(instance, "config/a.toml", "a");
        write(instance, "config/sodium-options.json", "{}");
        write(instance, "config/gone.toml", "g");
        mod(instance, "mods/m.jar", "m-id");
        build();
        Files.writeString(home.resolve("patch-scope.txt"),
                "- config/a.toml\n- config/sodium-options.json\n");
        Files.delete(instance.resolve("config/gone.toml"));
        assertEquals("Scanned 1 mod JARs and 0 other files. Wrote 1 entries to patch-list.txt.\n"
                + "1 previous entries were absent from this scan. Files absent from the scan"
                + " are not marked for removal.\n"
                + "Left out by patch-scope.txt, players keep their copies: config/a.toml,"
                + " config/sodium-options.json.\n"
                + "Absent from this scan: config/gone.toml.", build());

        // Left out only: no absent files, so neither absent line.
        Files.writeString(home.resolve("patch-scope.txt"), "");
        build();
        Files.writeString(home.resolve("patch-scope.txt"), "- config\n");
        assertEquals("Scanned 1 mod JARs and 0 other files. Wrote 1 entries to patch-list.txt.\n"
                + "Left out by patch-scope.txt, players keep their copies: config/a.toml,"
                + " config/sodium-options.json.", build());
    }

    @Test
    void aRebuildNamesTheAbsentTheRenamedAndTheNewEntriesAFewOfEach() throws IOException {
        mod(instance, "mods/alpha-1.0.jar", "alpha");
        mod(instance, "mods/beta-2.jar", "beta");
        jar(instance, "mods/Tool-1.jar", null);
        write(instance, "config/gone.toml", "g");
        build();
        Files.move(instance.resolve("mods/alpha-1.0.jar"), instance.resolve("mods/alpha-1.1.jar"));
        Files.move(instance.resolve("mods/beta-2.jar"), instance.resolve("mods/beta-3.jar"));
        Files.move(instance.resolve("mods/Tool-1.jar"), instance.resolve("mods/Tool-2.jar"));
        Files.delete(instance.resolve("config/gone.toml"));
        for (int i = 1; i <= 6; i++) {
            write(instance, "config/new-" + i + ".toml", "n");
        }
        assertEquals("Scanned 3 mod JARs and 6 other files. Wrote 9 entries to patch-list.txt.\n"
                + "2 previous entries were absent from this scan. Files absent from the scan"
                + " are not marked for removal.\n"
                + "Absent from this scan: config/gone.toml, mods/Tool-1.jar.\n"
                + "Renamed, recognised by mod id: alpha-1.0.jar -> alpha-1.1.jar,"
                + " beta-2.jar -> beta-3.jar.\n"
                + "New in this scan: config/new-1.toml, config/new-2.toml, config/new-3.toml,"
                + " config/new-4.toml, config/new-5.toml and 2 more.\n"
                + MakerFixture.renameWarning("mods/Tool-2.jar > mods/Tool-1.jar"), build());
    }

    @ParameterizedTest
    @CsvSource(delimiter = ';', value = {
        "mods/a-1.jar=dup;mods/a-2.jar=dup;Duplicate mod or file detected for mods/a-2.jar"
                + " (fabric:dup).",
        "config/A.toml;config/a.toml;Duplicate mod or file detected for config/a.toml"
                + " (path:config/a.toml).",
        "mods/A.jar;mods/a.jar;Duplicate mod or file detected for mods/a.jar (file:a.jar).",
    })
    void twoFilesWithOneKeyOrOneFoldedDestinationStopWithoutWriting(String first, String second,
            String message) throws IOException {
        for (String file : List.of(first, second)) {
            String[] parts = file.split("=");
            if (parts[0].startsWith("mods/")) {
                mod(instance, parts[0], parts.length > 1 ? parts[1] : null);
            } else {
                write(instance, parts[0], parts[0]);
            }
        }
        Files.writeString(home.resolve("patch-list.txt"), "# kept as it was\n");
        assertEquals(message, assertThrows(IOException.class, this::build).getMessage());
        assertEquals("# kept as it was\n", list());
        assertFalse(Files.exists(home.resolve("patch-instance.txt")));
        assertFalse(Files.exists(home.resolve("patch-list.previous.txt")));
    }

    @Test
    void handwrittenLinesStayAheadOfTheBlockAndHandwrittenRowsWin() throws IOException {
        mod(instance, "mods/a.jar", "alpha");
        mod(instance, "mods/b.jar", "beta");
        write(instance, "config/c.toml", "c");
        Files.writeString(home.resolve("patch-list.txt"), String.join("\n",
                "# My own rows",
                "extra/readme.txt | README.txt",
                PatchList.BEGIN,
                "# mod-key fabric:alpha",
                source("mods/a.jar") + " | mods/a.jar",
                "",
                "# mod-key fabric:gone",
                "x | mods/gone.jar",
                PatchList.END,
                "   # an indented comment after the block",
                "custom/b.jar | MODS/B.JAR | old-b.jar",
                ""));
        assertEquals("Scanned 2 mod JARs and 1 other files. Wrote 2 entries to patch-list.txt.\n"
                + "1 previous entries were absent from this scan. Files absent from the scan"
                + " are not marked for removal.\nAbsent from this scan: mods/gone.jar.\n"
                + "New in this scan: config/c.toml.", build());
        assertEquals("# My own rows" + NL + "extra/readme.txt | README.txt" + NL
                + "   # an indented comment after the block" + NL
                + "custom/b.jar | MODS/B.JAR | old-b.jar" + NL + NL
                + block("path:config/c.toml", "config/c.toml", "fabric:alpha", "mods/a.jar"),
                list());
    }

    @Test
    void anOldNameThatAHandwrittenRowInstallsIsDropped() throws IOException {
        mod(instance, "mods/a-1.jar", "alpha");
        build();
        Files.move(instance.resolve("mods/a-1.jar"), instance.resolve("mods/a-2.jar"));
        Files.writeString(home.resolve("patch-list.txt"),
                "kept/a-1.jar | mods/A-1.jar\n" + list());
        build();
        assertEquals("kept/a-1.jar | mods/A-1.jar" + NL + NL
                + block("fabric:alpha", "mods/a-2.jar"), list());
    }

    @Test
    void aLegacyBlockIsReadAndReplacedKeepingOldNames() throws IOException {
        mod(instance, "mods/m-3.jar", "mmod");
        Files.writeString(home.resolve("patch-list.txt"), String.join("\r\n",
                PatchList.LEGACY_BEGIN,
                "# mod-key fabric:mmod",
                "old/m-2.jar | mods/m-2.jar | m-1.jar",
                PatchList.LEGACY_END,
                ""));
        build();
        assertEquals(block("fabric:mmod", "mods/m-3.jar | m-1.jar, m-2.jar"), list());
    }

    @ParameterizedTest
    @CsvSource(delimiter = ';', value = {
        "<B>,<B>,<E>;Invalid generated block in patch-list.txt.",
        "<E>;Invalid generated block in patch-list.txt.",
        "<B>,# mod-key path:x,<E>;Invalid generated block in patch-list.txt.",
        "<B>,# mod-key path:x;The generated block in patch-list.txt is missing its end marker.",
        "<B>,# a comment,<E>;Move handwritten entries outside the generated block before"
                + " rebuilding.",
        "<B>,# mod-key a,# mod-key b,x | y.txt,<E>;Move handwritten entries outside the"
                + " generated block before rebuilding.",
        "<B>,x | y.txt,<E>;Move handwritten entries outside the generated block before"
                + " rebuilding.",
        "<B>,# mod-key a,x | y.txt,<E>,<LB>,# mod-key a,x | z.txt,<LE>;"
                + "Duplicate generated key in patch-list.txt.",
        "only one field;Invalid row in patch-list.txt: only one field",
        "a | b | c | d;Invalid row in patch-list.txt: a | b | c | d",
        "<B>,# mod-key a,x | y | z | w,<E>;Invalid row in patch-list.txt: x | y | z | w",
        "a | ../escape.txt;Unsupported modpack path: ../escape.txt",
        "a | config/con.txt;Unsafe modpack path: config/con.txt",
        "a | mods/sub/x.jar;The mods folder accepts only named JAR files.",
    })
    void malformedListsStopTheBuildAndWriteNothing(String lines, String message)
            throws IOException {
        mod(instance, "mods/a.jar", "alpha");
        String text = lines.replace("<LB>", PatchList.LEGACY_BEGIN)
                .replace("<LE>", PatchList.LEGACY_END)
                .replace("<B>", PatchList.BEGIN).replace("<E>", PatchList.END)
                .replace(",", "\n");
        Files.writeString(home.resolve("patch-list.txt"), text);
        assertEquals(message, assertThrows(IOException.class, this::build).getMessage());
        assertEquals(text, list());
        assertFalse(Files.exists(home.resolve("patch-instance.txt")));
    }

    @Test
    void aDamagedModArchiveStopsTheBuild() throws IOException {
        write(instance, "mods/broken.jar", "not a zip archive");
        String message = assertThrows(IOException.class, this::build).getMessage();
        assertTrue(message.startsWith("Could not read mod JAR broken.jar: "), message);
    }

    @Test
    void aNonStringIdFallsBackToTheFileNameKey() throws IOException {
        jar(instance, "mods/Num.jar", "{\"id\": 5, \"id\": \"later\"}");
        build();
        assertEquals(block("file:num.jar", "mods/Num.jar"), list());
    }

    /** A mod archive whose metadata declares the id and the environment. */
    private void sided(String relative, String id, String environment) throws IOException {
        jar(instance, relative,
                "{\"id\": \"" + id + "\", \"environment\": \"" + environment + "\"}");
    }

    @ParameterizedTest(name = "{0}")
    @CsvSource(delimiter = ';', nullValues = "NONE", value = {
        "a player's list;NONE",
        "side: server;The list is for a dedicated server, because patch-scope.txt holds the line"
                + " side: server.",
        "server.properties;The list is for a dedicated server, because the instance holds"
                + " server.properties.",
        "eula.txt;The list is for a dedicated server, because the instance holds eula.txt."})
    void aServerListLeavesOutTheModsThatSayTheyAreClientOnly(String marker, String reason)
            throws IOException {
        sided("mods/fabric-api.jar", "fabric-api", "*");
        sided("mods/servercore.jar", "servercore", "server");
        mod(instance, "mods/lithium.jar", "lithium");
        jar(instance, "mods/nested.jar",
                "{\"id\": \"nested\", \"custom\": {\"environment\": \"client\"}}");
        mod(instance, "mods/plain.jar", null);
        sided("mods/sodium.jar", "sodium", "client");
        jar(instance, "mods/zoomify.jar",
                "{\"environment\" :\n \"client\", \"id\": \"zoomify\"}");
        write(instance, "config/a.toml", "a");
        if (marker.equals("side: server")) {
            Files.writeString(home.resolve("patch-scope.txt"), "# the server's release\n\t"
                    + marker + "  \r\n");
        } else if (reason != null) {
            write(instance, marker, "eula=true");
        }
        List<String> summary = build().lines().toList();
        if (reason == null) {
            assertEquals(List.of("Scanned 7 mod JARs and 1 other files. Wrote 8 entries to"
                    + " patch-list.txt."), summary);
            return;
        }
        assertEquals(List.of("Scanned 5 mod JARs and 1 other files. Wrote 6 entries to"
                + " patch-list.txt.", reason,
                "Left out 2 client-only mods: sodium.jar, zoomify.jar."), summary);
        assertEquals(block("path:config/a.toml", "config/a.toml",
                "fabric:fabric-api", "mods/fabric-api.jar", "fabric:lithium", "mods/lithium.jar",
                "fabric:nested", "mods/nested.jar", "file:plain.jar", "mods/plain.jar",
                "fabric:servercore", "mods/servercore.jar"), list());
    }

    @Test
    void aServerListNamesAFewLeftOutModsCountsNoneAbsentAndKeepsHandwrittenRows()
            throws IOException {
        for (int i = 1; i <= 7; i++) {
            sided("mods/client-" + i + ".jar", "client" + i, "client");
        }
        mod(instance, "mods/kept.jar", "kept");
        Files.writeString(home.resolve("patch-list.txt"),
                "extra/client-1.jar | mods/client-1.jar" + NL);
        build(); // a player's list first: the client-only mods are in it
        Files.writeString(home.resolve("patch-scope.txt"), "side: server\n");
        assertEquals("Scanned 1 mod JARs and 0 other files. Wrote 1 entries to patch-list.txt.\n"
                + "The list is for a dedicated server, because patch-scope.txt holds the line"
                + " side: server.\nLeft out 7 client-only mods: client-1.jar, client-2.jar,"
                + " client-3.jar, client-4.jar, client-5.jar and 2 more.", build());
        // The maker's own row still ships the mod, as written.
        assertEquals("extra/client-1.jar | mods/client-1.jar" + NL + NL
                + block("fabric:kept", "mods/kept.jar"), list());
    }

    @Test
    void anOldFileNameWithACommaMustBeRemovedByHand() throws IOException {
        mod(instance, "mods/a,b.jar", "comma");
        build();
        Files.move(instance.resolve("mods/a,b.jar"), instance.resolve("mods/ab.jar"));
        assertEquals("This old JAR contains a comma and must be removed manually: a,b.jar",
                assertThrows(IOException.class, this::build).getMessage());
    }

    @Test
    void theInstanceMustHoldAModsFolderAndSomethingToShip() throws IOException {
        Path empty = Files.createDirectories(temp.resolve("empty"));
        assertEquals("Choose the Minecraft profile folder containing the mods folder.",
                assertThrows(IOException.class, () -> PatchList.build(home, empty))
                        .getMessage());
        assertEquals("No shareable files were found in the instance folder.",
                assertThrows(IOException.class, this::build).getMessage());
        assertFalse(Files.exists(home.resolve("patch-list.txt")));
    }

    @Test
    void thePublisherFolderMustNotLieInsideTheInstance() throws IOException {
        mod(instance, "mods/a.jar", "alpha");
        for (Path inside : List.of(instance, instance.resolve("kit"))) {
            Files.createDirectories(inside);
            assertEquals("Keep the patch kit and the Minecraft instance in separate folders.",
                    assertThrows(IOException.class, () -> PatchList.build(inside, instance))
                            .getMessage());
        }
    }

    @Test
    void anInstanceInsideThePublisherFolderGetsRelativeSources() throws IOException {
        Path nested = Files.createDirectories(home.resolve("instance/mods"));
        mod(nested, "a.jar", "alpha");
        write(nested.getParent(), "config/b.toml", "b");
        PatchList.build(home, nested.getParent());
        String sep = home.getFileSystem().getSeparator();
        assertEquals(List.of(
                "instance" + sep + "config" + sep + "b.toml | config/b.toml",
                "instance" + sep + "mods" + sep + "a.jar | mods/a.jar"),
                List.of(list().split(NL)).stream().filter(line -> line.contains(" | "))
                        .collect(Collectors.toList()));
    }

    @Test
    void aSourcePathWithAVerticalBarIsRefused() throws IOException {
        Path odd = Files.createDirectories(temp.resolve("odd|instance/mods"));
        mod(odd, "a.jar", "alpha");
        write(odd.getParent(), "config/b.toml", "b");
        assertEquals("Unsupported source path: "
                        + odd.getParent().toRealPath().resolve("config/b.toml"),
                assertThrows(IOException.class, () -> PatchList.build(home, odd.getParent()))
                        .getMessage());
    }
}
