package quorlin.patch;

import java.awt.Component;
import java.awt.Container;
import java.awt.Window;
import java.util.ArrayList;
import java.util.List;
import java.util.concurrent.Callable;
import java.util.concurrent.atomic.AtomicReference;
import java.util.function.BooleanSupplier;
import javax.swing.JDialog;
import javax.swing.JFrame;
import javax.swing.SwingUtilities;

/** Helpers for tests of real windows: GUI-thread calls, waiting, and finding dialogs. */
final class SwingProbe {
    private SwingProbe() {
    }

    /** Runs the call on the GUI thread and returns its result, rethrowing its failure. */
    static <T> T onGui(Callable<T> call) throws Exception {
        AtomicReference<T> result = new AtomicReference<>();
        AtomicReference<Exception> failure = new AtomicReference<>();
        SwingUtilities.invokeAndWait(() -> {
            try {
                result.set(call.call());
            } catch (Exception e) {
                failure.set(e);
            }
        });
        if (failure.get() != null) {
            throw failure.get();
        }
        return result.get();
    }

    static void runOnGui(Runnable action) throws Exception {
        SwingUtilities.invokeAndWait(action);
    }

    /** Waits until the condition, checked on the GUI thread, holds. */
    static void awaitGui(String what, BooleanSupplier condition) throws Exception {
        TestSupport.await(what, () -> onGui(condition::getAsBoolean));
    }

    /** The showing dialog owned by the window, once it appears. */
    static JDialog awaitDialog(Window owner) throws Exception {
        AtomicReference<JDialog> found = new AtomicReference<>();
        awaitGui("a dialog of " + owner.getName(), () -> {
            for (Window window : Window.getWindows()) {
                if (window instanceof JDialog && window.isShowing()
                        && window.getOwner() == owner) {
                    found.set((JDialog) window);
                    return true;
                }
            }
            return false;
        });
        return found.get();
    }

    /** The content of the showing player window, once the patcher has opened it. */
    static PatcherWindow awaitPlayerWindow() throws Exception {
        AtomicReference<PatcherWindow> found = new AtomicReference<>();
        awaitGui("the player window", () -> {
            for (Window window : Window.getWindows()) {
                if (window.isShowing() && window instanceof JFrame
                        && ((JFrame) window).getContentPane() instanceof PatcherWindow) {
                    found.set((PatcherWindow) ((JFrame) window).getContentPane());
                    return true;
                }
            }
            return false;
        });
        return found.get();
    }

    /** Every component of the type inside the container, depth first. */
    static <T> List<T> find(Container root, Class<T> type) {
        List<T> found = new ArrayList<>();
        for (Component child : root.getComponents()) {
            if (type.isInstance(child)) {
                found.add(type.cast(child));
            }
            if (child instanceof Container) {
                found.addAll(find((Container) child, type));
            }
        }
        return found;
    }

    /** Disposes of every window still open, so that one test's window cannot leak into the next. */
    static void disposeAll() throws Exception {
        runOnGui(() -> {
            for (Window window : Window.getWindows()) {
                window.dispose();
            }
        });
    }
}
