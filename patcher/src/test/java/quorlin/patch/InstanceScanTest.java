package quorlin.patch;

import static org.junit.jupiter.api.Assertions.assertEquals;
import static org.junit.jupiter.api.Assertions.assertThrows;
import static quorlin.patch.MakerFixture.write;

import java.io.IOException;
import java.nio.file.Files;
import java.nio.file.Path;
import java.util.ArrayList;
import java.util.List;
import org.junit.jupiter.api.BeforeEach;
import org.junit.jupiter.api.Test;
import org.junit.jupiter.api.io.TempDir;
import org.junit.jupiter.params.ParameterizedTest;
import org.junit.jupiter.params.provider.CsvSource;

class InstanceScanTest {
    @TempDir
    Path temp;
    Path instance;
    Path scope;

    @BeforeEach
    void makeInstance() throws IOException {
        instance = Files.createDirectories(temp.resolve("inst ä % = #")).toRealPath();
        Files.createDirectories(instance.resolve("mods"));
        scope = Files.createDirectories(temp.resolve("publisher")).resolve("patch-scope.txt");
    }

    private List<String> scan() throws IOException {
        List<String> paths = new ArrayList<>();
        for (Path file : InstanceFiles.scan(instance, scope)) {
            String relative = PatchPaths.relative(instance, file);
            assertEquals(instance.resolve(relative), file);
            paths.add(relative);
        }
        return paths;
    }

    @Test
    void modsAreReadOneLevelDeepAndOnlyJarFilesCount() throws IOException {
        write(instance, "mods/a.jar", "a");
        write(instance, "mods/readme.txt", "r");
        write(instance, "mods/b.jar.disabled", "b");
        write(instance, "mods/old/c.jar", "c");
        write(instance, "config/x.toml", "x");
        write(instance, "config/deep/ünï % = #.json5", "y");
        assertEquals(List.of("config/deep/ünï % = #.json5", "config/x.toml", "mods/a.jar"),
                scan());
    }

    @Test
    void topLevelFilesSkipPreferencesAndProtectedNamesAndSortByUtf16() throws IOException {
        for (String name : List.of("icon.png", "Zeta.txt", "options.txt", "servers.dat",
                "instance.cfg", "latest.log", "patch-list.txt", "Options.TXT")) {
            write(instance, name, name);
        }
        write(instance, "config/a.toml", "a");
        write(instance, "emotes/wave.json", "w");
        write(instance, "saves/World/level.dat", "l");
        assertEquals(List.of("Zeta.txt", "config/a.toml", "icon.png"), scan());

        Files.writeString(scope, "# the player's options ship too\n\noptions.txt\r\n"
                + "instance.cfg\rpatch-list.txt\n  emotes/  \n");
        assertEquals(List.of("Zeta.txt", "config/a.toml", "emotes/wave.json", "icon.png",
                "options.txt"), scan());
    }

    @Test
    void aServersOwnStateShipsOnlyWhenTheScopeNamesIt() throws IOException {
        for (String name : List.of("server.properties", "ops.json", "whitelist.json",
                "banned-players.json", "banned-ips.json", "eula.txt", "Whitelist.JSON",
                "server-icon.png")) {
            write(instance, name, name);
        }
        write(instance, "config/ops.json", "a mod's own file of that name, deeper down");
        write(instance, "world/level.dat", "the server's world");
        assertEquals(List.of("config/ops.json", "server-icon.png"), scan());

        // The server line is no path; server.properties ships when named on purpose.
        Files.writeString(scope, "  side: server \t\nserver.properties\n");
        assertEquals(List.of("config/ops.json", "server-icon.png", "server.properties"), scan());
    }

    @Test
    void inclusionsAndExclusionsFollowTheScopeFile() throws IOException {
        write(instance, "saves/World/datapacks/pack.zip", "p");
        write(instance, "saves/World/level.dat", "l");
        write(instance, "config/client", "file named like the excluded folder");
        write(instance, "config/client.toml", "kept");
        write(instance, "config/clientside/x", "kept");
        write(instance, "config/foo", "kept: exclusions compare letter case");
        write(instance, "kubejs/server_scripts/a.js", "dropped");
        write(instance, "kubejs/startup.js", "kept");
        Files.writeString(scope, String.join("\n",
                "saves/World/datapacks/",
                "saves/World",
                "does/not/exist",
                "- config/client",
                "- Config/foo",
                "- kubejs/server_scripts/",
                "  # indented comment"));
        assertEquals(List.of("config/client.toml", "config/clientside/x", "config/foo",
                "kubejs/startup.js", "saves/World/datapacks/pack.zip"), scan());
    }

    @Test
    void aByteOrderMarkMakesTheFirstLineAnInclusion() throws IOException {
        write(instance, "config/a.toml", "a");
        Files.writeString(scope, "\uFEFF- config/a.toml\n");
        assertEquals(List.of("config/a.toml"), scan());
        Files.writeString(scope, "\uFEFF# comment with a bar |\n");
        assertEquals("Unsafe modpack path: \uFEFF# comment with a bar |",
                assertThrows(IOException.class, this::scan).getMessage());
    }

    @ParameterizedTest
    @CsvSource(delimiter = ';', value = {
        "mods/extra,- config/dev           ;The mods folder accepts only named JAR files.",
        "mods/extra,- mods/extra,- config/dev;",
        "''                                ;Unsafe modpack path: config/dev/aux.txt",
        "- config/dev                      ;",
        "- config/aux.txt                  ;Unsafe modpack path: config/aux.txt",
        "con/x                             ;Unsafe modpack path: con/x",
        "- a|b                             ;Unsafe modpack path: a|b",
        "- x/../y                          ;Unsafe modpack path: x/../y",
        "side: client                      ;Unsafe modpack path: side: client",
        "side:server                       ;Unsafe modpack path: side:server",
    })
    void refusedPathsStopTheScanUnlessExcluded(String scopeLines, String message)
            throws IOException {
        write(instance, "mods/extra/d.jar", "d");
        write(instance, "config/dev/aux.txt", "a device name on Windows");
        write(instance, "config/b.toml", "b");
        Files.writeString(scope, scopeLines.replace(",", "\n"));
        if (message == null) {
            assertEquals(List.of("config/b.toml"), scan());
        } else {
            assertEquals(message, assertThrows(IOException.class, this::scan).getMessage());
        }
    }

    @Test
    void linksAreNeverFollowedAndAnIncludedPathThroughALinkStops() throws IOException {
        Path outside = Files.createDirectories(temp.resolve("outside"));
        write(outside, "secret.toml", "s");
        write(outside, "emotes/wave.json", "w");
        write(instance, "config/real.toml", "r");
        write(instance, "mods/real.jar", "j");
        Files.createSymbolicLink(instance.resolve("config/shared"), outside);
        Files.createSymbolicLink(instance.resolve("config/linked.toml"),
                instance.resolve("config/real.toml"));
        Files.createSymbolicLink(instance.resolve("mods/linked.jar"),
                instance.resolve("mods/real.jar"));
        Files.createSymbolicLink(instance.resolve("resourcepacks"), outside);
        Files.createSymbolicLink(instance.resolve("top.txt"), outside.resolve("secret.toml"));
        assertEquals(List.of("config/real.toml", "mods/real.jar"), scan());

        Files.createSymbolicLink(instance.resolve("emotes"), outside.resolve("emotes"));
        Files.writeString(scope, "emotes/wave.json\n");
        assertEquals("The selected path contains a link: emotes/wave.json",
                assertThrows(IOException.class, this::scan).getMessage());
        Files.writeString(scope, "config/shared/\n");
        assertEquals("The selected path contains a link: config/shared",
                assertThrows(IOException.class, this::scan).getMessage());
    }

    @Test
    void aSiblingFolderThatSharesTheNamePrefixLiesOutside() throws IOException {
        Path sibling = Files.createDirectories(temp.resolve(instance.getFileName() + "-old"));
        write(sibling, "x.toml", "x");
        write(instance, "config/a.toml", "a");
        Files.createSymbolicLink(instance.resolve("config/b"), sibling);
        Files.writeString(scope, "config/b/x.toml\n");
        assertEquals("The selected path contains a link: config/b/x.toml",
                assertThrows(IOException.class, this::scan).getMessage());
    }

    @Test
    void anInstanceWithNothingToShipGivesAnEmptyList() throws IOException {
        write(instance, "logs/latest.log", "l");
        write(instance, "screenshots/a.png", "s");
        assertEquals(List.of(), scan());
    }

    @Test
    void aScopeFileThatIsNotUtf8StopsTheScan() throws IOException {
        Files.write(scope, new byte[] {'c', 'o', (byte) 0xC3, '\n'});
        IOException failure = assertThrows(IOException.class, this::scan);
        assertEquals("The file " + scope + " is not valid UTF-8 text.", failure.getMessage());
    }

    @Test
    void aWideTreeIsListedWholeAndInOrder() throws IOException {
        List<String> expected = new ArrayList<>();
        for (int folder = 0; folder < 40; folder++) {
            for (int file = 0; file < 15; file++) {
                String path = "config/mod " + folder + "/sub " + (file % 3) + "/s" + file + ".toml";
                write(instance, path, path);
                expected.add(path);
            }
        }
        write(instance, "mods/a.jar", "a");
        expected.add("mods/a.jar");
        expected.sort(null);
        assertEquals(expected, scan());
    }

    @Test
    void aFolderThatCannotBeListedStopsTheScan() throws Exception {
        for (int folder = 0; folder < 20; folder++) {
            write(instance, "config/mod " + folder + "/a.toml", "a");
        }
        // A chain of folders whose full path grows beyond what the system accepts: even root
        // cannot list the deepest ones, and the walk meets that on a worker thread.
        Path deep = Files.createDirectories(instance.resolve("config/mod 7/deep"));
        String name = "d".repeat(250);
        // Two chains of folders, each short enough to make, joined by one rename.
        Path upper = deep;
        Path lower = Files.createDirectories(temp.resolve("lower"));
        for (int level = 0; level < 10; level++) {
            upper = upper.resolve(name);
            lower = lower.resolve(name);
        }
        Files.createDirectories(upper);
        Files.createDirectories(lower);
        Files.move(temp.resolve("lower").resolve(name), upper.resolve(name));
        try {
            java.nio.file.FileSystemException failure =
                    assertThrows(java.nio.file.FileSystemException.class, this::scan);
            assertEquals("File name too long", failure.getReason());
        } finally {
            // The JDK cannot delete what it cannot name; rm works folder by folder.
            assertEquals(0, new ProcessBuilder("rm", "-rf", deep.toString()).start().waitFor());
        }
    }
}
