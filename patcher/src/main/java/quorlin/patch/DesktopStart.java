package quorlin.patch;

import java.awt.AWTError;
import java.awt.GraphicsEnvironment;
import java.awt.HeadlessException;
import java.io.File;
import java.io.IOException;
import java.io.PrintStream;
import java.nio.file.Files;
import java.nio.file.InvalidPathException;
import java.nio.file.Path;
import java.util.Map;
import java.util.function.Consumer;
import javax.swing.JFileChooser;
import javax.swing.JOptionPane;
import javax.swing.SwingUtilities;
import javax.swing.UIManager;
import javax.swing.UnsupportedLookAndFeelException;

/**
 * What the patcher opens on a desktop: the player's window with its preferences and runner, and
 * the maker's build-list folder chooser; both first make sure there is a desktop to open on.
 */
final class DesktopStart {
    static final String NO_DESKTOP = "No desktop is available. Run: java -jar "
            + "Quorlin-Fernshade-Patch.jar check <profile-folder>";

    private DesktopStart() {
    }

    /**
     * The player window, opened on the GUI thread, updating from the kit in that folder and
     * remembering the profile in the user's home folder.
     */
    static void player(Path kit, Path userHome) throws NoDesktop {
        // Checked before the hand-over too: with DISPLAY naming a lost X server, starting the
        // GUI thread itself fails.
        if (!desktopAvailable()) {
            throw new NoDesktop();
        }
        SwingUtilities.invokeLater(() -> openPlayer(kit, userHome));
    }

    /** Opens the player window with the remembered profile; runs on the GUI thread. */
    static void openPlayer(Path kit, Path userHome) {
        if (!desktopAvailable()) {
            Failures.exit(NO_DESKTOP);
        }
        try {
            useNativeLook();
            Path preferences = playerPreferences(userHome);
            PatcherWindow.show(rememberedProfile(preferences),
                    (folderText, progress) -> runPlayer(folderText, kit, preferences, progress));
        } catch (RuntimeException | Error e) {
            // With no window open the process would end with status 0 and hide the failure.
            Failures.exit(Failures.stopped(e));
        }
    }

    /** The player's preferences: the last profile checked from the window. */
    static Path playerPreferences(Path userHome) {
        return userHome.resolve(".quorlin-fernshade-patch").resolve("preferences.properties");
    }

    /** The player's runner, on the window's worker: check, remember, then update the folder. */
    static String runPlayer(String folderText, Path kit, Path preferences,
            Consumer<UpdateProgress> progress) throws IOException {
        Path profile = rememberProfile(folderText, preferences);
        return UpdateTransaction.update(profile, kit, progress);
    }

    /**
     * Checks the folder and saves its real path as the only preference, before any update, so a
     * failed update still leaves it remembered.
     */
    static Path rememberProfile(String folderText, Path preferences) throws IOException {
        Path profile = PatchPaths.validProfile(Path.of(folderText));
        Files.createDirectories(preferences.getParent());
        SettingsFiles.saveProperties(preferences, Map.of("profile", profile.toString()));
        return profile;
    }

    /** The remembered profile, or "" when the file is missing or unusable. */
    static String rememberedProfile(Path preferences) {
        try {
            return SettingsFiles.loadProperties(preferences).getOrDefault("profile", "");
        } catch (IOException | RuntimeException unusable) {
            // Only a convenience: the player types the folder, and the next check saves it anew.
            return "";
        }
    }

    /**
     * The build-list folder chooser, opened on the GUI thread; the list goes into home, its
     * summary to out.
     */
    static void chooser(Path home, Path userHome, PrintStream out) throws IOException {
        // Without a desktop the chooser could never open; say what works instead.
        if (!desktopAvailable()) {
            throw new IOException("No desktop is available for the folder chooser. Run: "
                    + "java -jar Quorlin-Fernshade-Patch.jar build-list "
                    + folderOperand(rememberedFolder(home)));
        }
        SwingUtilities.invokeLater(() -> chooseInstanceFolder(home, userHome, out));
    }

    /** The instance of the last build when it is still a folder, else "". */
    private static String rememberedFolder(Path home) {
        try {
            String text = PublisherFolder.recordedInstance(home);
            return !text.isEmpty() && Files.isDirectory(Path.of(text)) ? text : "";
        } catch (IOException | InvalidPathException unusable) {
            // The line then names the operand in general, as before any build.
            return "";
        }
    }

    /**
     * The remembered instance as the console takes it, quoted where the shell would split or
     * change it; "<instance-folder>" when none is remembered.
     */
    static String folderOperand(String remembered) {
        if (remembered.isEmpty()) {
            return "<instance-folder>";
        }
        if (remembered.matches("[A-Za-z0-9/._+:,@=-]+")) {
            return remembered;
        }
        if (File.separatorChar == '\\') {
            return "\"" + remembered + "\"";
        }
        return "'" + remembered.replace("'", "'\\''") + "'";
    }

    /** The build-list folder chooser; runs on the GUI thread. */
    static void chooseInstanceFolder(Path home, Path userHome, PrintStream out) {
        JFileChooser chooser = new JFileChooser();
        chooser.setFileSelectionMode(JFileChooser.DIRECTORIES_ONLY);
        chooser.setDialogTitle(
                "Select your Minecraft instance folder (the folder containing mods)");
        Path start = chooserStart(home, userHome);
        if (start != null) {
            chooser.setCurrentDirectory(start.toFile());
        }
        if (chooser.showOpenDialog(null) != JFileChooser.APPROVE_OPTION) {
            return;
        }
        try {
            String summary = PatchList.build(home, chooser.getSelectedFile().toPath());
            out.println(summary);
            JOptionPane.showMessageDialog(null, summary, "Patch List",
                    JOptionPane.INFORMATION_MESSAGE);
        } catch (Exception | LinkageError e) {
            JOptionPane.showMessageDialog(null, Failures.errorMessage(e), "Patch List",
                    JOptionPane.ERROR_MESSAGE);
        }
    }

    /**
     * Where the chooser opens: the remembered instance when it still exists, the chooser's own
     * default (null) when the remembered path names no folder, and only when nothing usable is
     * remembered, the CurseForge instances folder if there is one (none without a user home).
     */
    static Path chooserStart(Path home, Path userHome) {
        try {
            // The whole text, untrimmed: only a record that cannot be read falls back.
            Path remembered = Path.of(PublisherFolder.instanceRecordText(home));
            return Files.isDirectory(remembered) ? remembered : null;
        } catch (IOException | InvalidPathException e) {
            if (userHome == null) {
                return null;
            }
            Path instances = userHome.resolve("curseforge").resolve("minecraft")
                    .resolve("Instances");
            return Files.isDirectory(instances) ? instances : null;
        }
    }

    private static boolean desktopAvailable() {
        if (GraphicsEnvironment.isHeadless()) {
            return false;
        }
        try {
            return GraphicsEnvironment.getLocalGraphicsEnvironment().getScreenDevices().length > 0;
        } catch (HeadlessException | AWTError | LinkageError noDisplay) {
            // e.g. DISPLAY names an X server that is gone, or the X11 toolkit is not installed
            return false;
        }
    }

    /**
     * Windows' own look for the folder chooser and message boxes. Elsewhere the default look
     * stays: GTK's paints its own field backgrounds over the pack's colours.
     */
    private static void useNativeLook() {
        if (!System.getProperty("os.name", "").startsWith("Windows")) {
            return;
        }
        try {
            UIManager.setLookAndFeel(UIManager.getSystemLookAndFeelClassName());
        } catch (ReflectiveOperationException | UnsupportedLookAndFeelException e) {
            // the toolkit's default look serves as well
        }
    }

    /** No desktop for the player window: the message is the whole line the player reads. */
    static final class NoDesktop extends IOException {
        private static final long serialVersionUID = 1L;

        NoDesktop() {
            super(NO_DESKTOP);
        }
    }
}
