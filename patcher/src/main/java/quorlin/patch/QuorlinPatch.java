package quorlin.patch;

import java.awt.AWTError;
import java.awt.GraphicsEnvironment;
import java.awt.HeadlessException;
import java.io.BufferedReader;
import java.io.IOException;
import java.io.InputStream;
import java.io.InputStreamReader;
import java.io.PrintStream;
import java.net.URI;
import java.net.URISyntaxException;
import java.nio.charset.Charset;
import java.nio.file.AccessDeniedException;
import java.nio.file.DirectoryNotEmptyException;
import java.nio.file.FileAlreadyExistsException;
import java.nio.file.FileSystemException;
import java.nio.file.Files;
import java.nio.file.InvalidPathException;
import java.nio.file.NoSuchFileException;
import java.nio.file.NotDirectoryException;
import java.nio.file.Path;
import java.util.List;
import java.util.Map;
import java.util.Set;
import java.util.function.Consumer;
import javax.swing.JFileChooser;
import javax.swing.JOptionPane;
import javax.swing.SwingUtilities;
import javax.swing.UIManager;
import javax.swing.UnsupportedLookAndFeelException;

/** The patcher's entry: constants, the command dispatch and how console commands end. */
public final class QuorlinPatch {
    /** The reserved Windows device names, in lower case. */
    static final Set<String> WINDOWS_DEVICES = Set.of(
            "con", "prn", "aux", "nul", "conin$", "conout$",
            "com1", "com2", "com3", "com4", "com5", "com6", "com7", "com8", "com9",
            "lpt1", "lpt2", "lpt3", "lpt4", "lpt5", "lpt6", "lpt7", "lpt8", "lpt9");

    static final String USAGE = "Use init, build-list [instance folder], "
            + "publish <HTTPS manifest URL>, watch <bucket> <S3 endpoint>, "
            + "or check <profile folder>.";

    /** The folder that holds the running patcher archive: the publisher folder for a maker. */
    static final Path HOME_FOLDER = homeFolder();

    private QuorlinPatch() {
    }

    public static void main(String[] args) {
        try {
            run(List.of(args), System.in, System.out);
        } catch (Throwable e) {
            // Errors of the runtime too (a stack overflow, an exhausted heap): the update has
            // restored the profile before letting them through, and the player reads one line.
            System.err.println("Patch stopped: " + errorMessage(e));
            System.exit(1);
        }
    }

    /** Runs one command line; failures are thrown to the caller with their message. */
    static void run(List<String> args, InputStream in, PrintStream out) throws Exception {
        int count = args.size();
        String command = count == 0 ? "" : args.get(0);
        if (count == 0) {
            player();
        } else if (count == 1 && command.equals("init")) {
            init(out);
        } else if (count <= 2 && command.equals("publish")) {
            publish(count == 2 ? args.get(1)
                    : prompt(in, out, "Public HTTPS URL for manifest.patch: "), out);
        } else if (count == 3 && command.equals("watch")) {
            watch(args.get(1), args.get(2), in, out);
        } else if (count == 2 && command.equals("check")) {
            check(Path.of(args.get(1)), out);
        } else if (count <= 2 && command.equals("build-list")) {
            buildList(count == 2 ? Path.of(args.get(1)) : null, out);
        } else {
            throw new IOException(USAGE);
        }
    }

    /** No arguments: the player window, opened on the GUI thread. */
    private static void player() throws IOException {
        // Checked before the hand-over too: with DISPLAY naming a lost X server, starting the
        // GUI thread itself fails.
        if (!desktopAvailable()) {
            noDesktop();
        }
        SwingUtilities.invokeLater(QuorlinPatch::openPlayer);
    }

    static final String NO_DESKTOP = "No desktop is available. Run: java -jar "
            + "Quorlin-Fernshade-Patch.jar check <profile-folder>";

    /** Opens the player window with the remembered profile; runs on the GUI thread. */
    static void openPlayer() {
        if (!desktopAvailable()) {
            noDesktop();
        }
        try {
            useNativeLook();
            PatcherWindow.show(rememberedProfile(playerPreferences()), QuorlinPatch::runPlayer);
        } catch (RuntimeException | Error e) {
            // With no window open the process would end with status 0 and hide the failure.
            System.err.println("Patch stopped: " + errorMessage(e));
            System.exit(1);
        }
    }

    /** The player's preferences: the last profile checked from the window. */
    static Path playerPreferences() {
        return Path.of(System.getProperty("user.home"), ".quorlin-fernshade-patch",
                "preferences.properties");
    }

    /** The player's runner, on the window's worker: check, remember, then update the folder. */
    static String runPlayer(String folderText, Consumer<UpdateProgress> progress)
            throws IOException {
        Path profile = rememberProfile(folderText, playerPreferences());
        return UpdateTransaction.update(profile, progress);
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
            return "";
        }
    }

    private static void noDesktop() {
        System.err.println(NO_DESKTOP);
        System.exit(1);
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

    private static void init(PrintStream out) throws IOException {
        Publisher.initialize(HOME_FOLDER, out);
    }

    private static void publish(String urlText, PrintStream out) throws IOException {
        publishIn(HOME_FOLDER, urlText, out);
    }

    /** Checks the address before the lock, and lets the lock go before a failure is shown. */
    @SuppressWarnings("try") // the lock is held, not used
    static void publishIn(Path home, String urlText, PrintStream out) throws IOException {
        URI url = Transport.feedUrl(Text.trim(urlText));
        try (HeldLock lock = WatchPublisher.acquire(home)) {
            Publisher.publish(home, url, null, out);
        }
    }

    /** Watches the instance under the publisher lock, which it holds until the watch ends. */
    @SuppressWarnings("try") // the lock is held, not used
    private static void watch(String bucket, String endpoint, InputStream in, PrintStream out)
            throws IOException, InterruptedException {
        try (HeldLock lock = WatchPublisher.acquire(HOME_FOLDER)) {
            URI uri;
            try {
                uri = new URI(endpoint);
            } catch (URISyntaxException e) {
                throw new IOException(e.getMessage(), e);
            }
            WatchPublisher.run(HOME_FOLDER, bucket, uri, out, System.err);
        }
    }

    /** The player's update from a console, with progress lines on standard output. */
    private static void check(Path profile, PrintStream out) throws IOException {
        out.println(UpdateTransaction.update(profile, progressPrinter(out)));
    }

    /** The console progress printer: one line per event, counts grouped the user's way. */
    static Consumer<UpdateProgress> progressPrinter(PrintStream out) {
        return event -> {
            if (event.completed() <= 0 || event.installing()) {
                out.println(event.message());
            } else {
                out.printf(Text.latinDigits(), "%,d / %,d files%n", event.completed(),
                        event.total());
            }
        };
    }

    /** With a folder: build the patch list; without: the folder chooser on the GUI thread. */
    private static void buildList(Path instance, PrintStream out) throws IOException {
        if (instance == null) {
            // Without a desktop the chooser could never open; say what works instead.
            if (!desktopAvailable()) {
                throw new IOException("No desktop is available for the folder chooser. Run: "
                        + "java -jar Quorlin-Fernshade-Patch.jar build-list <instance-folder>");
            }
            SwingUtilities.invokeLater(QuorlinPatch::chooseInstanceFolder);
            return;
        }
        out.println(PatchList.build(HOME_FOLDER, instance));
    }

    /** The build-list folder chooser; runs on the GUI thread. */
    static void chooseInstanceFolder() {
        chooseInstanceFolder(HOME_FOLDER, System.out);
    }

    static void chooseInstanceFolder(Path home, PrintStream out) {
        JFileChooser chooser = new JFileChooser();
        chooser.setFileSelectionMode(JFileChooser.DIRECTORIES_ONLY);
        chooser.setDialogTitle("Select your Minecraft instance folder (the folder containing mods)");
        Path start = chooserStart(home, Path.of(System.getProperty("user.home")));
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
            JOptionPane.showMessageDialog(null, errorMessage(e), "Patch List",
                    JOptionPane.ERROR_MESSAGE);
        }
    }

    /**
     * Where the chooser opens: the remembered instance when it still exists, the chooser's own
     * default (null) when the remembered path names no folder, and only when nothing usable is
     * remembered, the CurseForge instances folder if there is one.
     */
    static Path chooserStart(Path home, Path userHome) {
        try {
            Path remembered = Path.of(SafeFiles.readText(home.resolve("patch-instance.txt")));
            return Files.isDirectory(remembered) ? remembered : null;
        } catch (IOException | InvalidPathException e) {
            Path instances = userHome.resolve("curseforge").resolve("minecraft")
                    .resolve("Instances");
            return Files.isDirectory(instances) ? instances : null;
        }
    }

    /** Prints a prompt without a line break and reads one line; end of input gives "". */
    static String prompt(InputStream in, PrintStream out, String question) throws IOException {
        out.print(question);
        out.flush();
        BufferedReader reader = new BufferedReader(
                new InputStreamReader(in, Charset.defaultCharset()));
        String line = reader.readLine();
        return line == null ? "" : line;
    }

    private static IOException notBuilt(String what) {
        return new IOException(what + " is not available in this version of the patcher.");
    }

    /** The failure's message, or the short name of its type when it carries none. */
    static String errorMessage(Throwable failure) {
        if (failure instanceof FileSystemException e && e.getReason() == null
                && e.getFile() != null) {
            // The JDK gives only the path for these; a player needs to know what is wrong.
            String files = e.getOtherFile() == null ? e.getFile()
                    : e.getFile() + " -> " + e.getOtherFile();
            if (e instanceof NoSuchFileException) {
                return "This file or folder does not exist: " + files;
            } else if (e instanceof AccessDeniedException) {
                return "Access was denied to " + files;
            } else if (e instanceof FileAlreadyExistsException) {
                return "Something already stands at " + files;
            } else if (e instanceof NotDirectoryException) {
                return "This is not a folder: " + files;
            } else if (e instanceof DirectoryNotEmptyException) {
                return "This folder is not empty: " + files;
            }
        }
        String message = failure.getMessage();
        return message != null ? message : failure.getClass().getSimpleName();
    }

    /** The folder of the running archive, or the class folder when run from unpacked files. */
    static Path applicationDirectory() throws IOException {
        try {
            Path location = Path.of(QuorlinPatch.class.getProtectionDomain()
                    .getCodeSource().getLocation().toURI());
            return Files.isDirectory(location) ? location : location.getParent();
        } catch (URISyntaxException | RuntimeException e) {
            throw new IOException(errorMessage(e), e);
        }
    }

    private static Path homeFolder() {
        try {
            return applicationDirectory();
        } catch (IOException e) {
            System.err.println(errorMessage(e));
            System.exit(1);
            throw new AssertionError(e);
        }
    }
}
