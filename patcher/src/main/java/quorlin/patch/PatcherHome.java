package quorlin.patch;

import java.io.IOException;
import java.net.URISyntaxException;
import java.nio.file.Files;
import java.nio.file.Path;

/**
 * The folder of the running patcher archive: a maker's publisher folder (keys, patch list, web/,
 * player-kit/), and for a player the kit folder when no launcher names one.
 */
final class PatcherHome {
    /** The folder that holds the running patcher archive: the publisher folder for a maker. */
    static final Path HOME_FOLDER = homeFolder();

    private PatcherHome() {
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

    private static Path homeFolder() {
        try {
            return applicationDirectory();
        } catch (IOException e) {
            Failures.exit(Failures.errorMessage(e));
            throw new AssertionError(e);
        }
    }
}
