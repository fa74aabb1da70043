package quorlin.patch;

import static org.junit.jupiter.api.Assertions.assertEquals;
import static org.junit.jupiter.api.Assertions.assertTrue;
import static org.junit.jupiter.api.Assumptions.assumeTrue;
import static quorlin.patch.TestSupport.succeeds;

import java.io.IOException;
import java.nio.charset.StandardCharsets;
import java.nio.file.Files;
import java.nio.file.LinkOption;
import java.nio.file.Path;
import java.nio.file.attribute.PosixFilePermissions;
import java.util.ArrayList;
import java.util.List;
import java.util.concurrent.ThreadLocalRandom;
import java.util.stream.Stream;
import org.junit.jupiter.api.AfterAll;
import org.junit.jupiter.api.BeforeAll;
import org.junit.jupiter.api.BeforeEach;
import org.junit.jupiter.api.Test;
import org.junit.jupiter.api.extension.RegisterExtension;
import org.junit.jupiter.api.io.TempDir;
import org.junit.jupiter.params.ParameterizedTest;
import org.junit.jupiter.params.provider.CsvSource;

/**
 * A dedicated server's folder that a service user keeps, and root, who once runs the check by
 * hand: with a real second user, made for this class and removed after it, and real patcher
 * processes run as root and as that user. Adding a user needs root; without it the class skips.
 */
class ServiceUserTest {
    @RegisterExtension
    static final TlsServer server = TlsServer.forTestClass();
    /** The throw-away service user, or null when none could be made. */
    private static String user;

    @TempDir
    Path temp;
    private PlayerFixture owner;
    private Path folder;
    private List<String> trust;

    @BeforeAll
    static void addServiceUser() throws Exception {
        assumeTrue("root".equals(System.getProperty("user.name")), "adding a user needs root");
        String name = "quorlin-svc-" + ThreadLocalRandom.current().nextInt(100_000, 1_000_000);
        assumeTrue(succeeds("useradd", "--system", "--user-group", "--no-create-home",
                "--shell", "/usr/sbin/nologin", name), "useradd could not add " + name);
        user = name;
    }

    @AfterAll
    static void removeServiceUser() throws Exception {
        if (user != null) {
            TestSupport.run("userdel", user);
        }
    }

    @BeforeEach
    void serverFolder() throws Exception {
        // Other users pass through the test's folder, as through /srv.
        Files.setPosixFilePermissions(temp, PosixFilePermissions.fromString("rwxr-xr-x"));
        owner = PlayerFixture.create(temp, server, "srv/quorlin/server");
        folder = owner.profile;
        TestSupport.copyJar(owner.kit);
        // The test certificate's store lies in a folder of root's alone: a copy for the user.
        Path store = Files.copy(TlsServer.trust().resolve("trust.p12"), temp.resolve("trust.p12"));
        trust = new ArrayList<>();
        for (String option : TlsServer.trustOptions()) {
            trust.add(option.startsWith("-Djavax.net.ssl.trustStore=")
                    ? "-Djavax.net.ssl.trustStore=" + store : option);
        }
        // The kit, the store and the folders readable by all, whatever this JVM's umask.
        TestSupport.run("chmod", "-R", "a+rX", temp.toString());
    }

    /**
     * The owner's check of the folder, as root (asUser null) or as the service user, under the
     * umask 022 of a usual server; the file "fresh", when named, is made under it first.
     */
    private ProcessRun check(String asUser, Path fresh) throws Exception {
        List<String> command = new ArrayList<>();
        if (asUser != null) {
            command.addAll(List.of("runuser", "-u", asUser, "--"));
        }
        command.addAll(List.of("sh", "-c", "umask 022 && { [ -z \"$0\" ] || : > \"$0\"; }"
                + " && exec \"$@\"", fresh == null ? "" : fresh.toString(), TestSupport.java()));
        command.addAll(trust);
        command.addAll(List.of("-jar", owner.kit.resolve(PublisherFolder.PATCHER).toString(),
                "check", folder.toString()));
        return ProcessRun.of(new ProcessBuilder(command).directory(temp.toFile()));
    }

    /** Whether the service user can read the file, and what it reads. */
    private static ProcessRun readAsUser(Path file) throws Exception {
        return ProcessRun.of(List.of("runuser", "-u", user, "--", "cat", file.toString()));
    }

    private static String mode(Path file) throws IOException {
        return PosixFilePermissions.toString(Files.getPosixFilePermissions(file,
                LinkOption.NOFOLLOW_LINKS));
    }

    /**
     * Root runs the check once in the service user's folder, warned before it starts of what
     * follows: the user's next check names the owner of the file it may not change and the
     * user it runs as, and the guide's chown line gives the folder back, after which the user's
     * checks run again.
     */
    @Test
    void aCheckOnceAsRootIsNamedToTheServiceUserUntilTheGuidesChownLine() throws Exception {
        List<String> chown = MakerGuideTest.blocks("A dedicated server").stream()
                .filter(block -> block.startsWith("chown ")).toList();
        assertEquals(1, chown.size(), chown.toString());
        Releases.sodiumRelease(owner.pack, owner.keys, 3);
        TestSupport.run("chown", "-R", user + ":", folder.toString());
        ProcessRun asRoot = check(null, null);
        assertEquals(0, asRoot.status(), asRoot.err());
        assertEquals("Warning: " + folder + " belongs to " + user + ", and the patcher runs as"
                + " root: files this check creates will belong to root, so " + user + "'s later"
                + " checks and the game can fail on them. Run the check as " + user
                + " instead, for example with \"sudo -u " + user + "\" before the java command."
                + System.lineSeparator(), asRoot.err());
        ProcessRun denied = check(user, null);
        assertEquals(1, denied.status(), denied.out() + denied.err());
        assertEquals("Patch stopped: Access was denied to " + folder.toRealPath()
                .resolve(UpdaterFolder.UPDATER_FOLDER).resolve("lock")
                + ": it belongs to root, and the patcher runs as " + user + "."
                + System.lineSeparator(), denied.err());

        ProcessRun given = ProcessRun.of(List.of("sh", "-c", chown.get(0)
                .replace("/srv/quorlin", temp.resolve("srv/quorlin").toString())
                .replace("minecraft", user)));
        assertEquals(0, given.status(), given.err());
        ProcessRun again = check(user, null);
        assertEquals(0, again.status(), again.err());
        assertTrue(again.out().endsWith(UpdateTransaction.UP_TO_DATE + System.lineSeparator()),
                again.out());
        try (Stream<Path> entries = Files.walk(folder)) {
            for (Path entry : entries.toList()) {
                assertEquals(user, Files.getOwner(entry, LinkOption.NOFOLLOW_LINKS).getName(),
                        entry.toString());
            }
        }
    }

    /**
     * A new server set up as the guide says, as root on a machine without the service user or
     * /srv/quorlin: its set-up lines make the user, the folders and the kit, and its start
     * script, written by root and started by its lines from an empty environment as cron would,
     * updates the folder as that user before the server's own start (here a stand-in line).
     */
    @Test
    void theGuidesSetUpAndStartLinesUpdateAFreshServerAsItsOwnUser() throws Exception {
        List<String> blocks = MakerGuideTest.blocks("A dedicated server");
        List<String> setUp = blocks.stream().filter(block -> block.startsWith("useradd "))
                .toList();
        List<String> start = blocks.stream().filter(block -> block.startsWith("chmod +x "))
                .toList();
        List<String> script = blocks.stream().filter(block -> block.startsWith("#!/bin/sh"))
                .toList();
        assertEquals(1, setUp.size(), blocks.toString());
        assertEquals(1, start.size(), blocks.toString());
        assertEquals(1, script.size(), blocks.toString());
        Releases.sodiumRelease(owner.pack, owner.keys, 3);
        Path srv = temp.resolve("fresh/srv/quorlin");
        String name = "quorlin-new-" + ThreadLocalRandom.current().nextInt(100_000, 1_000_000);
        try {
            ProcessRun made = ProcessRun.of(new ProcessBuilder("sh", "-e", "-c",
                    guideLines(setUp.get(0), srv, name)).directory(owner.kit.toFile()));
            assertEquals(0, made.status(), made.out() + made.err());
            Path server = srv.resolve("server");
            String lines = script.get(0);
            Files.writeString(server.resolve("start.sh"), guideLines(lines.substring(0,
                    lines.indexOf("\nexec ") + 1), srv, name) + "exec id -un\n",
                    StandardCharsets.UTF_8);
            Files.setPosixFilePermissions(server.resolve("start.sh"),
                    PosixFilePermissions.fromString("rw-r--r--"));

            ProcessRun started = ProcessRun.of(List.of("env", "-i", "JAVA_TOOL_OPTIONS="
                    + String.join(" ", trust), "sh", "-c", guideLines(start.get(0), srv, name)));
            assertEquals(0, started.status(), started.out() + started.err());
            assertTrue(started.out().endsWith("Patch complete. Updated 2 file(s) and retired 0."
                    + " You can launch Minecraft." + System.lineSeparator() + name
                    + System.lineSeparator()), started.out());
            try (Stream<Path> entries = Files.walk(server)) {
                for (Path entry : entries.filter(entry -> !entry.endsWith("start.sh"))
                        .toList()) {
                    assertEquals(name, Files.getOwner(entry, LinkOption.NOFOLLOW_LINKS)
                            .getName(), entry.toString());
                }
            }
            assertTrue(Files.exists(server.resolve("config/options = \u00fc.txt")));
        } finally {
            succeeds("userdel", name);
        }
    }

    /** The guide's lines for the folder and the service user of this test. */
    private static String guideLines(String lines, Path srv, String name) {
        return lines.replace("/srv/quorlin", srv.toString()).replace("minecraft", name);
    }

    /**
     * What the service user's check says when the updater folder stands in its way: the owner
     * of the lock, or of the folder it would be made in, when that is another user; nothing
     * more when the user's own file is read-only, where owners explain nothing.
     */
    @ParameterizedTest(name = "{0}")
    @CsvSource(delimiter = ';', value = {
        "root's lock;root;root;r--r--r--;: it belongs to root, and the patcher runs as {user}.",
        "no lock in root's folder;root;;;: its folder belongs to root, and the patcher runs as"
                + " {user}.",
        "the user's own read-only lock;{user};{user};r--r--r--;"})
    void anAccessFailureNamesTheOwnerOnlyWhenItIsAnotherUser(String setup, String folderOwner,
            String lockOwner, String lockMode, String explained) throws Exception {
        Releases.sodiumRelease(owner.pack, owner.keys, 3);
        TestSupport.run("chown", "-R", user + ":", folder.toString());
        Path updater = Files.createDirectory(folder.resolve(UpdaterFolder.UPDATER_FOLDER));
        TestSupport.run("chown", folderOwner.replace("{user}", user), updater.toString());
        Path lock = updater.resolve("lock");
        if (lockOwner != null) {
            Files.createFile(lock);
            TestSupport.run("chown", lockOwner.replace("{user}", user), lock.toString());
            Files.setPosixFilePermissions(lock, PosixFilePermissions.fromString(lockMode));
        }

        ProcessRun denied = check(user, null);
        assertEquals(1, denied.status(), denied.out() + denied.err());
        assertEquals("Patch stopped: Access was denied to " + folder.toRealPath()
                .resolve(UpdaterFolder.UPDATER_FOLDER).resolve("lock")
                + (explained == null ? "" : explained.replace("{user}", user))
                + System.lineSeparator(), denied.err());
    }

    /**
     * The release record, and a file that a failed installation put back, keep the mode of a
     * new file in the folder: a server running as another user reads them as before. Here the
     * second of two replacements fails (the file is immutable), so the first is put back from
     * its backup.
     */
    @Test
    void theRecordAndAFilePutBackStayReadableToTheServiceUser() throws Exception {
        owner.publish(5, owner.object("mods/lithium-0.12.jar", "lithium 0.12"),
                owner.object("mods/zinc-1.1.jar", "zinc 1.1"));
        Path lithium = folder.resolve("mods/lithium-0.12.jar");
        Path zinc = folder.resolve("mods/zinc-1.1.jar");
        Files.writeString(lithium, "lithium as the admin had it", StandardCharsets.UTF_8);
        Files.setPosixFilePermissions(lithium, PosixFilePermissions.fromString("rw-r--r--"));
        Files.writeString(zinc, "zinc as the admin had it", StandardCharsets.UTF_8);
        assumeTrue(succeeds("chattr", "+i", zinc.toString()), "chattr +i needs ext4 or alike");
        Path fresh = folder.resolve("mods/fresh");
        ProcessRun failed;
        try {
            failed = check(null, fresh);
        } finally {
            succeeds("chattr", "-i", zinc.toString());
        }
        assertEquals(1, failed.status(), failed.out());
        assertTrue(failed.err().startsWith("Patch stopped: Could not apply the patch."),
                failed.err());
        assertEquals(mode(fresh), mode(lithium));
        ProcessRun restored = readAsUser(lithium);
        assertEquals(0, restored.status(), restored.err());
        assertEquals("lithium as the admin had it", restored.out());

        Path record = folder.resolve(UpdaterFolder.UPDATER_FOLDER).resolve("release");
        Path freshRecord = folder.resolve(UpdaterFolder.UPDATER_FOLDER).resolve("fresh");
        ProcessRun done = check(null, freshRecord);
        assertEquals(0, done.status(), done.err());
        assertEquals(mode(freshRecord), mode(record));
        ProcessRun read = readAsUser(record);
        assertEquals(0, read.status(), read.err());
        assertEquals("5", read.out());
    }
}
