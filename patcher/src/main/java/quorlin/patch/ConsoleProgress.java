package quorlin.patch;

import java.io.PrintStream;
import java.util.function.Consumer;

/** An update's progress on a console, as the window's TransferBar shows it on screen. */
final class ConsoleProgress {
    private ConsoleProgress() {
    }

    /**
     * The console progress printer: one line per event, counts grouped the user's way, and no
     * line twice in a row (a download's start repeats the count its predecessor ended with).
     */
    static Consumer<UpdateProgress> progressPrinter(PrintStream out) {
        String[] last = {null};
        return event -> {
            String line = event.completed() <= 0 || event.installing() ? event.message()
                    : event.counts();
            if (!line.equals(last[0])) {
                out.println(line);
                last[0] = line;
            }
        };
    }
}
