package quorlin.patch;

import java.io.IOException;
import java.util.function.Consumer;

/** The one operation behind the player window: an update of the folder that the player chose. */
@FunctionalInterface
interface RunPatch {
    /**
     * Runs on the window's background worker, never on the GUI thread; progress goes only through
     * the consumer. Returns the result sentence to show.
     */
    String run(String folder, Consumer<UpdateProgress> progress) throws IOException;
}
