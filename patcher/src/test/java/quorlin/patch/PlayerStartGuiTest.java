package quorlin.patch;

import static org.junit.jupiter.api.Assertions.assertEquals;
import static org.junit.jupiter.api.Assertions.assertFalse;
import static org.junit.jupiter.api.Assertions.assertThrows;
import static org.junit.jupiter.api.Assertions.assertTrue;
import static quorlin.patch.SwingProbe.awaitPlayerWindow;
import static quorlin.patch.SwingProbe.onGui;
import static quorlin.patch.SwingProbe.runOnGui;

import java.io.ByteArrayOutputStream;
import java.io.IOException;
import java.io.InputStream;
import java.io.PrintStream;
import java.nio.charset.StandardCharsets;
import java.nio.file.Files;
import java.nio.file.Path;
import java.util.List;
import java.util.Map;
import java.util.concurrent.TimeUnit;
import org.junit.jupiter.api.AfterEach;
import org.junit.jupiter.api.BeforeEach;
import org.junit.jupiter.api.Test;
import org.junit.jupiter.api.io.TempDir;
import org.junit.jupiter.params.ParameterizedTest;
import org.junit.jupiter.params.provider.CsvSource;
import org.junit.jupiter.params.provider.ValueSource;

/** Opening the player window with the remembered profile, and remembering the checked one. */
class PlayerStartGuiTest {
    private static final String PLAYER_FOLDER = ".quorlin-fernshade-patch";

    @TempDir
    Path home;
    private String savedHome;

    @BeforeEach
    void playerHome() {
        savedHome = System.getProperty("user.home");
        // The entry hands the user's home down; the runtime's own names another folder, which
        // nothing may use.
        System.setProperty("user.home", home.resolve("runtime's home").toString());
    }

    @AfterEach
    void restore() throws Exception {
        System.setProperty("user.home", savedHome);
        SwingProbe.disposeAll();
    }

    private static Path instance(Path parent, String name) throws IOException {
        Path folder = parent.resolve(name);
        Files.createDirectories(folder.resolve("mods"));
        return folder;
    }

    @Test
    void noArgumentsOpensTheWindowWithTheRememberedProfile() throws Exception {
        Path preferences = home.resolve(PLAYER_FOLDER).resolve("preferences.properties");
        Files.createDirectories(preferences.getParent());
        SettingsFiles.saveProperties(preferences,
                Map.of("profile", "C:\\Games\\Quorlin 100% #1 = \u00fc"));

        QuorlinPatch.run(new PatcherHome(home.resolve("patcher"), home.resolve("kit"), home),
                List.of(), InputStream.nullInputStream(),
                new PrintStream(new ByteArrayOutputStream(), true, StandardCharsets.UTF_8),
                System.err);

        PatcherWindow window = awaitPlayerWindow();
        assertEquals("C:\\Games\\Quorlin 100% #1 = \u00fc", onGui(window.folder::getText));
        assertEquals(preferences, DesktopStart.playerPreferences(home));
    }

    @ParameterizedTest
    @CsvSource(delimiter = '|', value = {
        "missing |",
        "other key only | other=C\\:/Games",
        "malformed escape | profile=\\uZZZZ",
        "folder in its place |"})
    void unusablePreferencesGiveAnEmptyField(String situation, String content) throws Exception {
        Path preferences = home.resolve(PLAYER_FOLDER).resolve("preferences.properties");
        if (situation.startsWith("folder")) {
            Files.createDirectories(preferences);
        } else if (content != null) {
            Files.createDirectories(preferences.getParent());
            Files.writeString(preferences, content, StandardCharsets.ISO_8859_1);
        }

        runOnGui(() -> DesktopStart.openPlayer(home.resolve("kit"), home));

        PatcherWindow window = awaitPlayerWindow();
        assertEquals("", onGui(window.folder::getText));
        assertEquals(PatcherWindow.WELCOME, onGui(window.status::getText));
    }

    @ParameterizedTest
    @ValueSource(strings = {"", ":12345"})
    void withoutADesktopThePlayerIsToldToUseCheck(String display) throws Exception {
        ProcessBuilder builder = new ProcessBuilder(
                TestSupport.childJvm("-Duser.home=" + home).jar(TestSupport.JAR));
        if (display.isEmpty()) {
            builder.environment().remove("DISPLAY");
        } else {
            builder.environment().put("DISPLAY", display);
        }
        builder.redirectOutput(ProcessBuilder.Redirect.DISCARD);
        Process process = builder.start();
        byte[] errors = process.getErrorStream().readAllBytes();
        assertTrue(process.waitFor(60, TimeUnit.SECONDS));

        assertEquals(1, process.exitValue());
        assertEquals(DesktopStart.NO_DESKTOP + System.lineSeparator(),
                new String(errors, StandardCharsets.UTF_8));
        assertFalse(Files.exists(home.resolve(PLAYER_FOLDER)), "nothing is written");
    }

    @Test
    void closingTheIdleWindowEndsThePatcherWithStatusZero() throws Exception {
        Path notAnInstance = Files.createDirectories(home.resolve("Downloads #1"));
        Process process = new ProcessBuilder(TestSupport.childJvm("-Duser.home=" + home)
                .main(PlayerWindowChild.class, notAnInstance.toString()))
                .redirectError(ProcessBuilder.Redirect.INHERIT)
                .start();
        byte[] output = process.getInputStream().readAllBytes();
        boolean ended = process.waitFor(60, TimeUnit.SECONDS);
        if (!ended) {
            process.destroyForcibly();
        }

        assertTrue(ended, "nothing may keep the patcher alive once its window is closed");
        assertEquals(0, process.exitValue());
        assertEquals("Patch stopped. Choose the Minecraft profile folder containing the mods "
                + "folder." + System.lineSeparator(), new String(output, StandardCharsets.UTF_8));
    }

    @Test
    void profileReachedThroughALinkIsRememberedAsItsRealPath() throws Exception {
        Path real = instance(home, "Curse Forge/Quorlin 100% #1 = \u00fc");
        Path link = Files.createSymbolicLink(home.resolve("via link"), real.getParent());
        Path preferences = home.resolve(PLAYER_FOLDER).resolve("preferences.properties");

        Path remembered = DesktopStart.rememberProfile(
                link.resolve(real.getFileName()).toString(), preferences);

        assertEquals(real.toRealPath(), remembered);
        assertEquals(Map.of("profile", real.toRealPath().toString()),
                SettingsFiles.loadProperties(preferences));
        assertEquals(real.toRealPath().toString(), DesktopStart.rememberedProfile(preferences));
    }

    @Test
    void preferencesFileIsReplacedWhole() throws Exception {
        Path real = instance(home, "instance");
        Path preferences = home.resolve(PLAYER_FOLDER).resolve("preferences.properties");
        Files.createDirectories(preferences.getParent());
        Files.writeString(preferences, "profile=/old/instance\nwindow=800x600\n");

        DesktopStart.rememberProfile(real.toString(), preferences);

        assertEquals(Map.of("profile", real.toRealPath().toString()),
                SettingsFiles.loadProperties(preferences));
        assertTrue(Files.readString(preferences).startsWith("#"), "a date comment line first");
        try (var leftovers = Files.list(preferences.getParent())) {
            assertEquals(List.of(preferences), leftovers.toList(), "no temporary file stays");
        }
    }

    @Test
    void folderWithoutModsIsRefusedAndNotRemembered() throws Exception {
        Path notAnInstance = Files.createDirectories(home.resolve("Downloads"));
        Path preferences = home.resolve(PLAYER_FOLDER).resolve("preferences.properties");
        Files.createDirectories(preferences.getParent());
        Files.writeString(preferences, "profile=/kept/instance\n");

        IOException failure = assertThrows(IOException.class,
                () -> DesktopStart.rememberProfile(notAnInstance.toString(), preferences));

        assertEquals("Choose the Minecraft profile folder containing the mods folder.",
                failure.getMessage());
        assertEquals("profile=/kept/instance\n", Files.readString(preferences));
    }
}
