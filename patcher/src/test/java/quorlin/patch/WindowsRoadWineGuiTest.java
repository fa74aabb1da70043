package quorlin.patch;

import static org.junit.jupiter.api.Assertions.assertEquals;
import static org.junit.jupiter.api.Assertions.assertTrue;
import static quorlin.patch.WineRoad.win;

import java.awt.Rectangle;
import java.awt.Robot;
import java.awt.Toolkit;
import java.io.IOException;
import java.net.URI;
import java.nio.charset.StandardCharsets;
import java.nio.file.Files;
import java.nio.file.Path;
import java.security.KeyPair;
import java.util.ArrayList;
import java.util.List;
import java.util.Map;
import java.util.SortedMap;
import java.util.concurrent.TimeUnit;
import java.util.stream.Stream;
import javax.imageio.ImageIO;
import org.junit.jupiter.api.Test;
import org.junit.jupiter.api.io.TempDir;

/**
 * The player's whole road on the Windows binaries: under Wine, the real launcher executable finds
 * a runtime through JAVA_HOME and runs the real patcher archive it carries, which opens the player
 * window on the remembered profile; a click on Check for Updates updates it from a loopback HTTPS
 * host serving a signed release; closing the window ends the patcher, and the launcher cleans up.
 *
 * No Windows Java can be installed here, so the runtime is a stand-in: the fake java.exe answers
 * the launcher's version probe, and a javaw.exe shim hands its three arguments, turned into host
 * paths, to this machine's Java (launcher/tests/windows/javaw_shim.cpp).
 */
class WindowsRoadWineGuiTest {
    private static final String EXE = "Quorlin Fernshade Echoes Patch.exe";
    /** Only a broken road waits this long; a sound one takes a few seconds. */
    private static final long SECONDS = 90;

    @TempDir
    Path root;

    @Test
    void launcherUpdatesTheRememberedProfileAndLeavesNothingBehind() throws Exception {
        Path build = WineRoad.BUILD;
        Path fixtures = WineRoad.FIXTURES;

        // A signed release on a loopback HTTPS host.
        try (TlsServer server = TlsServer.serve(Files.createDirectories(root.resolve("web")))) {
            KeyPair keys = Releases.keys();
            URI feed = Releases.sodiumRelease(server, keys, 7);

            // The player kit: the launcher and feed.properties, in a folder with a hostile name.
            Path kit = Files.createDirectories(root.resolve("Pack #1 %x% = \u00dcber"));
            Files.copy(build.resolve(EXE), kit.resolve(EXE));
            Releases.feed(kit, feed, keys);

            // The runtime that JAVA_HOME names.
            Path bin = Files.createDirectories(root.resolve("jdk 17/bin"));
            Files.copy(fixtures.resolve("java.exe"), bin.resolve("java.exe"));
            Files.writeString(bin.resolve("java.txt"), "err Property settings:\\n"
                    + "    java.specification.version = 17\\r\\n    java.vendor = Fake\\r\\n\n");
            Files.copy(WineRoad.HOST_RUNTIME.resolve("javaw.exe"), bin.resolve("javaw.exe"));

            // The player's profile, remembered from an earlier run, with a world of their own.
            Path profile = Files.createDirectories(
                    root.resolve("Instances/Quorlin = \u00fc #2/mods")).getParent();
            Files.writeString(profile.resolve("mods/sodium-0.5.7.jar"), "old classes");
            byte[] world = "the player's own world".getBytes(StandardCharsets.UTF_8);
            Files.write(Files.createDirectories(profile.resolve("saves/World #1"))
                    .resolve("level.dat"), world);
            Path home = root.resolve("home");
            Path player = Files.createDirectories(home.resolve(".quorlin-fernshade-patch"));
            Path remembered = player.resolve("preferences.properties");
            SettingsFiles.saveProperties(remembered, Map.of("profile", profile.toString()));

            Path temp = Files.createDirectories(root.resolve("Temp Folder"));
            Path record = Files.createDirectories(root.resolve("record"));
            Path programs = Files.createDirectories(root.resolve("Program Files"));
            Path elsewhere = Files.createDirectories(root.resolve("elsewhere"));
            Path environment = WineRoad.environment(root.resolve("environment.txt"), Map.of(
                    "TEMP", win(temp),
                    "TMP", win(temp),
                    "ProgramFiles", win(programs),
                    "ProgramW6432", win(programs),
                    "ProgramFiles(x86)", win(programs),
                    "APPDATA", win(root.resolve("profile/AppData/Roaming")),
                    "LOCALAPPDATA", win(root.resolve("profile/AppData/Local")),
                    "USERPROFILE", win(root.resolve("profile")),
                    "PATH", "C:\\windows\\system32;C:\\windows",
                    "JAVA_HOME", win(bin.getParent())), record);

            List<String> toolOptions = new ArrayList<>(TlsServer.trustOptions());
            toolOptions.add("-Duser.home=" + home);
            Path errors = root.resolve("wine-errors.txt");
            ProcessBuilder builder = WineRoad.starter(environment, win(kit.resolve(EXE)),
                    toolOptions)
                    .directory(elsewhere.toFile())
                    .redirectOutput(root.resolve("wine-output.txt").toFile())
                    .redirectError(errors.toFile());

            long deadline = System.nanoTime() + TimeUnit.SECONDS.toNanos(SECONDS);
            Process launcher = builder.start();
            try {
                String window = WineRoad.awaitWindow(launcher::isAlive, deadline);
                WineRoad.checkForUpdates(server, profile, launcher::isAlive, deadline);
                WineRoad.closeWindow(window, () -> !launcher.isAlive(), deadline);
            } catch (Exception | AssertionError failure) {
                throw new AssertionError(failure.getMessage() + "\n" + diagnosis(server, errors),
                        failure);
            } finally {
                WineRoad.endAll(root, launcher);
            }

            assertEquals(0, launcher.exitValue(), () -> diagnosis(server, errors));
            SortedMap<String, String> expected = ProfileTree.afterRelease(7, Map.of(
                    "config", "folder",
                    "config/options = \u00fc.txt", Releases.sha(Releases.OPTIONS),
                    "mods", "folder",
                    "mods/sodium 0.5.8.jar", Releases.sha(Releases.SODIUM),
                    "saves", "folder",
                    "saves/World #1", "folder",
                    "saves/World #1/level.dat", Releases.sha(world)));
            assertEquals(expected, ProfileTree.snapshot(profile),
                    "release 7 installed, the old mod retired, the world untouched");
            assertEquals("7", Files.readString(
                    profile.resolve(".quorlin-fernshade-patch/release")));
            List<String> requests = server.requests();
            assertEquals("/pack #1/manifest.patch", requests.get(0), requests::toString);
            assertEquals(Stream.of(Releases.SODIUM, Releases.OPTIONS)
                    .map(file -> "/pack #1/files/" + Releases.sha(file) + ".bin").sorted().toList(),
                    requests.subList(1, requests.size()).stream().sorted().toList(),
                    "each file of the release fetched once, after the manifest");

            List<String> arguments = Files.readAllLines(record.resolve("arguments.txt"));
            assertEquals(3, arguments.size(), arguments::toString);
            assertEquals("-Dquorlin.patch.launcherDirectory=" + win(kit), arguments.get(0));
            assertEquals("-jar", arguments.get(1));
            String start = win(temp) + "\\quorlin-fernshade-patch-";
            assertTrue(arguments.get(2).startsWith(start)
                    && arguments.get(2).endsWith("\\Quorlin-Fernshade-Patch.jar"),
                    arguments.get(2));
            assertEquals(List.of(win(kit)), Files.readAllLines(record.resolve("folder.txt")));
            assertEquals("0\n", Files.readString(record.resolve("status.txt")),
                    "the patcher itself ended with status 0");
            try (Stream<Path> left = Files.list(temp)) {
                assertEquals(List.of(), left.toList(), "left in the temporary folder");
            }
        }
    }

    /** What the host was asked and what Wine and Java said, with a picture of the screen. */
    private String diagnosis(TlsServer server, Path errors) {
        StringBuilder text = new StringBuilder("Requests: " + server.requests());
        try {
            text.append("\nWine and Java said: ").append(Files.readString(errors));
        } catch (IOException e) {
            text.append("\nNo output from Wine: ").append(e.getMessage());
        }
        try {
            Path shot = TestSupport.work().resolve("WindowsRoadWineGuiTest-screen.png");
            ImageIO.write(new Robot().createScreenCapture(
                    new Rectangle(Toolkit.getDefaultToolkit().getScreenSize())), "png",
                    shot.toFile());
            text.append("\nThe screen: ").append(shot);
        } catch (Exception e) {
            text.append("\nNo picture of the screen: ").append(e);
        }
        return text.toString();
    }
}
