package quorlin.patch;

import static org.junit.jupiter.api.Assertions.assertEquals;
import static org.junit.jupiter.api.Assertions.assertFalse;
import static org.junit.jupiter.api.Assertions.assertNull;
import static org.junit.jupiter.api.Assertions.assertTrue;
import static quorlin.patch.SwingProbe.awaitDialog;
import static quorlin.patch.SwingProbe.awaitGui;
import static quorlin.patch.SwingProbe.find;
import static quorlin.patch.SwingProbe.onGui;
import static quorlin.patch.SwingProbe.runOnGui;

import java.awt.Color;
import java.awt.Dimension;
import java.awt.Font;
import java.awt.Graphics2D;
import java.awt.Rectangle;
import java.awt.Robot;
import java.awt.event.KeyEvent;
import java.awt.event.WindowEvent;
import java.awt.image.BufferedImage;
import java.beans.PropertyChangeListener;
import java.io.File;
import java.io.IOException;
import java.nio.file.Files;
import java.nio.file.Path;
import java.util.ArrayList;
import java.util.List;
import java.util.Locale;
import java.util.concurrent.BlockingQueue;
import java.util.concurrent.CountDownLatch;
import java.util.concurrent.LinkedBlockingQueue;
import java.util.concurrent.TimeUnit;
import java.util.concurrent.atomic.AtomicInteger;
import java.util.function.Consumer;
import java.util.stream.Stream;
import javax.swing.JButton;
import javax.swing.JComponent;
import javax.swing.JDialog;
import javax.swing.JFileChooser;
import javax.swing.JFrame;
import javax.swing.JList;
import javax.swing.JOptionPane;
import javax.swing.JScrollPane;
import javax.swing.ListModel;
import javax.swing.SwingUtilities;
import org.junit.jupiter.api.AfterEach;
import org.junit.jupiter.api.BeforeAll;
import org.junit.jupiter.api.Test;
import org.junit.jupiter.api.io.TempDir;
import org.junit.jupiter.params.ParameterizedTest;
import org.junit.jupiter.params.provider.Arguments;
import org.junit.jupiter.params.provider.CsvSource;
import org.junit.jupiter.params.provider.MethodSource;
import org.junit.jupiter.params.provider.ValueSource;

/** The player window on a real (Xvfb) display, driven with a scripted runner. */
class PatcherWindowGuiTest {
    private JFrame frame;
    private PatcherWindow window;

    @BeforeAll
    static void englishNumbers() {
        Locale.setDefault(Locale.US);
    }

    @AfterEach
    void closeWindows() throws Exception {
        SwingProbe.disposeAll();
    }

    private void open(String folderText, RunPatch runner) throws Exception {
        frame = onGui(() -> PatcherWindow.show(folderText, runner));
        window = (PatcherWindow) frame.getContentPane();
        awaitGui("the window to show", frame::isShowing);
    }

    @ParameterizedTest
    @ValueSource(strings = {"", "   ", " \t "})
    void emptyFolderPromptsAndFocusesTheField(String folderText) throws Exception {
        ScriptedRunner runner = new ScriptedRunner();
        open(folderText, runner);
        onGui(() -> window.check.requestFocusInWindow());
        awaitGui("the button's focus", window.check::isFocusOwner);

        runOnGui(() -> window.check.doClick());

        assertEquals(PatcherWindow.PROMPT, onGui(window.status::getText));
        assertEquals(Palette.FAILURE, onGui(window.status::getForeground));
        awaitGui("the field's focus", window.folder::isFocusOwner);
        assertFalse(onGui(window::isBusy));
        assertTrue(onGui(window.check::isEnabled));
        assertNull(runner.folders.poll(200, TimeUnit.MILLISECONDS), "no update may start");
    }

    @Test
    void runningUpdateDisablesControlsAndRefusesToClose() throws Exception {
        ScriptedRunner runner = new ScriptedRunner();
        runner.result = "Release 7 is installed.";
        open("  /srv/Minecraft/Quorlin 100% #1  ", runner);

        runOnGui(() -> window.check.doClick());

        assertEquals("/srv/Minecraft/Quorlin 100% #1", runner.folders.take());
        assertTrue(onGui(window::isBusy));
        assertFalse(onGui(window.folder::isEnabled));
        assertFalse(onGui(window.browse::isEnabled));
        assertFalse(onGui(window.check::isEnabled));
        assertEquals("Checking for updates\u2026", onGui(window.status::getText));
        assertEquals(Palette.TEXT, onGui(window.status::getForeground));
        assertEquals("Checking files\u2026", onGui(window.files::getText));
        assertEquals("\u2014", onGui(window.percent::getText));
        assertTrue(onGui(window.bar::isIndeterminate));

        SwingUtilities.invokeLater(() -> frame.dispatchEvent(
                new WindowEvent(frame, WindowEvent.WINDOW_CLOSING)));
        JDialog box = awaitDialog(frame);
        JOptionPane pane = find(box.getContentPane(), JOptionPane.class).get(0);
        assertEquals(PatcherWindow.WAIT, pane.getMessage());
        assertEquals(PatcherWindow.TITLE, box.getTitle());
        assertEquals(JOptionPane.INFORMATION_MESSAGE, pane.getMessageType());
        runOnGui(() -> find(box.getContentPane(), JButton.class).get(0).doClick());
        awaitGui("the box to close", () -> !box.isShowing());
        assertTrue(onGui(frame::isDisplayable), "the window stays while busy");

        runner.release.countDown();
        awaitGui("the end of the update", () -> !window.isBusy());
        assertTrue(onGui(window.folder::isEnabled));
        assertTrue(onGui(window.browse::isEnabled));
        assertTrue(onGui(window.check::isEnabled));

        runOnGui(() -> frame.dispatchEvent(new WindowEvent(frame, WindowEvent.WINDOW_CLOSING)));
        assertFalse(onGui(frame::isDisplayable), "closing when idle disposes of the window");
    }

    @Test
    void successShowsTheResultInCyanAndKeepsTheCounter() throws Exception {
        ScriptedRunner runner = new ScriptedRunner();
        runner.records.add(new UpdateProgress("Downloading files\u2026", 1, 7, false));
        runner.records.add(new UpdateProgress("Installing\u2026", 3, 7, true));
        runner.result = "Release 12 is installed: 3 files updated.";
        runner.release.countDown();
        open("/srv/instance", runner);

        runOnGui(() -> window.check.doClick());
        awaitGui("the end of the update", () -> !window.isBusy());

        assertEquals(runner.result, onGui(window.status::getText));
        assertEquals(Palette.CYAN, onGui(window.status::getForeground));
        assertEquals("100%", onGui(window.percent::getText));
        assertEquals(100, onGui(window.bar::getValue));
        assertFalse(onGui(window.bar::isIndeterminate));
        assertEquals("3 / 7 files", onGui(window.files::getText));
        assertTrue(onGui(window.check::isEnabled));
        assertEquals(0, onGui(window.status::getCaretPosition));
    }

    static Stream<Arguments> failures() {
        return Stream.of(
                Arguments.of(new IOException("The download of mods/a b.jar failed."),
                        "Patch stopped. The download of mods/a b.jar failed."),
                Arguments.of(new IOException(), "Patch stopped. IOException"),
                Arguments.of(new IllegalStateException("Broken state."),
                        "Patch stopped. Broken state."),
                Arguments.of(new OutOfMemoryError(), "Patch stopped. OutOfMemoryError"));
    }

    @ParameterizedTest
    @MethodSource("failures")
    void failureShowsTheRunnersOwnMessageAndKeepsTheProgress(Throwable failure, String expected)
            throws Exception {
        ScriptedRunner runner = new ScriptedRunner();
        runner.records.add(new UpdateProgress("Downloading files\u2026", 2, 5, false));
        runner.failure = failure;
        runner.release.countDown();
        open("/srv/instance", runner);

        runOnGui(() -> window.check.doClick());
        awaitGui("the end of the update", () -> !window.isBusy());

        assertEquals(expected, onGui(window.status::getText));
        assertEquals(Palette.FAILURE, onGui(window.status::getForeground));
        assertEquals("40%", onGui(window.percent::getText));
        assertEquals(40, onGui(window.bar::getValue));
        assertEquals("2 / 5 files", onGui(window.files::getText));
        assertTrue(onGui(window.folder::isEnabled));
        assertTrue(onGui(window.browse::isEnabled));
        assertTrue(onGui(window.check::isEnabled));
    }

    @Test
    void updatesRunOneAfterAnother() throws Exception {
        ScriptedRunner runner = new ScriptedRunner();
        runner.failure = new IOException("Choose the Minecraft profile folder containing the "
                + "mods folder.");
        runner.release.countDown();
        open("/srv/wrong", runner);
        runOnGui(() -> window.check.doClick());
        awaitGui("the first update's end", () -> !window.isBusy());

        runner.failure = null;
        runner.result = "The profile is up to date.";
        runOnGui(() -> window.folder.setText("/srv/right"));
        runOnGui(() -> window.check.doClick());
        awaitGui("the second update's end", () -> !window.isBusy());

        assertEquals(List.of("/srv/wrong", "/srv/right"), new ArrayList<>(runner.folders));
        assertEquals("The profile is up to date.", onGui(window.status::getText));
        assertEquals(Palette.CYAN, onGui(window.status::getForeground));
    }

    @Test
    void enterInTheFolderFieldStartsTheCheck() throws Exception {
        ScriptedRunner runner = new ScriptedRunner();
        runner.result = "done";
        runner.release.countDown();
        open("/srv/typed instance", runner);
        onGui(() -> window.folder.requestFocusInWindow());
        awaitGui("the field's focus", window.folder::isFocusOwner);

        Robot robot = new Robot();
        robot.keyPress(KeyEvent.VK_ENTER);
        robot.keyRelease(KeyEvent.VK_ENTER);

        assertEquals("/srv/typed instance", runner.folders.poll(30, TimeUnit.SECONDS));
        awaitGui("the end of the update", () -> !window.isBusy());
        assertEquals("done", onGui(window.status::getText));
    }

    @Test
    void progressArrivingInABurstShowsOnlyItsLastRecord() throws Exception {
        ScriptedRunner runner = new ScriptedRunner();
        for (int i = 1; i <= 500; i++) {
            runner.records.add(new UpdateProgress("File " + i + " verified.", i, 500, false));
        }
        runner.holdRecords = new CountDownLatch(1);
        open("/srv/instance", runner);
        runOnGui(() -> window.check.doClick());
        AtomicInteger counterChanges = new AtomicInteger();
        PropertyChangeListener counting = event -> counterChanges.incrementAndGet();
        runOnGui(() -> window.files.addPropertyChangeListener("text", counting));

        // The GUI thread is held while the whole burst is published, so it arrives as one batch.
        runOnGui(() -> {
            runner.holdRecords.countDown();
            try {
                assertTrue(runner.published.await(30, TimeUnit.SECONDS));
            } catch (InterruptedException e) {
                throw new AssertionError(e);
            }
        });
        awaitGui("the burst to show", () -> "500 / 500 files".equals(window.files.getText()));

        assertEquals(1, counterChanges.get(), "one batch, one update of the counter");
        assertEquals("File 500 verified.", onGui(window.status::getText));
        assertEquals("100%", onGui(window.percent::getText));
        runner.release.countDown();
        awaitGui("the end of the update", () -> !window.isBusy());
    }

    static Stream<Arguments> progressTable() {
        return Stream.of(
                Arguments.of(0, -1, false, "Checking files\u2026", "\u2014", 0, true),
                Arguments.of(4, -1, true, "Checking files\u2026", "\u2014", 0, true),
                Arguments.of(0, 0, true, "0 / 0 files", "100%", 100, false),
                Arguments.of(0, 0, false, "0 / 0 files", "0%", 0, false),
                Arguments.of(1, 3, false, "1 / 3 files", "33%", 33, false),
                Arguments.of(2, 3, false, "2 / 3 files", "67%", 67, false),
                Arguments.of(1, 200, false, "1 / 200 files", "1%", 1, false),
                Arguments.of(199, 200, false, "199 / 200 files", "99%", 99, false),
                Arguments.of(200, 200, true, "200 / 200 files", "100%", 100, false),
                Arguments.of(1, 1000, false, "1 / 1,000 files", "0%", 0, false),
                Arguments.of(19_999, 20_000, false, "19,999 / 20,000 files", "99%", 99, false));
    }

    @ParameterizedTest
    @MethodSource("progressTable")
    void showProgressRendersCounterPercentAndBar(int completed, int total, boolean installing,
            String counter, String percent, int value, boolean indeterminate) throws Exception {
        PatcherWindow panel = onGui(() -> new PatcherWindow("", new ScriptedRunner()));
        runOnGui(() -> panel.showProgress(
                new UpdateProgress("Verifying mods/\u00fcber #2.jar", completed, total,
                        installing)));

        assertEquals("Verifying mods/\u00fcber #2.jar", onGui(panel.status::getText));
        assertEquals(Palette.TEXT, onGui(panel.status::getForeground));
        assertEquals(counter, onGui(panel.files::getText));
        assertEquals(percent, onGui(panel.percent::getText));
        assertEquals(value, onGui(panel.bar::getValue));
        assertEquals(indeterminate, onGui(panel.bar::isIndeterminate));
    }

    @ParameterizedTest
    @CsvSource({
        "fa-IR, '1,234 / 20,000 files'",
        "mr-IN, '1,234 / 20,000 files'",
        "de-DE, '1.234 / 20.000 files'"})
    void counterGroupsTheLocaleWayWithAsciiDigits(String locale, String counter)
            throws Exception {
        PatcherWindow panel = onGui(() -> new PatcherWindow("", new ScriptedRunner()));
        try {
            Locale.setDefault(Locale.forLanguageTag(locale));
            runOnGui(() -> panel.showProgress(new UpdateProgress("x", 1234, 20000, false)));
        } finally {
            Locale.setDefault(Locale.US);
        }
        assertEquals(counter, onGui(panel.files::getText));
    }

    @Test
    void windowKeepsItsFirstSizeAsMinimumAndGivesExtraHeightToTheStatus() throws Exception {
        open("", new ScriptedRunner());
        Dimension first = onGui(frame::getSize);
        assertEquals(first, onGui(frame::getMinimumSize));
        JScrollPane statusPane = (JScrollPane) SwingUtilities.getAncestorOfClass(
                JScrollPane.class, window.status);
        Rectangle statusBefore = onGui(statusPane::getBounds);
        Rectangle barBefore = onGui(window.bar::getBounds);
        int bannerHeight = onGui(() -> window.getComponent(0).getHeight());
        assertEquals(112, bannerHeight);

        runOnGui(() -> {
            frame.setSize(first.width + 200, first.height + 150);
            frame.validate();
        });

        assertEquals(statusBefore.height + 150, onGui(statusPane::getHeight));
        assertEquals(statusBefore.width + 200, onGui(statusPane::getWidth));
        assertEquals(barBefore.width + 200, onGui(window.bar::getWidth));
        assertEquals(barBefore.height, onGui(window.bar::getHeight));
        assertEquals(112, onGui(() -> window.getComponent(0).getHeight()));
        assertEquals(first.width + 200 - 2, onGui(() -> window.getComponent(0).getWidth()));

        runOnGui(() -> frame.setSize(first.width - 100, first.height - 100));
        Dimension shrunk = onGui(frame::getSize);
        assertTrue(shrunk.width >= first.width && shrunk.height >= first.height,
                "the window cannot shrink below its first size: " + shrunk);
    }

    @Test
    void componentsCarryTheirColoursFontsAndTexts() throws Exception {
        open("/srv/remembered instance", new ScriptedRunner());

        assertEquals(PatcherWindow.TITLE, frame.getTitle());
        assertEquals("/srv/remembered instance", onGui(window.folder::getText));
        assertEquals(PatcherWindow.WELCOME, onGui(window.status::getText));
        assertEquals("0 / 0 files", onGui(window.files::getText));
        assertEquals("0%", onGui(window.percent::getText));
        assertEquals(0, onGui(window.bar::getValue));
        assertEquals(new Font(Font.SANS_SERIF, Font.BOLD, 16), onGui(window.check::getFont));
        assertEquals(new Font(Font.SANS_SERIF, Font.BOLD, 16), onGui(window.files::getFont));
        assertEquals(new Font(Font.SANS_SERIF, Font.BOLD, 18), onGui(window.percent::getFont));
        assertEquals(new Font(Font.SANS_SERIF, Font.PLAIN, 15), onGui(window.folder::getFont));
        assertEquals(new Color(0x574198), onGui(window.check::getBackground));
        assertEquals(Palette.INPUT, onGui(window.browse::getBackground));
        assertEquals(Palette.INPUT, onGui(window.folder::getBackground));
        assertEquals(new Dimension(65, 25), onGui(window.percent::getPreferredSize));
        assertEquals(frame.getRootPane().getDefaultButton(), window.check);
        assertEquals(JFrame.DO_NOTHING_ON_CLOSE, frame.getDefaultCloseOperation());
        assertEquals(PatcherWindow.ICON, frame.getIconImages().get(0));
    }

    /** The pixels of the colour in the component as it paints itself now. */
    private static int pixels(JComponent component, Color colour) throws Exception {
        BufferedImage image = onGui(() -> {
            BufferedImage painted = new BufferedImage(component.getWidth(),
                    component.getHeight(), BufferedImage.TYPE_INT_RGB);
            Graphics2D g = painted.createGraphics();
            try {
                component.paint(g);
            } finally {
                g.dispose();
            }
            return painted;
        });
        int count = 0;
        for (int y = 0; y < image.getHeight(); y++) {
            for (int x = 0; x < image.getWidth(); x++) {
                count += (image.getRGB(x, y) & 0xFFFFFF) == (colour.getRGB() & 0xFFFFFF) ? 1 : 0;
            }
        }
        return count;
    }

    /**
     * The status area takes the focus when Check for Updates is disabled, and keeps it: it is
     * read-only, so it shows no caret there, while its text can still be selected and copied.
     */
    @Test
    void theFocusedStatusAreaShowsNoCaretButItsSelection() throws Exception {
        open("/srv/instance", new ScriptedRunner());
        runOnGui(() -> window.showStatus("", Palette.TEXT));
        onGui(window.status::requestFocusInWindow);
        awaitGui("the status area's focus", window.status::isFocusOwner);

        assertFalse(onGui(() -> window.status.getCaret().isVisible()));
        // With no text, anything drawn in the text colour would be the caret.
        assertEquals(0, pixels(window.status, Palette.TEXT));

        runOnGui(() -> {
            window.showStatus("Patch complete. Updated 2 file(s) and retired 1.", Palette.CYAN);
            window.status.selectAll();
        });
        assertTrue(pixels(window.status, Palette.SELECTION) > 0, "the selection shows");
    }

    @Test
    void browseStartsAtTheNamedFolderAndTakesTheChosenOne(@TempDir Path temp) throws Exception {
        Path start = Files.createDirectories(temp.resolve("Curse Forge 100% #1 = \u00fc"));
        Files.writeString(start.resolve("options.txt"), "fov:70");
        Path chosen = Files.createDirectories(start.resolve("Quorlin = Echoes"));
        // The game folder of a MultiMC or Prism Launcher instance: hidden on Linux by its dot,
        // yet the folder the player's guide says to choose.
        File game = Files.createDirectories(start.resolve(".minecraft")).toFile();
        open(start.resolve("options.txt").toString(), new ScriptedRunner());

        SwingUtilities.invokeLater(window.browse::doClick);
        JDialog box = awaitDialog(frame);
        JFileChooser chooser = find(box.getContentPane(), JFileChooser.class).get(0);
        assertEquals("Choose the Minecraft instance folder that contains mods",
                onGui(chooser::getDialogTitle));
        assertEquals(JFileChooser.DIRECTORIES_ONLY, onGui(chooser::getFileSelectionMode));
        assertEquals(start.toFile(), onGui(chooser::getCurrentDirectory));
        awaitGui("the chooser to list " + game, () -> lists(chooser, game));
        runOnGui(() -> {
            chooser.setSelectedFile(chosen.toFile());
            chooser.approveSelection();
        });
        awaitGui("the chooser to close", () -> !box.isShowing());

        assertEquals(chosen.toString(), onGui(window.folder::getText));
    }

    /** Whether a list of the chooser shows the file. */
    private static boolean lists(JFileChooser chooser, File file) {
        for (JList<?> list : find(chooser, JList.class)) {
            ListModel<?> model = list.getModel();
            for (int i = 0; i < model.getSize(); i++) {
                if (file.equals(model.getElementAt(i))) {
                    return true;
                }
            }
        }
        return false;
    }

    /** A runner that follows the test's script; the update itself is not under test here. */
    static final class ScriptedRunner implements RunPatch {
        final BlockingQueue<String> folders = new LinkedBlockingQueue<>();
        final List<UpdateProgress> records = new ArrayList<>();
        final CountDownLatch release = new CountDownLatch(1);
        final CountDownLatch published = new CountDownLatch(1);
        volatile CountDownLatch holdRecords = new CountDownLatch(0);
        volatile String result;
        volatile Throwable failure;

        @Override
        public String run(String folder, Consumer<UpdateProgress> progress) throws IOException {
            folders.add(folder);
            try {
                holdRecords.await();
                records.forEach(progress);
                published.countDown();
                release.await();
            } catch (InterruptedException e) {
                throw new IOException("interrupted", e);
            }
            Throwable toThrow = failure;
            if (toThrow instanceof IOException) {
                throw (IOException) toThrow;
            } else if (toThrow instanceof RuntimeException) {
                throw (RuntimeException) toThrow;
            } else if (toThrow instanceof Error) {
                throw (Error) toThrow;
            }
            return result;
        }
    }
}
