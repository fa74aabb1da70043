package quorlin.patch;

import java.awt.Component;
import java.awt.Dialog;
import java.awt.Window;
import java.io.File;
import java.util.concurrent.atomic.AtomicReference;
import javax.swing.JFileChooser;
import javax.swing.JOptionPane;
import javax.swing.SwingUtilities;

/**
 * Runs "build-list" without a folder through the patcher's own main, in a process of its own,
 * and plays the maker: a daemon thread picks the folder given as the argument in the chooser and
 * closes the "Patch List" box, or cancels the chooser when the argument is empty. The process
 * must then end by itself, with the patcher's own exit status.
 */
final class ChooserChild {
    private ChooserChild() {
    }

    public static void main(String[] args) throws Exception {
        Thread maker = new Thread(() -> {
            try {
                JFileChooser chooser = await(JFileChooser.class,
                        "Select your Minecraft instance folder (the folder containing mods)");
                SwingUtilities.invokeAndWait(() -> {
                    if (args[0].isEmpty()) {
                        chooser.cancelSelection();
                    } else {
                        chooser.setSelectedFile(new File(args[0]));
                        chooser.approveSelection();
                    }
                });
                if (!args[0].isEmpty()) {
                    JOptionPane box = await(JOptionPane.class, "Patch List");
                    SwingUtilities.invokeAndWait(() -> box.setValue(JOptionPane.OK_OPTION));
                }
            } catch (Exception e) {
                e.printStackTrace();
            }
        });
        maker.setDaemon(true);
        maker.start();
        QuorlinPatch.main(new String[] {"build-list"});
    }

    private static <T extends Component> T await(Class<T> type, String title) throws Exception {
        AtomicReference<T> found = new AtomicReference<>();
        while (found.get() == null) {
            Thread.sleep(50);
            SwingUtilities.invokeAndWait(() -> {
                for (Window window : Window.getWindows()) {
                    if (window instanceof Dialog dialog && dialog.isVisible()
                            && title.equals(dialog.getTitle())) {
                        SwingProbe.find(dialog, type).stream().findFirst()
                                .ifPresent(found::set);
                    }
                }
            });
        }
        return found.get();
    }
}
