package quorlin.patch;

import java.io.PrintStream;
import java.util.function.Consumer;

/** An update's progress on a console, as the window's TransferBar shows it on screen. */
final class ConsoleProgress {
    private ConsoleProgress() {
    }

    /** The console progress printer: one line per event, counts grouped the user's way. */
    static Consumer<UpdateProgress> progressPrinter(PrintStream out) {
        return event -> {
            if (event.completed() <= 0 || event.installing()) {
                out.println(event.message());
            } else {
                out.println(event.counts());
            }
        };
    }
}
