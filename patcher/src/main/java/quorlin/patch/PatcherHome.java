package quorlin.patch;

import java.io.IOException;
import java.net.URISyntaxException;
import java.nio.file.Files;
import java.nio.file.InvalidPathException;
import java.nio.file.Path;

/**
 * The folders a start of the patcher works from, fixed once by the entry before any command runs
 * and handed down: the folder of the running patcher archive (a maker's publisher folder, with
 * keys, patch list, web/ and player-kit/), the player kit's folder, where the update finds
 * feed.properties, the user's home folder, where the desktop keeps the player's preferences,
 * and the folder the command was started in, which a maker who runs a newer archive from
 * elsewhere stands in.
 *
 * @param HOME_FOLDER the folder that holds the running patcher archive
 * @param kit the player kit's folder, or null when the launcher named one that is no path
 * @param userHome the user's home folder, or null when the runtime names none that is a path
 * @param workingFolder the folder the command was started in, or null when the runtime names
 *     none that is a path
 */
record PatcherHome(Path HOME_FOLDER, Path kit, Path userHome, Path workingFolder) {
    /**
     * The start-up property by which the launcher names its own folder, the one that holds the
     * player kit, since the patcher itself then runs from a temporary folder.
     */
    static final String LAUNCHER_DIRECTORY = "quorlin.patch.launcherDirectory";

    /** The folders of a start made in the archive's own folder. */
    PatcherHome(Path HOME_FOLDER, Path kit, Path userHome) {
        this(HOME_FOLDER, kit, userHome, HOME_FOLDER);
    }

    /**
     * The folders of this start, given the launcher's folder as named at start-up, if any, and
     * the user's home and working folders as the runtime names them.
     */
    static PatcherHome of(String launcher, String userHome, String workingFolder)
            throws IOException {
        Path folder = applicationDirectory();
        return new PatcherHome(folder, kitFolder(launcher, folder), pathOrNull(userHome),
                pathOrNull(workingFolder));
    }

    /** The path a text names; null for none or for text that is no path. */
    private static Path pathOrNull(String text) {
        try {
            return text == null ? null : Path.of(text);
        } catch (InvalidPathException e) {
            return null;
        }
    }

    /**
     * Where the player kit's feed.properties lies: the launcher's folder when the launcher
     * started us, else the patcher's own folder; null when the launcher's text is no path, which
     * the update then reports as a missing kit.
     */
    static Path kitFolder(String launcher, Path folder) {
        if (launcher == null) {
            return folder;
        }
        try {
            return Path.of(launcher);
        } catch (InvalidPathException e) {
            return null;
        }
    }

    /** The folder of the running archive, or the class folder when run from unpacked files. */
    static Path applicationDirectory() throws IOException {
        try {
            Path location = Path.of(PatcherHome.class.getProtectionDomain()
                    .getCodeSource().getLocation().toURI());
            return Files.isDirectory(location) ? location : location.getParent();
        } catch (URISyntaxException | RuntimeException e) {
            throw new IOException(Failures.errorMessage(e), e);
        }
    }
}
