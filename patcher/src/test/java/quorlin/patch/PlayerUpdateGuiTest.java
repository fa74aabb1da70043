package quorlin.patch;

import static org.junit.jupiter.api.Assertions.assertArrayEquals;
import static org.junit.jupiter.api.Assertions.assertEquals;
import static org.junit.jupiter.api.Assertions.assertFalse;
import static org.junit.jupiter.api.Assertions.assertTrue;
import static quorlin.patch.SwingProbe.awaitGui;
import static quorlin.patch.SwingProbe.onGui;
import static quorlin.patch.SwingProbe.runOnGui;

import java.awt.Rectangle;
import java.awt.Robot;
import java.awt.Window;
import java.awt.image.BufferedImage;
import java.net.URI;
import java.nio.file.Files;
import java.nio.file.Path;
import java.util.Locale;
import java.util.Map;
import javax.imageio.ImageIO;
import javax.swing.SwingUtilities;
import org.junit.jupiter.api.AfterEach;
import org.junit.jupiter.api.BeforeEach;
import org.junit.jupiter.api.Test;
import org.junit.jupiter.api.extension.RegisterExtension;
import org.junit.jupiter.api.io.TempDir;

/**
 * The player's whole road: the real window opened as the patcher opens it, the real runner, and
 * a real update from a signed release on a loopback HTTPS host.
 */
class PlayerUpdateGuiTest {
    @RegisterExtension
    static final TlsServer server = TlsServer.forTestClass();

    /** The instance folder in the player's guide's picture: CurseForge's, on Windows. */
    static final String PICTURED_FOLDER =
            "C:\\Users\\Ann\\curseforge\\minecraft\\Instances\\Quorlin Fernshade Echoes";

    @TempDir
    Path root;
    private Path home;
    private String savedHome;
    private PlayerFixture player;

    @BeforeEach
    void player() throws Exception {
        Locale.setDefault(Locale.US);
        savedHome = System.getProperty("user.home");
        home = Files.createDirectories(root.resolve("home"));
        // The entry hands the user's home down; the runtime's own names another folder, which
        // nothing may use.
        System.setProperty("user.home", root.resolve("runtime's home").toString());
        player = PlayerFixture.create(root, server, "Instances/Quorlin Fernshade Echoes");
    }

    @AfterEach
    void restore() throws Exception {
        System.setProperty("user.home", savedHome);
        SwingProbe.disposeAll();
    }

    private PatcherWindow openPlayerWindow() throws Exception {
        runOnGui(() -> DesktopStart.openPlayer(player.kit, home));
        return SwingProbe.awaitPlayerWindow();
    }

    private static void check(PatcherWindow window, Path profile) throws Exception {
        runOnGui(() -> window.folder.setText(profile.toString()));
        runOnGui(() -> window.check.doClick());
        awaitGui("the end of the update", () -> !window.isBusy());
    }

    private Path preferences() {
        return home.resolve(".quorlin-fernshade-patch").resolve("preferences.properties");
    }

    @Test
    void windowInstallsTheSignedReleaseFromTheHost() throws Exception {
        Releases.sodiumRelease(player.pack, player.keys, 3);
        Path profile = player.profile;
        Files.writeString(profile.resolve("mods/sodium-0.5.7.jar"), "old classes");

        PatcherWindow window = openPlayerWindow();
        check(window, profile);

        assertEquals("Patch complete. Updated 2 file(s) and retired 1. "
                + "You can launch Minecraft.", onGui(window.status::getText));
        assertEquals(Palette.CYAN, onGui(window.status::getForeground));
        assertEquals("2 / 2 files", onGui(window.files::getText));
        assertEquals("100%", onGui(window.percent::getText));
        assertEquals(100, onGui(window.bar::getValue));
        assertTrue(onGui(window.check::isEnabled));
        assertArrayEquals(Releases.SODIUM,
                Files.readAllBytes(profile.resolve("mods/sodium 0.5.8.jar")));
        assertArrayEquals(Releases.OPTIONS,
                Files.readAllBytes(profile.resolve("config/options = \u00fc.txt")));
        assertFalse(Files.exists(profile.resolve("mods/sodium-0.5.7.jar")));
        assertEquals(Map.of("profile", profile.toRealPath().toString()),
                SettingsFiles.loadProperties(preferences()));

        // The guide's picture shows the folder as a player on Windows has it, not this test's
        // temporary one, and the window as it stands after the update: no caret in the status.
        runOnGui(() -> window.folder.setText(PICTURED_FOLDER));
        assertFalse(onGui(() -> window.status.getCaret().isVisible()));
        capture(window, TestSupport.work().resolve("player-window.png"));
    }

    @Test
    void failedUpdateShowsWhyAndStillRemembersTheProfile() throws Exception {
        Files.delete(player.kit.resolve("feed.properties"));
        Path real = player.profile;
        Path link = Files.createSymbolicLink(root.resolve("shortcut = \u00fc"), real);

        PatcherWindow window = openPlayerWindow();
        check(window, link);

        assertEquals("Patch stopped. " + UpdateTransaction.NO_KIT,
                onGui(window.status::getText));
        assertEquals(Palette.FAILURE, onGui(window.status::getForeground));
        assertEquals(Map.of("profile", real.toRealPath().toString()),
                SettingsFiles.loadProperties(preferences()));
        SwingProbe.disposeAll();

        PatcherWindow next = openPlayerWindow();
        assertEquals(real.toRealPath().toString(), onGui(next.folder::getText),
                "the next start shows the remembered real path");
    }

    /**
     * A new instance's game folder, which its launcher makes only at the first start, chosen
     * before it exists: the failure leaves no "Checking files…" behind from a check that never
     * got to any file, and the counter, percentage and bar read as before the check.
     */
    @Test
    void aFolderNotMadeYetStopsWithoutLeavingAProgressLineBehind() throws Exception {
        Releases.sodiumRelease(player.pack, player.keys, 3);
        Path game = player.profile.resolve(".minecraft");

        PatcherWindow window = openPlayerWindow();
        check(window, game);

        assertEquals("Patch stopped. This file or folder does not exist: " + game,
                onGui(window.status::getText));
        assertEquals("0 / 0 files", onGui(window.files::getText));
        assertEquals("0%", onGui(window.percent::getText));
        assertFalse(onGui(window.bar::isIndeterminate));
        assertEquals(0, onGui(window.bar::getValue));
    }

    @Test
    void hostThatCannotBeFoundIsNamedAsOnTheConsole() throws Exception {
        Releases.feed(player.kit, URI.create("https://nohost.invalid/pack/manifest.patch"),
                player.keys);

        PatcherWindow window = openPlayerWindow();
        check(window, player.profile);

        assertEquals("Patch stopped. The update host could not be found: nohost.invalid",
                onGui(window.status::getText));
        assertEquals(Palette.FAILURE, onGui(window.status::getForeground));
    }

    /** Saves what the screen shows of the window, for the player's guide. */
    private static void capture(PatcherWindow window, Path file) throws Exception {
        Rectangle bounds = onGui(() -> {
            Window frame = SwingUtilities.getWindowAncestor(window);
            return frame.getBounds();
        });
        Robot robot = new Robot();
        robot.waitForIdle();
        BufferedImage shot = robot.createScreenCapture(bounds);
        Files.createDirectories(file.getParent());
        ImageIO.write(shot, "png", file.toFile());
    }
}
