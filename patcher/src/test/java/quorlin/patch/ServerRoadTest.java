package quorlin.patch;

import static org.junit.jupiter.api.Assertions.assertEquals;
import static org.junit.jupiter.api.Assertions.assertThrows;
import static org.junit.jupiter.api.Assertions.assertTrue;
import static quorlin.patch.MakerFixture.jar;
import static quorlin.patch.MakerFixture.mod;
import static quorlin.patch.MakerFixture.write;

import java.io.IOException;
import java.nio.file.Files;
import java.nio.file.Path;
import java.util.List;
import java.util.Map;
import java.util.SortedMap;
import java.util.TreeMap;
import org.junit.jupiter.api.BeforeEach;
import org.junit.jupiter.api.Test;
import org.junit.jupiter.api.io.TempDir;
import org.junit.jupiter.params.ParameterizedTest;
import org.junit.jupiter.params.provider.CsvSource;

/**
 * A dedicated server kept current through two releases with real parts: a second publisher
 * folder builds and publishes the server's release with the patcher archive, web/ is served over
 * TLS on loopback, and the server owner's copy of the kit checks a server folder full of the
 * admin's own state. Client-only mods never arrive, and nothing of the admin's changes.
 */
class ServerRoadTest {
    @TempDir
    Path temp;
    Path home;
    Path instance;
    Path server;

    @BeforeEach
    void makeFolders() throws IOException {
        MakerFixture maker = MakerFixture.create(temp, "server publisher % = #", null)
                .withPatcherArchive();
        home = maker.folder;
        instance = maker.instance;
        server = Files.createDirectories(temp.resolve("server #1"));
        // The admin's folder: its own settings, operators, lists, world and mods.
        write(server, "server.properties", "motd=The admin's server\nlevel-name=world\n");
        write(server, "ops.json", "[{\"name\": \"admin\", \"level\": 4}]");
        write(server, "whitelist.json", "[{\"name\": \"friend\"}]");
        write(server, "banned-players.json", "[{\"name\": \"griefer\"}]");
        write(server, "banned-ips.json", "[]");
        write(server, "eula.txt", "eula=true\n");
        write(server, "world/level.dat", "the admin's world");
        write(server, "world/region/r.0.0.mca", "region");
        mod(server, "mods/admin-tools-2.0.jar", "admintools");
        // Disabled by the admin before the server had a release of its own; it stays so.
        jar(server, "mods/sodium-0.5.3.jar.disabled", client("sodium"));
    }

    private static String client(String id) {
        return "{\"id\": \"" + id + "\", \"environment\": \"client\"}";
    }

    private static String both(String id, String environment) {
        return "{\"id\": \"" + id + "\", \"environment\": \"" + environment + "\"}";
    }

    private ProcessRun run(Path jar, String... args) throws Exception {
        ProcessRun result = ProcessRun.of(TestSupport.childJvm().trusting().jar(jar, args));
        assertEquals(0, result.status(), result.err());
        return result;
    }

    private List<String> buildList() throws Exception {
        return run(home.resolve(PublisherFolder.PATCHER), "build-list", instance.toString()).out()
                .lines().toList();
    }

    /** The server after a release: the admin's tree before, the shipped files, the record. */
    private SortedMap<String, String> expected(long release, Map<String, String> admin,
            String... shipped) throws IOException {
        SortedMap<String, String> tree = new TreeMap<>(admin);
        tree.put("config", "folder");
        for (String file : shipped) {
            tree.put(file, Releases.sha(Files.readAllBytes(instance.resolve(file))));
        }
        return ProfileTree.afterRelease(release, tree);
    }

    /**
     * A server folder first updated from the players' kit (release 9), then from the server's
     * kit, whose own line is at release 2: every check says "older release" until the owner
     * runs the guide's line that removes the record of the players' release. The next check
     * installs the server's release, and keeps doing so.
     */
    @Test
    void aServerFolderFirstUpdatedFromThePlayersKitTakesTheServerReleaseAfterTheGuidesLine()
            throws Exception {
        List<String> lines = MakerGuideTest.blocks("A dedicated server").stream()
                .filter(block -> block.startsWith("rm ")).toList();
        assertEquals(1, lines.size(), lines.toString());
        Path srv = temp.resolve("srv/quorlin");
        Path folder = Files.createDirectories(srv.resolve("server/mods")).getParent();
        try (TlsServer host = TlsServer.serve(temp.resolve("host"))) {
            PlayerFixture players = PlayerFixture.create(temp.resolve("players"), host);
            players.publish(9, players.object("mods/sodium-0.5.8.jar", "client only"),
                    players.object("mods/lithium-0.12.jar", "lithium"));
            PlayerFixture owner = PlayerFixture.create(temp.resolve("owner"), host);
            owner.publish(2, owner.object("mods/lithium-0.12.jar", "lithium"),
                    owner.object("config/lithium.properties", "mixin.ai=false"));
            UpdateTransaction.update(folder, players.kit, event -> { });

            for (int start = 0; start < 2; start++) {
                IOException refused = assertThrows(IOException.class,
                        () -> UpdateTransaction.update(folder, owner.kit, event -> { }));
                assertTrue(refused.getMessage().startsWith("The host returned an older release."
                        + " No files changed."), refused.getMessage());
            }
            ProcessRun removed = ProcessRun.of(List.of("sh", "-c",
                    lines.get(0).replace("/srv/quorlin", srv.toString())));
            assertEquals(0, removed.status(), removed.err());
            assertEquals("Patch complete. Updated 1 file(s) and retired 0. You can launch"
                    + " Minecraft.", UpdateTransaction.update(folder, owner.kit, event -> { }));
            assertEquals(UpdateTransaction.UP_TO_DATE,
                    UpdateTransaction.update(folder, owner.kit, event -> { }));
        }
        assertEquals("mixin.ai=false",
                Files.readString(folder.resolve("config/lithium.properties")));
    }

    @ParameterizedTest(name = "{0}")
    @CsvSource(delimiter = ';', value = {
        "the scope line;The list is for a dedicated server, because patch-scope.txt holds the"
                + " line side: server.",
        "the maker's own server folder;The list is for a dedicated server, because the instance"
                + " holds server.properties."})
    void clientOnlyModsAndTheAdminsStateNeverReachTheServer(String marked, String reason)
            throws Exception {
        mod(instance, "mods/fabric-api-0.92.jar", "fabric-api");
        jar(instance, "mods/lithium-0.11.jar", both("lithium", "*"));
        jar(instance, "mods/servercore-1.3.jar", both("servercore", "server"));
        jar(instance, "mods/sodium-0.5.3.jar", client("sodium"));
        jar(instance, "mods/iris-1.6.jar", client("iris"));
        write(instance, "config/lithium.properties", "mixin.ai=true\n");
        if (marked.equals("the scope line")) {
            write(home, "patch-scope.txt", "# the dedicated server's release\n"
                    + InstanceFiles.SERVER_SIDE + "\n");
        } else {
            // The maker's own server: its state and world must not ship to the admin's.
            write(instance, "server.properties", "motd=The maker's test server\n");
            write(instance, "ops.json", "[{\"name\": \"maker\", \"level\": 4}]");
            write(instance, "whitelist.json", "[]");
            write(instance, "banned-players.json", "[]");
            write(instance, "banned-ips.json", "[{\"ip\": \"10.0.0.1\"}]");
            write(instance, "eula.txt", "eula=true\n");
            write(instance, "world/level.dat", "the maker's world");
        }
        Map<String, String> admin = ProfileTree.snapshot(server);

        run(home.resolve(PublisherFolder.PATCHER), "init");
        List<String> first = buildList();
        assertEquals("Scanned 3 mod JARs and 1 other files. Wrote 4 entries to patch-list.txt.",
                first.get(0));
        assertTrue(first.contains(reason), first.toString());
        assertTrue(first.contains("Left out 2 client-only mods: iris-1.6.jar,"
                + " sodium-0.5.3.jar."), first.toString());

        try (TlsServer host = TlsServer.serve(home.resolve("web"))) {
            run(home.resolve(PublisherFolder.PATCHER), "publish",
                    host.url("/manifest.patch").toString());
            // The server owner keeps the kit in a folder of its own, beside the server.
            Path kit = TestSupport.copyTree(home.resolve("player-kit"), temp.resolve("kit"));
            ProcessRun check = run(kit.resolve(PublisherFolder.PATCHER), "check",
                    server.toString());
            assertTrue(check.out().endsWith("Patch complete. Updated 4 file(s) and retired 0."
                    + " You can launch Minecraft." + System.lineSeparator()), check.out());
            assertEquals(expected(1, admin, "config/lithium.properties",
                    "mods/fabric-api-0.92.jar", "mods/lithium-0.11.jar",
                    "mods/servercore-1.3.jar"), ProfileTree.snapshot(server));

            // Release 2: the client-only mod and a server-side mod change file names.
            Files.delete(instance.resolve("mods/sodium-0.5.3.jar"));
            jar(instance, "mods/sodium-0.5.8.jar", client("sodium"));
            Files.delete(instance.resolve("mods/lithium-0.11.jar"));
            jar(instance, "mods/lithium-0.12.jar", both("lithium", "*"));
            write(instance, "config/lithium.properties", "mixin.ai=false\n");
            List<String> second = buildList();
            assertEquals("Scanned 3 mod JARs and 1 other files. Wrote 4 entries to"
                    + " patch-list.txt.", second.get(0));
            assertTrue(second.contains("Left out 2 client-only mods: iris-1.6.jar,"
                    + " sodium-0.5.8.jar."), second.toString());
            run(home.resolve(PublisherFolder.PATCHER), "publish",
                    host.url("/manifest.patch").toString());

            check = run(kit.resolve(PublisherFolder.PATCHER), "check", server.toString());
            assertTrue(check.out().endsWith("Patch complete. Updated 2 file(s) and retired 1."
                    + " You can launch Minecraft." + System.lineSeparator()), check.out());
            assertEquals(expected(2, admin, "config/lithium.properties",
                    "mods/fabric-api-0.92.jar", "mods/lithium-0.12.jar",
                    "mods/servercore-1.3.jar"), ProfileTree.snapshot(server));
        }
    }
}
