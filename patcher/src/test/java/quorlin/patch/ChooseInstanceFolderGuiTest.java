package quorlin.patch;

import static org.junit.jupiter.api.Assertions.assertEquals;
import static org.junit.jupiter.api.Assertions.assertNull;
import static org.junit.jupiter.api.Assertions.assertTrue;
import static quorlin.patch.MakerFixture.mod;

import java.awt.Component;
import java.awt.Dialog;
import java.awt.Window;
import java.io.ByteArrayOutputStream;
import java.io.IOException;
import java.io.PrintStream;
import java.nio.charset.StandardCharsets;
import java.nio.file.Files;
import java.nio.file.Path;
import java.util.concurrent.TimeUnit;
import java.util.concurrent.atomic.AtomicReference;
import javax.swing.JFileChooser;
import javax.swing.JOptionPane;
import javax.swing.SwingUtilities;
import org.junit.jupiter.api.BeforeEach;
import org.junit.jupiter.api.Test;
import org.junit.jupiter.api.io.TempDir;

class ChooseInstanceFolderGuiTest {
    private static final String TITLE =
            "Select your Minecraft instance folder (the folder containing mods)";

    @TempDir
    Path temp;
    Path home;
    Path userHome;
    Path curseforge;

    @BeforeEach
    void makeFolders() throws IOException {
        home = Files.createDirectories(temp.resolve("publisher"));
        userHome = Files.createDirectories(temp.resolve("user"));
        curseforge = userHome.resolve("curseforge").resolve("minecraft").resolve("Instances");
    }

    private void remember(String text) throws IOException {
        Files.writeString(home.resolve("patch-instance.txt"), text);
    }

    @Test
    void theChooserStartsAtTheRememberedInstanceIfItStillExists() throws IOException {
        Path instance = Files.createDirectories(temp.resolve("my instance ä %"));
        Files.createDirectories(curseforge);
        remember(instance.toString());
        assertEquals(instance, DesktopStart.chooserStart(home, userHome));
    }

    @Test
    void aRememberedFolderThatIsGoneKeepsTheDefaultNotTheFallback() throws IOException {
        Files.createDirectories(curseforge);
        remember(temp.resolve("deleted").toString());
        assertNull(DesktopStart.chooserStart(home, userHome));
        // The text is taken whole: a line break makes it name no folder.
        remember(temp + "\n");
        assertNull(DesktopStart.chooserStart(home, userHome));
    }

    @Test
    void withoutAUsableRememberedFileTheCurseForgeInstancesAreTheStart() throws IOException {
        assertNull(DesktopStart.chooserStart(home, userHome));
        Files.createDirectories(curseforge);
        assertEquals(curseforge, DesktopStart.chooserStart(home, userHome));
        Files.write(home.resolve("patch-instance.txt"), new byte[] {'/', (byte) 0xFF});
        assertEquals(curseforge, DesktopStart.chooserStart(home, userHome));
        remember("bad\u0000path");
        assertEquals(curseforge, DesktopStart.chooserStart(home, userHome));
    }

    @Test
    void aChosenInstanceIsBuiltAndItsSummaryShownAndPrinted() throws Exception {
        Path instance = Files.createDirectories(temp.resolve("instance"));
        mod(instance, "mods/a.jar", "alpha");
        ByteArrayOutputStream printed = new ByteArrayOutputStream();
        open(printed);
        choose(instance);
        String summary = "Scanned 1 mod JARs and 0 other files. Wrote 1 entries to patch-list.txt.";
        assertEquals(JOptionPane.INFORMATION_MESSAGE + ":" + summary, closeBox());
        assertEquals(summary + System.lineSeparator(), printed.toString(StandardCharsets.UTF_8));
        assertEquals(instance.toRealPath().toString(),
                Files.readString(home.resolve("patch-instance.txt")));

        // The next chooser opens where the last build was made.
        open(printed);
        JFileChooser chooser = await(JFileChooser.class);
        AtomicReference<Path> current = new AtomicReference<>();
        SwingUtilities.invokeAndWait(() -> {
            current.set(chooser.getCurrentDirectory().toPath());
            chooser.cancelSelection();
        });
        assertEquals(instance.toRealPath(), current.get().toRealPath());
    }

    @Test
    void aFailedBuildShowsAnErrorBoxAndPrintsNothing() throws Exception {
        Path notAnInstance = Files.createDirectories(temp.resolve("no mods here"));
        ByteArrayOutputStream printed = new ByteArrayOutputStream();
        open(printed);
        choose(notAnInstance);
        assertEquals(JOptionPane.ERROR_MESSAGE
                + ":Choose the Minecraft profile folder containing the mods folder.", closeBox());
        assertEquals(0, printed.size());
        assertTrue(Files.notExists(home.resolve("patch-list.txt")));
    }

    @Test
    void theBuildListCommandWithoutAFolderEndsWhenItsLastWindowCloses() throws Exception {
        Path kit = Files.createDirectories(temp.resolve("kit"));
        TestSupport.copyJar(kit);
        Path instance = Files.createDirectories(temp.resolve("instance"));
        mod(instance, "mods/a.jar", "alpha");

        assertEquals("0|Scanned 1 mod JARs and 0 other files. Wrote 1 entries to"
                + " patch-list.txt." + System.lineSeparator(), child(kit, instance.toString()));
        assertTrue(Files.exists(kit.resolve("patch-list.txt")));
        Files.delete(kit.resolve("patch-list.txt"));

        assertEquals("0|", child(kit, ""));
        assertTrue(Files.notExists(kit.resolve("patch-list.txt")));
    }

    /** Runs the chooser child with the patcher archive in the folder; gives status|output. */
    private static String child(Path kit, String choice) throws Exception {
        Path output = Files.createTempFile(kit.getParent(), "chooser", ".out");
        Process process = new ProcessBuilder(TestSupport.childJvm()
                .main(kit.resolve(PublisherFolder.PATCHER), ChooserChild.class, choice))
                .redirectOutput(output.toFile())
                .redirectError(ProcessBuilder.Redirect.INHERIT).start();
        process.getOutputStream().close();
        if (!process.waitFor(60, TimeUnit.SECONDS)) {
            process.destroyForcibly();
            throw new AssertionError("The chooser process did not end by itself.");
        }
        return process.exitValue() + "|" + Files.readString(output);
    }

    private void open(ByteArrayOutputStream printed) {
        PrintStream out = new PrintStream(printed, true, StandardCharsets.UTF_8);
        SwingUtilities.invokeLater(() -> DesktopStart.chooseInstanceFolder(home, userHome, out));
    }

    private void choose(Path folder) throws Exception {
        JFileChooser chooser = await(JFileChooser.class);
        SwingUtilities.invokeAndWait(() -> {
            chooser.setSelectedFile(folder.toFile());
            chooser.approveSelection();
        });
    }

    /** Closes the "Patch List" box and returns its message type and text. */
    private String closeBox() throws Exception {
        JOptionPane pane = await(JOptionPane.class);
        AtomicReference<String> shown = new AtomicReference<>();
        SwingUtilities.invokeAndWait(() -> {
            shown.set(pane.getMessageType() + ":" + pane.getMessage());
            pane.setValue(JOptionPane.OK_OPTION);
        });
        return shown.get();
    }

    /** Waits for a visible dialog of the expected title holding a component of the type. */
    private static <T extends Component> T await(Class<T> type) throws Exception {
        String title = type == JFileChooser.class ? TITLE : "Patch List";
        AtomicReference<T> found = new AtomicReference<>();
        SwingProbe.awaitGui("a dialog titled " + title, () -> {
            for (Window window : Window.getWindows()) {
                if (window instanceof Dialog dialog && dialog.isVisible()
                        && title.equals(dialog.getTitle())) {
                    SwingProbe.find(dialog, type).stream().findFirst().ifPresent(found::set);
                }
            }
            return found.get() != null;
        });
        return found.get();
    }
}
