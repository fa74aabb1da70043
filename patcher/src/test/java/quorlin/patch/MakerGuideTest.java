package quorlin.patch;

import static java.nio.charset.StandardCharsets.UTF_8;
import static org.junit.jupiter.api.Assertions.assertArrayEquals;
import static org.junit.jupiter.api.Assertions.assertEquals;
import static org.junit.jupiter.api.Assertions.assertFalse;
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
import java.nio.file.Files;
import java.nio.file.Path;
import java.nio.file.StandardCopyOption;
import java.security.KeyFactory;
import java.security.KeyPair;
import java.security.PrivateKey;
import java.security.spec.PKCS8EncodedKeySpec;
import java.util.ArrayList;
import java.util.Collections;
import java.util.LinkedHashMap;
import java.util.List;
import java.util.Map;
import java.util.TreeMap;
import java.util.regex.Matcher;
import java.util.regex.Pattern;
import java.util.stream.Stream;
import java.util.zip.ZipEntry;
import java.util.zip.ZipFile;
import org.junit.jupiter.api.Test;
import org.junit.jupiter.api.io.TempDir;
import org.junit.jupiter.params.ParameterizedTest;
import org.junit.jupiter.params.provider.Arguments;
import org.junit.jupiter.params.provider.MethodSource;
import org.junit.jupiter.params.provider.ValueSource;

/**
 * The maker's guide taken at its word: its scope example, the row that retires a dropped mod and
 * the pre-launch lines for MultiMC and Prism Launcher are read from docs/maker-guide.md itself
 * and run against real releases, so that the guide and the program cannot drift apart (the
 * Windows pre-launch lines run under Wine's cmd in KitScriptsWineGuiTest).
 */
class MakerGuideTest {
    private static final Path GUIDE = TestSupport.SOURCE.resolve("docs/maker-guide.md");
    /** The maker's download as this build packed it (the default workflow builds it). */
    private static final Path ZIP = TestSupport.JAR.resolveSibling(
            "quorlin-fernshade-publisher.zip");
    private static final String ZIP_FOLDER = "Quorlin Publisher/";
    private static final String LAUNCHER = "Quorlin Fernshade Echoes Patch.exe";

    @TempDir
    Path temp;

    /** The fenced code blocks of the guide's section whose heading holds the text. */
    static List<String> blocks(String heading) throws IOException {
        return blocks(GUIDE, heading);
    }

    /** The fenced code blocks of this guide's section whose heading holds the text. */
    static List<String> blocks(Path guide, String heading) throws IOException {
        List<String> lines = Files.readAllLines(guide, UTF_8);
        int start = -1;
        int level = 0;
        for (int i = 0; i < lines.size() && start < 0; i++) {
            if (lines.get(i).startsWith("#") && lines.get(i).contains(heading)) {
                start = i + 1;
                level = lines.get(i).indexOf(' ');
            }
        }
        assertTrue(start > 0, guide.getFileName() + " has no section \"" + heading + "\".");
        List<String> blocks = new ArrayList<>();
        StringBuilder block = null;
        String indent = "";
        for (String line : lines.subList(start, lines.size())) {
            String stripped = line.strip();
            if (block == null && line.startsWith("#") && line.indexOf(' ') <= level) {
                break;
            } else if (stripped.startsWith("```")) {
                if (block == null) {
                    block = new StringBuilder();
                    indent = line.substring(0, line.indexOf('`'));
                } else {
                    blocks.add(block.toString());
                    block = null;
                }
            } else if (block != null) {
                block.append(line.startsWith(indent) ? line.substring(indent.length()) : line)
                        .append('\n');
            }
        }
        return blocks;
    }

    private static List<String> scanned(Path instance, Path scope) throws IOException {
        List<String> paths = new ArrayList<>();
        for (Path file : InstanceFiles.scan(instance.toRealPath(), scope)) {
            paths.add(PatchPaths.relative(instance.toRealPath(), file));
        }
        return paths;
    }

    @Test
    void theScopeExampleKeepsPlayersFilesOutAndShipsTheNamedWorldsDataPacks() throws Exception {
        List<String> examples = blocks("The scope file");
        assertEquals(1, examples.size());
        Path instance = temp.resolve("instance");
        for (String file : List.of("mods/a.jar", "icon.png", "hotbar.nbt", "options.txt",
                "servers.dat", "config/pack.toml", "config/sodium-options.json",
                "config/iris.properties", "emotes/wave.json", "saves/Fernshade/level.dat",
                "saves/Fernshade/datapacks/fern.zip")) {
            write(instance, file, file);
        }
        Path scope = temp.resolve("patch-scope.txt");

        // By default every loose file ships, hotbar.nbt too; preferences and worlds do not.
        assertEquals(List.of("config/iris.properties", "config/pack.toml",
                "config/sodium-options.json", "hotbar.nbt", "icon.png", "mods/a.jar"),
                scanned(instance, scope));
        Files.writeString(scope, examples.get(0), UTF_8);
        assertEquals(List.of("config/pack.toml", "emotes/wave.json", "icon.png", "mods/a.jar",
                "saves/Fernshade/datapacks/fern.zip"), scanned(instance, scope));
    }

    @Test
    void theGuidesRowRetiresADroppedModAndOutlivesEveryRebuild() throws Exception {
        List<String> examples = blocks("Removing a mod");
        assertEquals(1, examples.size());
        List<String> example = examples.get(0).lines().toList();
        assertEquals(2, example.size(), examples.get(0));
        assertTrue(example.get(0).startsWith(PatchList.ID + "fabric:"), example.get(0));
        String id = example.get(0).substring((PatchList.ID + "fabric:").length());
        String row = example.get(1);
        String[] fields = row.split("\\|");
        assertEquals(3, fields.length, row);
        String kept = fields[1].strip();
        List<String> dropped = List.of(fields[2].strip().split(",\\s*"));

        MakerFixture maker = MakerFixture.create(temp, "publisher % = #", null)
                .withPatcherArchive().withKeys();
        Path home = maker.folder;
        PrintStream out = new PrintStream(new ByteArrayOutputStream(), true, UTF_8);
        Path instance = maker.instance;
        mod(instance, kept, id);
        for (int i = 0; i < dropped.size(); i++) {
            mod(instance, "mods/" + dropped.get(i), "dropped" + i);
        }
        write(instance, "config/pack.toml", "x = 1");
        Path profile = Files.createDirectories(temp.resolve("player profile #1/mods")).getParent();
        Path kit = home.resolve("player-kit");
        Path list = home.resolve("patch-list.txt");

        try (TlsServer server = TlsServer.serve(home.resolve("web"))) {
            URI feed = server.url("/manifest.patch");
            PatchList.build(home, instance);
            Publisher.publish(home, feed, null, out);
            assertEquals("Patch complete. Updated " + (dropped.size() + 2)
                    + " file(s) and retired 0. You can launch Minecraft.",
                    UpdateTransaction.update(profile, kit, event -> { }));

            for (String name : dropped) {
                Files.delete(instance.resolve("mods").resolve(name));
            }
            String summary = PatchList.build(home, instance);
            assertTrue(summary.contains("\n" + dropped.size()
                    + " previous entries were absent from this scan. Files absent from the scan"
                    + " are not marked for removal.\n"), summary);
            // The maker's hand edit: the kept mod's row in the guide's shape, with this source.
            List<String> lines = new ArrayList<>(Files.readAllLines(list, UTF_8));
            int at = lines.indexOf(lines.stream().filter(line -> line.endsWith(" | " + kept))
                    .findFirst().orElseThrow());
            String edited = lines.get(at).substring(0, lines.get(at).indexOf(" | "))
                    + row.substring(row.indexOf(" | "));
            lines.set(at, edited);
            Files.write(list, lines, UTF_8);

            PatchList.build(home, instance);
            assertTrue(Files.readAllLines(list, UTF_8).contains(edited), Files.readString(list));
            Publisher.publish(home, feed, null, out);
            assertEquals("Patch complete. Updated 0 file(s) and retired " + dropped.size()
                    + ". You can launch Minecraft.",
                    UpdateTransaction.update(profile, kit, event -> { }));
        }
        for (String name : dropped) {
            assertFalse(Files.exists(profile.resolve("mods").resolve(name)), name);
        }
        assertArrayEquals(Files.readAllBytes(instance.resolve(kept)),
                Files.readAllBytes(profile.resolve(kept)));

        // The carrier row keeps the names through its own mod's rename too.
        Files.move(instance.resolve(kept), instance.resolve("mods/carrier-renamed.jar"));
        PatchList.build(home, instance);
        String keptName = kept.substring("mods/".length());
        assertTrue(Files.readString(list).contains(" | mods/carrier-renamed.jar | "
                + String.join(", ", dropped) + ", " + keptName + System.lineSeparator()),
                Files.readString(list));
    }

    /**
     * How the two launchers turn a pre-launch command into a program and its arguments. Neither
     * runs here, so their rule is repeated: QProcess::splitCommand (white space separates, double
     * quotes group, three quotes in a row stand for one quote, no shell), with "$NAME" replaced by
     * the instance's values. Prism Launcher splits first and replaces in each argument; MultiMC
     * replaces in the whole line first. The guide's lines quote every value, so both agree.
     */
    enum Launcher {
        PRISM_LAUNCHER, MULTIMC;

        List<String> arguments(String line, Map<String, String> values) {
            if (this == MULTIMC) {
                return split(substitute(line, values));
            }
            List<String> arguments = new ArrayList<>();
            for (String argument : split(line)) {
                arguments.add(substitute(argument, values));
            }
            return arguments;
        }

        private static String substitute(String text, Map<String, String> values) {
            for (Map.Entry<String, String> value : values.entrySet()) {
                text = text.replace("$" + value.getKey(), value.getValue());
            }
            return text;
        }

        private static List<String> split(String line) {
            List<String> arguments = new ArrayList<>();
            StringBuilder token = new StringBuilder();
            int quotes = 0;
            boolean quoted = false;
            for (char c : line.toCharArray()) {
                if (c == '"') {
                    if (++quotes == 3) {
                        quotes = 0;
                        token.append(c);
                    }
                    continue;
                }
                if (quotes == 1) {
                    quoted = !quoted;
                }
                quotes = 0;
                if (!quoted && Character.isWhitespace(c)) {
                    if (token.length() > 0) {
                        arguments.add(token.toString());
                        token.setLength(0);
                    }
                } else {
                    token.append(c);
                }
            }
            if (token.length() > 0) {
                arguments.add(token.toString());
            }
            return arguments;
        }
    }

    /** The guide's strict and lenient pre-launch lines for one system, told by their ends. */
    record PreLaunchLines(String strict, String lenient) {
        static PreLaunchLines of(String start, String lenientEnd) throws IOException {
            List<String> all = blocks("Update before every launch");
            assertEquals(4, all.size(), all.toString());
            List<String> lines = all.stream().map(String::strip)
                    .filter(block -> block.startsWith(start)).toList();
            assertEquals(2, lines.size(), "Lines starting with " + start + ": " + lines);
            lines.forEach(line -> assertFalse(line.contains("\n"), line));
            List<String> lenient = lines.stream().filter(line -> line.endsWith(lenientEnd))
                    .toList();
            assertEquals(1, lenient.size(), lines.toString());
            return new PreLaunchLines(lines.get(lines.get(0).equals(lenient.get(0)) ? 1 : 0),
                    lenient.get(0));
        }
    }

    /**
     * The guide's upload lines, rsync's to a web folder and rclone's with a local folder as the
     * store, run after each of three releases that Publish makes from a real instance: the host
     * then holds what web/files holds, the objects of the new release and of the one before it
     * (which a player in the middle of that update still asks for). A world backup that the
     * first release shipped and the second leaves out is gone from both after the third, and
     * the manifest on the host is the new one each time.
     */
    @ParameterizedTest
    @ValueSource(strings = {"rsync ", "rclone copy "})
    void theUploadLinesKeepOnTheHostTheObjectsOfTheNewAndThePreviousReleaseOnly(String tool)
            throws Exception {
        MakerFixture maker = MakerFixture.create(temp, "publisher", "mods/lanterns-1.0.jar")
                .withStandInPatcher().withKeys();
        Path home = maker.folder;
        PrintStream quiet = new PrintStream(new ByteArrayOutputStream(), true, UTF_8);
        Path instance = maker.instance;
        write(instance, "config/world-backup.zip", "a world backup left in the instance");
        // A pack in a new sub-folder of the site: the lines must make it.
        Path site = temp.resolve("www/pack");
        List<String> lines = uploadLines(tool, site);
        assertEquals(tool.equals("rsync ") ? 4 : 3, lines.size(), lines.toString());
        List<List<String>> listed = new ArrayList<>();
        for (int number = 1; number <= 3; number++) {
            if (number == 2) {
                Files.writeString(home.resolve("patch-scope.txt"), "- config/world-backup.zip\n");
            }
            write(instance, "config/a.toml", "a = " + number);
            PatchList.build(home, instance);
            Feed release = Publisher.publish(home, URI.create(
                    "https://updates.example.net/manifest.patch"), null, quiet);
            List<String> objects = new ArrayList<>();
            for (FileEntry entry : release.entries()) {
                objects.add(entry.sha() + ".bin");
            }
            listed.add(objects);
            for (String command : lines) {
                ProcessBuilder shell = new ProcessBuilder("sh", "-c", command).directory(
                        home.toFile());
                shell.environment().put("RCLONE_CONFIG", temp.resolve("rclone.conf").toString());
                ProcessRun run = ProcessRun.of(shell);
                assertEquals(0, run.status(), command + "\n" + run.out() + run.err());
            }
            List<String> expected = new ArrayList<>(listed.get(number - 1));
            if (number > 1) {
                expected.addAll(listed.get(number - 2));
            }
            expected = expected.stream().distinct().sorted().toList();
            assertEquals(expected, names(home.resolve("web/files")));
            assertEquals(expected, names(site.resolve("files")));
            assertArrayEquals(Files.readAllBytes(home.resolve("web/manifest.patch")),
                    Files.readAllBytes(site.resolve("manifest.patch")));
        }
        String backup = Releases.sha("a world backup left in the instance".getBytes(UTF_8))
                + ".bin";
        assertTrue(listed.get(0).contains(backup));
        assertFalse(Files.exists(site.resolve("files").resolve(backup)));
    }

    /**
     * The guide's upload block that holds a line starting with the tool's name, each line made
     * to run here: the server's folder (or the store's bucket) is the site folder, and a command
     * the guide runs on the server over ssh runs in this machine's shell.
     */
    static List<String> uploadLines(String tool, Path site) throws IOException {
        String block = blocks("Uploading").stream()
                .filter(text -> text.lines().anyMatch(line -> line.startsWith(tool)))
                .findFirst().orElseThrow();
        List<String> lines = new ArrayList<>();
        for (String line : block.lines().toList()) {
            lines.add(line.replace("ssh ann@updates.example.net ", "")
                    .replace("ann@updates.example.net:/var/www/updates", site.toString())
                    .replace("/var/www/updates", site.toString())
                    .replace("store:<bucket>", site.toString()));
        }
        return lines;
    }

    /**
     * The guide's lines for a large file that Publish warned of and the maker leaves out, typed
     * in a shell in the publisher folder: the list built again and two publishes leave the
     * file's object out of web/files, so the upload lines (which make the host hold what
     * web/files holds) never send it, although the release that held it was written.
     */
    @Test
    void theLinesForALargeFileLeftOutKeepItsObjectOffTheHost() throws Exception {
        String lines = block(blocks("Every release after the first"), "java -jar ");
        MakerFixture maker = MakerFixture.create(temp, "publisher", "mods/lanterns-1.0.jar")
                .withPatcherArchive().withKeys();
        Path home = maker.folder;
        Path instance = maker.instance;
        try (RandomAccessFile backup = new RandomAccessFile(
                write(instance, "world-backup.zip", "").toFile(), "rw")) {
            backup.setLength(ReleaseReport.LARGE_FILE);
        }
        PatchList.build(home, instance);
        String address = "https://updates.example.net/manifest.patch";
        ByteArrayOutputStream printed = new ByteArrayOutputStream();
        QuorlinPatch.publishIn(home, address, new PrintStream(printed, true, UTF_8));
        String warning = "Warning: world-backup.zip is 64.0 MiB; is it meant to ship? If not,"
                + " leave it out with the line \"- world-backup.zip\" in patch-scope.txt.";
        assertTrue(printed.toString(UTF_8).lines().toList().contains(warning),
                printed.toString(UTF_8));
        Path files = home.resolve("web/files");
        String object = names(files).stream()
                .filter(name -> files.resolve(name).toFile().length() == ReleaseReport.LARGE_FILE)
                .findFirst().orElseThrow();

        Files.writeString(home.resolve("patch-scope.txt"), "- world-backup.zip\n", UTF_8);
        String last = "";
        for (String line : lines.lines().toList()) {
            assertTrue(line.startsWith("java -jar " + PublisherFolder.PATCHER + " "), line);
            String command = "'" + TestSupport.java() + "' -Duser.language=en"
                    + line.substring("java".length()).replace("<instance folder>",
                            instance.toString());
            ProcessRun run = ProcessRun.of(new ProcessBuilder("sh", "-c", command)
                    .directory(home.toFile()));
            assertEquals(0, run.status(), command + "\n" + run.out() + run.err());
            assertFalse(run.out().contains("is it meant to ship"), run.out());
            last = run.out();
        }
        // The second publish repeats the files of the first, as the guide warns the maker.
        assertTrue(last.contains("Warning: release 3 lists exactly the files of release 2"), last);
        assertFalse(Files.exists(files.resolve(object)), object);
        String mod = Releases.sha(Files.readAllBytes(instance.resolve("mods/lanterns-1.0.jar")))
                + ".bin";
        assertTrue(names(files).contains(mod), names(files).toString());
    }

    /**
     * The guide's sentence on a failed publish, held against a real one: a Linux maker who
     * deleted the .cmd files types the guide's publish line. It stops with a sentence that the
     * message table answers, and leaves web/manifest.patch, player-kit and web/files as the
     * sentence says; with the script back, the next publish takes the number the failed one
     * would have had.
     */
    @Test
    void aFailedPublishLeavesWhatTheGuideSays() throws Exception {
        String said = "A publish that stops with a failure writes no release and uses no number:"
                + " `web\\manifest.patch` and `player-kit\\` stay as they were and `web\\files`"
                + " keeps every object it held, beside any new objects of the rows it read before"
                + " it stopped (correct copies, which the next publish uses).";
        assertTrue(Files.readString(GUIDE, UTF_8).replaceAll("\\s+", " ").contains(said));
        String typed = line(blocks("The first release"), "java -jar " + PublisherFolder.PATCHER
                + " publish ");

        MakerFixture maker = MakerFixture.create(temp, "publisher % = #", "mods/lanterns-1.0.jar")
                .withPatcherArchive().withKeys();
        Path home = maker.folder;
        for (int number = 1; number <= 3; number++) {
            write(maker.instance, "config/pack.toml", "release = " + number);
            PatchList.build(home, maker.instance);
            if (number == 3) {
                break;
            }
            ProcessRun run = terminal(home, typed);
            assertEquals(0, run.status(), run.out() + run.err());
        }
        byte[] manifest = Files.readAllBytes(home.resolve("web/manifest.patch"));
        Map<String, String> kit = ProfileTree.snapshot(home.resolve("player-kit"));
        List<String> held = names(home.resolve("web/files"));
        String first = Releases.sha("release = 1".getBytes(UTF_8)) + ".bin";
        assertTrue(held.contains(first), held.toString());

        ProcessRun deleted = terminal(home, "rm -- *.cmd");
        assertEquals(0, deleted.status(), deleted.err());
        ProcessRun failed = terminal(home, typed);
        assertEquals(1, failed.status(), failed.out());
        assertEquals("", failed.out());
        String message = failed.err().strip().substring("Patch stopped: ".length());
        assertTrue(PlayerGuideTest.advice(GUIDE, message).contains("`Run Patch.cmd`"), message);
        assertArrayEquals(manifest, Files.readAllBytes(home.resolve("web/manifest.patch")));
        assertEquals(kit, ProfileTree.snapshot(home.resolve("player-kit")));
        assertTrue(names(home.resolve("web/files")).containsAll(held));

        // The guide's line puts the script back from the zip this build packed.
        assertTrue(Files.isRegularFile(ZIP), ZIP + " is missing: build the default workflow.");
        String unzip = line(blocks("Every release after the first"), "unzip ");
        ProcessRun back = terminal(home, unzip.replace("~/Downloads/" + ZIP.getFileName(),
                "'" + ZIP + "'"));
        assertEquals(0, back.status(), unzip + "\n" + back.out() + back.err());
        ProcessRun mended = terminal(home, typed);
        assertEquals(0, mended.status(), mended.err());
        assertTrue(mended.out().endsWith("Release 3. Upload web/files first, then"
                + " web/manifest.patch. Share player-kit for first-time setup.\n"), mended.out());
        assertFalse(names(home.resolve("web/files")).contains(first));
        try (ZipFile zip = new ZipFile(ZIP.toFile()); var script = zip.getInputStream(
                zip.getEntry(ZIP_FOLDER + PublisherFolder.SCRIPT))) {
            assertArrayEquals(script.readAllBytes(), Files.readAllBytes(
                    home.resolve("player-kit").resolve(PublisherFolder.SCRIPT)));
        }
    }

    /**
     * Runs the guide's lines in sh as a maker's terminal on Linux does, in the publisher folder,
     * with Java on the search path and curl trusting the test host's certificate.
     */
    private static ProcessRun terminal(Path folder, String lines) throws Exception {
        ProcessBuilder shell = new ProcessBuilder("sh", "-c", lines).directory(folder.toFile());
        shell.environment().put("PATH", Path.of(TestSupport.java()).getParent() + ":"
                + System.getenv("PATH"));
        shell.environment().put("LANG", "C.UTF-8");
        shell.environment().put("CURL_CA_BUNDLE", TlsServer.certificate().toString());
        return ProcessRun.of(shell);
    }

    /** The upload as the guide orders it: the objects first, the manifest last. */
    private static void upload(Path home, Path site) throws IOException {
        Path files = Files.createDirectories(site.resolve("files"));
        for (String name : names(home.resolve("web/files"))) {
            Files.copy(home.resolve("web/files").resolve(name), files.resolve(name),
                    StandardCopyOption.REPLACE_EXISTING);
        }
        Files.copy(home.resolve("web/manifest.patch"), site.resolve("manifest.patch"),
                StandardCopyOption.REPLACE_EXISTING);
    }

    /**
     * The guide's recovery from a stolen key, as a newcomer follows it. A thief signs a release
     * with the old key, numbered above the maker's, and uploads it; one player installs it. The
     * maker moves the old keys and manifest aside, makes new keys, keeps the live manifest and
     * reads its number and mods with the guide's lines, builds the list, gives the thief's mod as
     * an old name in a mod row as the guide says, publishes above the number with the guide's
     * line and uploads. Players with the old kit now change nothing; with the new kit both the
     * player who took the thief's release and the one who did not install the maker's, and the
     * thief's mod is gone. A number beyond reach (the highest
     * there is) is refused by --after; the maker numbers on from the own last release, and the
     * player who took it follows the player's guide's row for the older release. The watcher's
     * start reads the live release with the new key once it is online, and refuses the thief's.
     */
    @ParameterizedTest(name = "the stolen key's release: {0}")
    @ValueSource(longs = {16, Long.MAX_VALUE})
    void theGuidesRecoveryFromAStolenKeyReachesEveryPlayer(long stolen) throws Exception {
        List<String> blocks = blocks("A lost or stolen signing key");
        String aside = block(blocks, "mkdir old-keys\nmv ");
        String init = line(blocks, "java -jar " + PublisherFolder.PATCHER + " init");
        String live = block(blocks, "curl -s -o ");
        String build = line(blocks, "java -jar " + PublisherFolder.PATCHER + " build-list ");
        String publish = line(blocks,
                "java -jar " + PublisherFolder.PATCHER + " publish --after 16 ");

        MakerFixture maker = MakerFixture.create(temp, "publisher % = #", "mods/lanterns-1.0.jar")
                .withPatcherArchive().withKeys();
        Path home = maker.folder;
        PrintStream quiet = new PrintStream(new ByteArrayOutputStream(), true, UTF_8);
        Path site = Files.createDirectories(temp.resolve("site"));
        Path oldKit = temp.resolve("old kit");
        Path took = Files.createDirectories(temp.resolve("took it/mods")).getParent();
        Path stayed = Files.createDirectories(temp.resolve("stayed/mods")).getParent();
        try (TlsServer host = TlsServer.serve(site)) {
            URI feed = host.url("/manifest.patch");
            PatchList.build(home, maker.instance);
            Publisher.publish(home, feed, null, quiet);
            upload(home, site);
            TestSupport.copyTree(home.resolve("player-kit"), oldKit);
            UpdateTransaction.update(stayed, oldKit, event -> { });

            // The thief's release, signed with the old key and uploaded to the host.
            PrivateKey oldKey = KeyFactory.getInstance("Ed25519").generatePrivate(
                    new PKCS8EncodedKeySpec(
                            SigningKeys.readKey(home, PublisherFolder.PRIVATE_KEY)));
            byte[] thief = "the thief's mod".getBytes(UTF_8);
            Releases.object(site, thief);
            Files.write(site.resolve("manifest.patch"), Releases.manifest(oldKey,
                    Releases.body(stolen, List.of(Releases.entry("mods/thief.jar", thief)))));
            UpdateTransaction.update(took, oldKit, event -> { });
            assertTrue(Files.exists(took.resolve("mods/thief.jar")));

            for (String step : List.of(aside, init)) {
                ProcessRun run = terminal(home, step);
                assertEquals(0, run.status(), step + "\n" + run.out() + run.err());
            }
            // Until a release of the new key is online, the watcher cannot start.
            assertEquals(ReleaseManifest.BAD_SIGNATURE, assertThrows(IOException.class,
                    () -> Publisher.readOnlineFeed(home, feed)).getMessage());
            ProcessRun read = terminal(home, live.replace(
                    "https://updates.example.net/manifest.patch", feed.toString()));
            List<String> said = read.out().lines().toList();
            assertEquals(2, said.size(), read.out() + read.err());
            assertEquals("sequence=" + stolen, said.get(0));
            String highest = said.get(0).substring("sequence=".length());
            String added = said.get(1).substring(said.get(1).indexOf("=mods/") + "=mods/".length());
            assertEquals("thief.jar", added);

            ProcessRun built = terminal(home, build.replace("<instance folder>",
                    maker.instance.toString()));
            assertEquals(0, built.status(), built.out() + built.err());
            // The maker's hand edit: the thief's jar as an old name of the mod row.
            Path list = home.resolve("patch-list.txt");
            assertFalse(Files.readString(list).contains(added));
            Files.writeString(list, Files.readString(list).replace(" | mods/lanterns-1.0.jar",
                    " | mods/lanterns-1.0.jar | " + added));

            String typed = publish.replace("https://updates.example.net/manifest.patch",
                    feed.toString());
            ProcessRun published = terminal(home, typed.replace("--after 16", "--after "
                    + highest));
            if (stolen == Long.MAX_VALUE) {
                // Beyond reach: the guide says to number on from the own last release instead.
                assertEquals(1, published.status(), published.out());
                assertTrue(published.err().contains(QuorlinPatch.BAD_AFTER), published.err());
                published = terminal(home, typed.replace("--after 16", "--after 1"));
            }
            assertEquals(0, published.status(), published.out() + published.err());
            long number = stolen == Long.MAX_VALUE ? 2 : stolen + 1;
            assertTrue(published.out().contains("Release " + number + ". Upload"),
                    published.out());
            upload(home, site);
            assertEquals(number, Publisher.readOnlineFeed(home, feed).sequence());

            // An old kit changes nothing; every player replaces it with the new one.
            assertEquals(ReleaseManifest.BAD_SIGNATURE, assertThrows(IOException.class,
                    () -> UpdateTransaction.update(stayed, oldKit, event -> { })).getMessage());
            Path newKit = home.resolve("player-kit");
            UpdateTransaction.update(stayed, newKit, event -> { });
            if (stolen == Long.MAX_VALUE) {
                String message = assertThrows(IOException.class,
                        () -> UpdateTransaction.update(took, newKit, event -> { }))
                        .getMessage();
                Matcher named = Pattern.compile("`([^`]*release)`").matcher(
                        PlayerGuideTest.advice(message));
                assertTrue(named.find(), PlayerGuideTest.advice(message));
                Files.delete(took.resolve(named.group(1).replace('\\', '/')));
            }
            UpdateTransaction.update(took, newKit, event -> { });
        }
        for (Path player : List.of(took, stayed)) {
            assertArrayEquals(Files.readAllBytes(maker.instance.resolve("mods/lanterns-1.0.jar")),
                    Files.readAllBytes(player.resolve("mods/lanterns-1.0.jar")));
            assertEquals(List.of("lanterns-1.0.jar"), names(player.resolve("mods")));
        }
    }

    private static List<String> names(Path folder) throws IOException {
        try (Stream<Path> files = Files.list(folder)) {
            return files.map(file -> file.getFileName().toString()).sorted().toList();
        }
    }

    /** A small release, path to content: a mod and a setting named beyond ASCII. */
    static final Map<String, byte[]> RELEASE = Map.of(
            "mods/pack.jar", "the pack's mod".getBytes(UTF_8),
            "config/caf\u00e9 cr\u00e8me.toml", "flavour = 3".getBytes(UTF_8));

    /** Writes the release into the web folder, signed with the keys. */
    static void release(Path web, KeyPair keys) throws IOException {
        List<FileEntry> entries = new ArrayList<>();
        for (Map.Entry<String, byte[]> file : new TreeMap<>(RELEASE).entrySet()) {
            Releases.object(web, file.getValue());
            entries.add(Releases.entry(file.getKey(), file.getValue()));
        }
        Files.write(web.resolve("manifest.patch"),
                Releases.manifest(keys.getPrivate(), Releases.body(1, entries)));
    }

    /** Whether the game folder holds the release. */
    static void assertInstalled(Path game) throws IOException {
        for (Map.Entry<String, byte[]> file : RELEASE.entrySet()) {
            assertArrayEquals(file.getValue(), Files.readAllBytes(game.resolve(file.getKey())),
                    file.getKey());
        }
    }

    /**
     * Runs the command, its output and errors as one text, in the working folder, with the
     * launcher's variables in its environment and the launcher's own locale LANG=C (a desktop
     * session or service may give no other): the lines must name files beyond ASCII all the same.
     */
    private static ProcessRun launch(List<String> command, Path workingFolder,
            Map<String, String> environment) throws IOException, InterruptedException {
        ProcessBuilder builder = new ProcessBuilder(command).directory(workingFolder.toFile())
                .redirectErrorStream(true);
        TestSupport.locale(builder, "LANG=C");
        builder.environment().putAll(environment);
        Process process = builder.start();
        process.getOutputStream().close();
        String output = new String(process.getInputStream().readAllBytes(), UTF_8);
        return new ProcessRun(process.waitFor(), output, "");
    }

    static Stream<Arguments> launchersAndNewInstances() {
        return Stream.of(Launcher.values()).flatMap(launcher -> Stream.of(
                Arguments.of(launcher, true), Arguments.of(launcher, false)));
    }

    /**
     * The Linux and macOS lines as the launchers run them, each from the first launch of a new
     * instance: its game folder empty (both launchers make it just before the command and run
     * the command there) or not made at all (the line does not depend on it: the command then
     * runs in the instance's folder).
     */
    @ParameterizedTest(name = "{0}, game folder made: {1}")
    @MethodSource("launchersAndNewInstances")
    void thePreLaunchLinesUpdateANewInstanceAndOnlyTheLenientOneStartsOffline(Launcher launcher,
            boolean gameFolderMade) throws Exception {
        PreLaunchLines lines = PreLaunchLines.of("sh -c ", "|| true\"");
        Path web = Files.createDirectories(temp.resolve("web"));
        KeyPair keys = Releases.keys();
        release(web, keys);
        // The test server's certificate, the way a player behind a proxy passes options too.
        StringBuilder options = new StringBuilder();
        for (String option : TlsServer.trustOptions()) {
            options.append(" \"").append(option).append('"');
        }

        Map<String, String> values = null;
        Path game = null;
        Path working = null;
        try (TlsServer server = TlsServer.serve(web)) {
            for (String line : List.of(lines.strict(), lines.lenient())) {
                Path instance = temp.resolve("instances/Quorlin Fernshade Echoes % = # \u00fc "
                        + (line.equals(lines.strict()) ? "strict" : "lenient"));
                game = instance.resolve(".minecraft");
                Path kit = Files.createDirectories(instance.resolve("player-kit"));
                TestSupport.copyJar(kit);
                Releases.feed(kit, server.url("/manifest.patch"), keys);
                working = gameFolderMade ? Files.createDirectories(game) : instance;
                values = new LinkedHashMap<>();
                values.put("INST_NAME", "Quorlin Fernshade Echoes");
                values.put("INST_ID", instance.getFileName().toString());
                values.put("INST_DIR", instance.toString());
                values.put("INST_MC_DIR", game.toString());
                values.put("INST_JAVA", TestSupport.java());
                values.put("JAVA_TOOL_OPTIONS", options.toString().strip());

                ProcessRun first = launch(launcher.arguments(line, values), working, values);
                assertEquals(0, first.status(), line + "\n" + first.out());
                assertTrue(first.out().contains(
                        "Patch complete. Updated 2 file(s) and retired 0."), first.out());
                assertInstalled(game);
            }
            ProcessRun again = launch(launcher.arguments(lines.strict(), values), working,
                    values);
            assertEquals(0, again.status(), again.out());
            assertTrue(again.out().contains(UpdateTransaction.UP_TO_DATE), again.out());
        }
        // Offline: the strict line blocks the launch, the lenient one lets the game start on the
        // installed release, after trying.
        ProcessRun blocked = launch(launcher.arguments(lines.strict(), values), working, values);
        assertEquals(1, blocked.status(), blocked.out());
        assertTrue(blocked.out().contains("Patch stopped: "), blocked.out());
        ProcessRun started = launch(launcher.arguments(lines.lenient(), values), working, values);
        assertEquals(0, started.status(), started.out());
        assertTrue(started.out().contains("Patch stopped: "), started.out());
        assertInstalled(game);
    }

    /** The one guide line that starts with the text. */
    private static String line(List<String> blocks, String start) {
        List<String> found = blocks.stream().map(String::strip)
                .filter(block -> block.startsWith(start)).toList();
        assertEquals(1, found.size(), "Lines starting with " + start + ": " + found);
        assertFalse(found.get(0).contains("\n"), found.get(0));
        return found.get(0);
    }

    /** The one block of the section that starts with the text. */
    private static String block(List<String> blocks, String start) {
        List<String> found = blocks.stream().filter(block -> block.startsWith(start)).toList();
        assertEquals(1, found.size(), "Blocks starting with " + start + ": " + found);
        return found.get(0);
    }

    @Test
    void theServerSectionsScopeScriptAndUnitKeepAServerCurrent() throws Exception {
        List<String> blocks = blocks("A dedicated server");
        String scope = block(blocks, "# This publisher folder");
        List<String> printed = block(blocks, "The list is for").lines().toList();
        String check = line(blocks, "java -jar ");
        String script = block(blocks, "#!/bin/sh");
        List<String> unit = block(blocks, "[Unit]").lines().toList();
        assertTrue(unit.contains("Environment=LANG=C.UTF-8"), unit.toString());
        List<String> before = unit.stream().filter(line -> line.startsWith("ExecStartPre="))
                .toList();
        assertEquals(1, before.size(), unit.toString());

        MakerFixture maker = MakerFixture.create(temp, "server publisher", null)
                .withPatcherArchive().withKeys();
        Path home = maker.folder;
        PrintStream out = new PrintStream(new ByteArrayOutputStream(), true, UTF_8);
        Files.writeString(home.resolve("patch-scope.txt"), scope, UTF_8);
        // The maker's instance: the mods the guide's example names, and packs a server ignores.
        Path instance = maker.instance;
        mod(instance, "mods/fabric-api-0.92.jar", "fabric-api");
        for (String client : List.of("iris-1.6.8", "sodium-fabric-0.5.8")) {
            jar(instance, "mods/" + client + ".jar", "{\"id\": \"" + client.split("-")[0]
                    + "\", \"environment\": \"client\"}");
        }
        write(instance, "config/pack.toml", "x = 1");
        // A name beyond ASCII, which only a UTF-8 locale lets Java name.
        write(instance, "config/caf\u00e9.toml", "milk = true");
        write(instance, "resourcepacks/pack.zip", "textures");
        write(instance, "shaderpacks/shader.zip", "shaders");
        List<String> summary = PatchList.build(home, instance).lines().toList();
        assertTrue(summary.containsAll(printed), summary.toString());

        // The guide's folders under /srv/quorlin, here.
        Path srv = temp.resolve("srv/quorlin");
        Path server = Files.createDirectories(srv.resolve("server/mods")).getParent();
        write(server, "server.properties", "motd=The admin's server");
        Map<String, String> environment = new LinkedHashMap<>();
        environment.put("PATH", Path.of(TestSupport.java()).getParent() + ":"
                + System.getenv("PATH"));
        environment.put("JAVA_TOOL_OPTIONS", String.join(" ", TlsServer.trustOptions()));
        try (TlsServer host = TlsServer.serve(home.resolve("web"))) {
            Publisher.publish(home, host.url("/manifest.patch"), null, out);
            TestSupport.copyTree(home.resolve("player-kit"), srv.resolve("kit"));

            // The script up to the server's own start, which cannot run here, started the way
            // cron or a bare su -c starts it: with an empty environment (env -i), but for the
            // trust in the test host's certificate. The script must bring its own locale.
            String update = script.substring(0, script.indexOf("\nexec ") + 1)
                    .replace("/srv/quorlin", srv.toString());
            ProcessRun started = launch(List.of("env", "-i", "JAVA_TOOL_OPTIONS="
                    + environment.get("JAVA_TOOL_OPTIONS"), "sh", "-c", update), temp, Map.of());
            assertEquals(0, started.status(), started.out());
            assertTrue(started.out().contains("Patch complete. Updated 3 file(s) and retired 0."),
                    started.out());
            assertEquals("milk = true",
                    Files.readString(server.resolve("config/caf\u00e9.toml")));

            environment.put("LANG", "C.UTF-8");
            for (String command : List.of(check, before.get(0).substring("ExecStartPre=".length())
                    .replace("/usr/bin/java", TestSupport.java()))) {
                List<String> arguments = List.of(command.replace("/srv/quorlin", srv.toString())
                        .split(" "));
                ProcessRun again = launch(arguments, server, environment);
                assertEquals(0, again.status(), again.out());
                assertTrue(again.out().contains(UpdateTransaction.UP_TO_DATE), again.out());
            }
        }
        assertEquals(List.of("fabric-api-0.92.jar"), List.of(server.resolve("mods").toFile()
                .list()));
        assertFalse(Files.exists(server.resolve("resourcepacks")));
        assertEquals("motd=The admin's server",
                Files.readString(server.resolve("server.properties")));
    }

    @Test
    void theSectionThatTheRenameWarningsNameIsTheGuidesSectionOnOldNames() throws IOException {
        String named = ModRenames.OLD_NAMES_SECTION;
        String heading = "## " + named.substring("section ".length(), named.indexOf(',')) + ". "
                + named.substring(named.indexOf('"') + 1, named.lastIndexOf('"'));
        assertTrue(Files.readAllLines(GUIDE, UTF_8).contains(heading), heading);
        assertTrue(blocks("Mods: renames and ids").stream()
                .anyMatch(block -> block.contains(named)), "the warning's example");
    }

    /**
     * A jar without Fabric metadata renamed, as section 6 tells it: Build Patch List and Publish,
     * typed in the publisher folder, both print the guide's warning (Publish before its last
     * line); the release it warned about leaves a player with both jars, as the guide says; the
     * old name added to the new row as the guide's row shows it, the next publish prints the
     * guide's sentence, and the player ends with the new jar alone; a later build keeps the name.
     */
    @Test
    void theGuidesOldNameForARenamedJarWithoutFabricMetadataLeavesPlayersOneJar()
            throws Exception {
        List<String> blocks = blocks("Mods: renames and ids");
        String warning = block(blocks, "Warning: ").strip();
        List<String> example = block(blocks, "# mod-key file:").lines().toList();
        String[] fields = example.get(1).split(" \\| ");
        assertEquals(3, fields.length, example.get(1));
        String renamed = fields[1];
        String old = fields[2];
        Matcher retires = Pattern.compile("\"(Retires [^\"]*)\"").matcher(
                Files.readString(GUIDE, UTF_8).replaceAll("\\s+", " "));
        assertTrue(retires.find(), "the guide's sentence for the publish that retires");

        MakerFixture maker = MakerFixture.create(temp, "publisher % = #", null)
                .withPatcherArchive();
        Path home = maker.folder;
        jar(maker.instance, "mods/" + old, null);
        Path profile = Files.createDirectories(temp.resolve("player/mods")).getParent();
        Path kit = home.resolve("player-kit");
        String build = "java -jar " + PublisherFolder.PATCHER + " build-list '" + maker.instance
                + "'";
        try (TlsServer host = maker.serveWeb()) {
            String publish = "java -jar " + PublisherFolder.PATCHER + " publish "
                    + host.url("/manifest.patch");
            maker.firstRelease(host.url("/manifest.patch"));
            UpdateTransaction.update(profile, kit, event -> { });

            Files.delete(maker.instance.resolve("mods/" + old));
            jar(maker.instance, renamed, "{\"not\": \"fabric\"}");
            ProcessRun built = terminal(home, build);
            assertEquals(0, built.status(), built.err());
            assertTrue(built.out().endsWith(warning + "\n"), built.out());
            ProcessRun warned = terminal(home, publish);
            assertEquals(0, warned.status(), warned.err());
            List<String> said = warned.out().lines().toList();
            assertEquals(warning, said.get(said.size() - 2), warned.out());
            UpdateTransaction.update(profile, kit, event -> { });
            assertEquals(List.of(old, renamed.substring("mods/".length())),
                    names(profile.resolve("mods")));

            // The maker's hand edit: the old name as the row's third field, as the guide shows.
            Path list = home.resolve("patch-list.txt");
            String row = " | " + renamed;
            assertTrue(Files.readString(list).contains(row + System.lineSeparator()));
            Files.writeString(list, Files.readString(list).replace(row, row + " | " + old));
            ProcessRun mended = terminal(home, publish);
            assertEquals(0, mended.status(), mended.err());
            assertTrue(mended.out().lines().toList().contains(retires.group(1)), mended.out());
            assertFalse(mended.out().contains("Warning: "), mended.out());
            UpdateTransaction.update(profile, kit, event -> { });
            assertEquals(List.of(renamed.substring("mods/".length())),
                    names(profile.resolve("mods")));

            ProcessRun again = terminal(home, build);
            assertFalse(again.out().contains("Warning: "), again.out());
            assertTrue(Files.readString(list).contains(row + " | " + old), Files.readString(list));
        }
    }

    /**
     * The section on a newer version of the tool, typed by a maker on Linux in a shell whose home
     * is a folder of the test: the zip this build packed, unpacked over a publisher folder that
     * has published (under the zip's folder name, or one of the maker's own through the
     * section's other lines). The tool's files are then the zip's, the kit's launcher too; the
     * keys, the list with its handwritten row, the scope file, the instance record and the kit's
     * address and key are as they were; the next release goes on from the number in web/, and a
     * player's kit from before installs it.
     */
    @ParameterizedTest
    @ValueSource(strings = {"Quorlin Publisher", "Quorlin Server"})
    void theNewZipUnpackedOverAPublisherFolderKeepsItsKeysNumbersAndPlayers(String folderName)
            throws Exception {
        assertTrue(Files.isRegularFile(ZIP), ZIP + " is missing: build the default workflow.");
        List<String> blocks = blocks("A newer version of the tool");
        String unzip = "unzip -o ~/Downloads/quorlin-fernshade-publisher.zip -d ";
        List<String> lines = new ArrayList<>(block(blocks, unzip + "~/Packs\n").lines().toList());
        if (!folderName.equals("Quorlin Publisher")) {
            lines.remove(0);
            lines.addAll(0, block(blocks, unzip + "~/Downloads/").lines().toList());
            lines.replaceAll(line -> line.replace("~/Packs/\"Quorlin Publisher\"",
                    "~/Packs/\"" + folderName + "\""));
        }
        Path home = Files.createDirectories(temp.resolve("home"));
        Files.copy(ZIP, Files.createDirectories(home.resolve("Downloads")).resolve(
                ZIP.getFileName()));
        MakerFixture maker = MakerFixture.create(home.resolve("Packs"), folderName,
                "mods/lanterns-1.0.jar");
        Path folder = maker.folder;
        // The tool as an older zip left it: the same names, other bytes.
        Map<String, byte[]> tool = new TreeMap<>();
        try (ZipFile zip = new ZipFile(ZIP.toFile())) {
            for (ZipEntry entry : Collections.list(zip.entries())) {
                assertTrue(entry.getName().startsWith(ZIP_FOLDER), entry.getName());
                if (!entry.isDirectory()) {
                    String name = entry.getName().substring(ZIP_FOLDER.length());
                    try (var in = zip.getInputStream(entry)) {
                        tool.put(name, in.readAllBytes());
                    }
                    write(folder, name, "an older version's " + name);
                }
            }
        }
        assertTrue(tool.containsKey(PublisherFolder.PATCHER), tool.keySet().toString());
        write(folder, "notes/rules.txt", "Be kind.");
        Files.writeString(folder.resolve("patch-list.txt"), "notes/rules.txt | config/rules.txt\n");
        Files.writeString(folder.resolve("patch-scope.txt"), "- config/sodium-options.json\n");
        write(maker.instance, "config/sodium-options.json", "{}");
        write(maker.instance, "config/pack.toml", "x = 1");
        Path profile = Files.createDirectories(temp.resolve("player/mods")).getParent();
        Path kit = temp.resolve("player kit");

        try (TlsServer host = maker.serveWeb()) {
            URI feed = host.url("/manifest.patch");
            Feed first = maker.firstRelease(feed);
            // The launcher the maker put into the kit once, as players received it.
            Files.copy(folder.resolve(LAUNCHER), folder.resolve("player-kit").resolve(LAUNCHER));
            TestSupport.copyTree(folder.resolve("player-kit"), kit);
            assertEquals("Patch complete. Updated 3 file(s) and retired 0. You can launch"
                    + " Minecraft.", UpdateTransaction.update(profile, kit, event -> { }));
            Map<String, byte[]> mine = new TreeMap<>();
            for (String name : List.of(PublisherFolder.PRIVATE_KEY, PublisherFolder.PUBLIC_KEY,
                    "patch-list.txt", "patch-scope.txt", "patch-instance.txt")) {
                mine.put(name, Files.readAllBytes(folder.resolve(name)));
            }
            Path kitFeed = folder.resolve("player-kit/feed.properties");
            Map<String, String> address = SettingsFiles.loadProperties(kitFeed);
            write(maker.instance, "config/pack.toml", "x = 2");

            String script = String.join("\n", lines)
                    .replace("<instance folder>", maker.instance.toString())
                    .replace("https://updates.example.net/manifest.patch", feed.toString());
            ProcessBuilder shell = new ProcessBuilder("sh", "-e", "-c", script)
                    .directory(home.toFile());
            shell.environment().put("HOME", home.toString());
            shell.environment().put("PATH", Path.of(TestSupport.java()).getParent() + ":"
                    + System.getenv("PATH"));
            shell.environment().put("LC_ALL", "C.UTF-8");
            ProcessRun run = ProcessRun.of(shell);
            assertEquals(0, run.status(), script + "\n" + run.out() + run.err());

            for (Map.Entry<String, byte[]> file : tool.entrySet()) {
                assertArrayEquals(file.getValue(), Files.readAllBytes(folder.resolve(
                        file.getKey())), file.getKey());
            }
            for (Map.Entry<String, byte[]> file : mine.entrySet()) {
                assertArrayEquals(file.getValue(), Files.readAllBytes(folder.resolve(
                        file.getKey())), file.getKey());
            }
            assertEquals(address, SettingsFiles.loadProperties(kitFeed));
            for (String name : List.of(PublisherFolder.PATCHER, LAUNCHER)) {
                assertArrayEquals(tool.get(name), Files.readAllBytes(
                        folder.resolve("player-kit").resolve(name)), name);
            }
            Feed second = ReleaseManifest.readFeed(Files.readAllBytes(folder.resolve(
                    "web/manifest.patch")), ReleaseManifest.publicKey(Digests.encode(
                            SigningKeys.readKey(folder, PublisherFolder.PUBLIC_KEY))));
            assertEquals(first.sequence() + 1, second.sequence(), run.out());
            assertEquals("Patch complete. Updated 1 file(s) and retired 0. You can launch"
                    + " Minecraft.", UpdateTransaction.update(profile, kit, event -> { }));
        }
        assertEquals("x = 2", Files.readString(profile.resolve("config/pack.toml")));
    }
}
