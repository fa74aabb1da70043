package quorlin.patch;

import java.awt.Window;
import java.awt.event.WindowEvent;
import java.util.List;
import java.util.concurrent.atomic.AtomicReference;
import javax.swing.JFrame;
import javax.swing.SwingUtilities;

/**
 * A child-process player for tests: starts the patcher as the launcher does (no arguments),
 * runs one check of the folder named by its argument, prints the status, then closes the
 * window the way its close button does and returns. The process must then end by itself.
 */
final class PlayerWindowChild {
    private PlayerWindowChild() {
    }

    public static void main(String[] args) throws Exception {
        QuorlinPatch.run(PatcherHome.of(System.getProperty(PatcherHome.LAUNCHER_DIRECTORY),
                System.getProperty("user.home"), System.getProperty("user.dir")), List.of(),
                System.in, System.out, System.err);
        AtomicReference<JFrame> frame = new AtomicReference<>();
        while (frame.get() == null) {
            Thread.sleep(20);
            SwingUtilities.invokeAndWait(() -> {
                for (Window window : Window.getWindows()) {
                    if (window.isShowing() && window instanceof JFrame) {
                        frame.set((JFrame) window);
                    }
                }
            });
        }
        PatcherWindow player = (PatcherWindow) frame.get().getContentPane();
        SwingUtilities.invokeAndWait(() -> {
            player.folder.setText(args[0]);
            player.check.doClick();
        });
        boolean[] busy = {true};
        while (busy[0]) {
            Thread.sleep(20);
            SwingUtilities.invokeAndWait(() -> busy[0] = player.isBusy());
        }
        SwingUtilities.invokeAndWait(() -> {
            System.out.println(player.status.getText());
            frame.get().dispatchEvent(new WindowEvent(frame.get(), WindowEvent.WINDOW_CLOSING));
        });
    }
}
