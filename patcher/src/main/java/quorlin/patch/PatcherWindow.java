package quorlin.patch;

import java.awt.BorderLayout;
import java.awt.Color;
import java.awt.Cursor;
import java.awt.Dimension;
import java.awt.Font;
import java.awt.Graphics;
import java.awt.Graphics2D;
import java.awt.GridBagConstraints;
import java.awt.GridBagLayout;
import java.awt.Image;
import java.awt.Insets;
import java.awt.RenderingHints;
import java.awt.event.WindowAdapter;
import java.awt.event.WindowEvent;
import java.awt.image.BufferedImage;
import java.io.File;
import java.io.IOException;
import java.io.InputStream;
import java.util.List;
import java.util.concurrent.ExecutionException;
import javax.imageio.ImageIO;
import javax.imageio.stream.MemoryCacheImageInputStream;
import javax.swing.BorderFactory;
import javax.swing.JButton;
import javax.swing.JComponent;
import javax.swing.JFileChooser;
import javax.swing.JFrame;
import javax.swing.JLabel;
import javax.swing.JOptionPane;
import javax.swing.JPanel;
import javax.swing.JScrollPane;
import javax.swing.JTextArea;
import javax.swing.JTextField;
import javax.swing.SwingConstants;
import javax.swing.SwingWorker;
import javax.swing.border.Border;
import javax.swing.border.EmptyBorder;
import javax.swing.border.LineBorder;
import javax.swing.plaf.basic.BasicButtonUI;
import javax.swing.text.DefaultCaret;

/**
 * The player's window: banner, instance folder, Check for Updates, status, file counter and bar.
 * Everything here runs on the GUI thread except the runner, which a worker runs in the background.
 */
final class PatcherWindow extends JPanel {
    private static final long serialVersionUID = 1L;

    static final String TITLE = "Quorlin Fernshade Echoes Patch";
    static final String PROMPT = "Select your Minecraft instance folder first.";
    static final String WAIT = "Wait for the update to finish before closing the patcher.";
    static final String WELCOME =
            "Close Minecraft, then select your instance and check for updates.";

    static final BufferedImage BANNER = asset("patch-banner.jpg");
    static final BufferedImage ICON = asset("patch-icon.png");

    final JTextField folder;
    final JButton browse;
    final JButton check;
    final JTextArea status;
    final JLabel files;
    final JLabel percent;
    final TransferBar bar;
    private final transient RunPatch runner;
    /** Set from the start of an update until its end has been shown; GUI thread only. */
    private boolean busy;

    PatcherWindow(String folderText, RunPatch runner) {
        super(new BorderLayout());
        this.runner = runner;
        setBackground(Palette.SURFACE);
        setBorder(new LineBorder(Palette.FRAME_LINE, 1));
        add(new BannerPanel(), BorderLayout.NORTH);

        folder = new JTextField(folderText);
        folder.setFont(font(15, Font.PLAIN));
        folder.setBackground(Palette.INPUT);
        folder.setForeground(Palette.TEXT);
        folder.setCaretColor(Palette.TEXT);
        folder.setSelectionColor(Palette.SELECTION);
        folder.setSelectedTextColor(Palette.SELECTED_TEXT);
        folder.setDisabledTextColor(Palette.DISABLED_TEXT);
        folder.setBorder(outline(Palette.VIOLET, 12, 12));
        folder.getAccessibleContext()
                .setAccessibleDescription("The Minecraft instance folder that contains mods");

        browse = action("Browse", false);
        browse.addActionListener(event -> chooseFolder());
        check = action("Check for Updates", true);
        check.addActionListener(event -> apply());

        status = new JTextArea(WELCOME, 2, 30);
        status.setFont(font(15, Font.PLAIN));
        status.setBorder(new EmptyBorder(10, 12, 10, 12));
        status.setLineWrap(true);
        status.setWrapStyleWord(true);
        status.setEditable(false);
        // Swing shows a caret in a focused read-only area (the status takes the focus when
        // Check for Updates is disabled); here it would only look like a place to type.
        status.setCaret(new HiddenCaret());
        status.setBackground(Palette.INPUT);
        status.setForeground(Palette.TEXT);
        status.setCaretColor(Palette.TEXT);
        status.setSelectionColor(Palette.SELECTION);
        status.setSelectedTextColor(Palette.SELECTED_TEXT);
        status.getAccessibleContext().setAccessibleName("Patch status");
        JScrollPane statusPane = new JScrollPane(status,
                JScrollPane.VERTICAL_SCROLLBAR_AS_NEEDED, JScrollPane.HORIZONTAL_SCROLLBAR_NEVER);
        statusPane.setBorder(new LineBorder(Palette.STATUS_LINE, 1));
        // A short text leaves part of the view below the area; keep it the area's colour.
        statusPane.getViewport().setBackground(Palette.INPUT);

        files = label("0 / 0 files", 16);
        percent = label("0%", 18);
        percent.setHorizontalAlignment(SwingConstants.RIGHT);
        percent.setPreferredSize(new Dimension(65, 25));
        bar = new TransferBar();

        JLabel folderLabel = label("Instance folder", 16);
        folderLabel.setLabelFor(folder);
        JPanel folderRow = strip(12);
        folderRow.add(folder, BorderLayout.CENTER);
        folderRow.add(browse, BorderLayout.EAST);
        JPanel barRow = strip(15);
        barRow.add(bar, BorderLayout.CENTER);
        barRow.add(percent, BorderLayout.EAST);

        JPanel form = new JPanel(new GridBagLayout());
        form.setBackground(Palette.SURFACE);
        form.setBorder(new EmptyBorder(18, 24, 22, 24));
        place(form, folderLabel, 0, 0);
        place(form, folderRow, 1, 7);
        place(form, check, 2, 18);
        place(form, statusPane, 3, 17);
        place(form, files, 4, 17);
        place(form, barRow, 5, 7);
        add(form, BorderLayout.CENTER);
    }

    /** Builds and opens the window; call on the GUI thread. */
    static JFrame show(String folderText, RunPatch runner) {
        JFrame frame = new JFrame(TITLE);
        frame.setIconImage(ICON);
        frame.setDefaultCloseOperation(JFrame.DO_NOTHING_ON_CLOSE);
        PatcherWindow window = new PatcherWindow(folderText, runner);
        frame.setContentPane(window);
        frame.addWindowListener(window.new CloseGuard(frame));
        // Enter, in the folder field too, presses Check for Updates.
        frame.getRootPane().setDefaultButton(window.check);
        frame.pack();
        frame.setMinimumSize(frame.getSize());
        frame.setLocationRelativeTo(null);
        frame.setVisible(true);
        return frame;
    }

    /**
     * Check for Updates and Enter: starts an update of the trimmed folder text. (The window's
     * apply; the transaction's apply phase is {@code UpdateTransaction}'s.)
     */
    void apply() {
        String text = Text.trim(folder.getText());
        if (text.isEmpty()) {
            showStatus(PROMPT, Palette.FAILURE);
            folder.requestFocusInWindow();
            return;
        }
        busy = true;
        setControlsEnabled(false);
        showProgress(new UpdateProgress("Checking for updates\u2026", 0, -1, false));
        new UpdateWorker(text).execute();
    }

    /** Browse: lets the player pick the folder; nothing is checked or saved here. */
    void chooseFolder() {
        JFileChooser chooser = new JFileChooser();
        chooser.setFileSelectionMode(JFileChooser.DIRECTORIES_ONLY);
        chooser.setDialogTitle("Choose the Minecraft instance folder that contains mods");
        // MultiMC's and Prism Launcher's game folder, .minecraft, is hidden on Linux and macOS.
        chooser.setFileHidingEnabled(false);
        String text = folder.getText();
        if (!Text.isBlank(text)) {
            File named = new File(Text.trim(text));
            File start = named.isFile() ? named.getAbsoluteFile().getParentFile() : named;
            if (start != null && start.isDirectory()) {
                chooser.setCurrentDirectory(start);
            }
        }
        if (chooser.showOpenDialog(this) == JFileChooser.APPROVE_OPTION
                && chooser.getSelectedFile() != null) {
            folder.setText(chooser.getSelectedFile().getAbsolutePath());
        }
    }

    void showProgress(UpdateProgress progress) {
        showStatus(progress.message(), Palette.TEXT);
        boolean unknown = progress.total() < 0;
        int value = progress.percent();
        files.setText(unknown ? "Checking files\u2026" : progress.counts());
        percent.setText(unknown ? "\u2014" : value + "%");
        bar.setIndeterminate(unknown);
        bar.setValue(value);
        bar.repaint();
    }

    void showStatus(String text, Color color) {
        status.setText(text);
        status.setCaretPosition(0);
        status.setForeground(color);
    }

    boolean isBusy() {
        return busy;
    }

    private void setControlsEnabled(boolean enabled) {
        folder.setEnabled(enabled);
        browse.setEnabled(enabled);
        check.setEnabled(enabled);
    }

    static JButton action(String text, boolean primary) {
        JButton button = new JButton(text);
        // The plain look, so that no native theme paints over the pack's colours.
        button.setUI(new BasicButtonUI());
        button.setBackground(primary ? Palette.PRIMARY : Palette.INPUT);
        button.setForeground(Palette.TEXT);
        button.setFont(font(16, Font.BOLD));
        button.setMargin(new Insets(0, 0, 0, 0));
        button.setBorder(outline(primary ? Palette.VIOLET : Palette.CYAN, 11, 16));
        button.setOpaque(true);
        button.setCursor(Cursor.getPredefinedCursor(Cursor.HAND_CURSOR));
        return button;
    }

    /** A 1-pixel rounded line of the colour around an empty margin of v and h pixels. */
    static Border outline(Color color, int v, int h) {
        return BorderFactory.createCompoundBorder(
                new LineBorder(color, 1, true), new EmptyBorder(v, h, v, h));
    }

    static JLabel label(String text, int size) {
        JLabel label = new JLabel(text);
        label.setFont(font(size, Font.BOLD));
        label.setForeground(Palette.TEXT);
        return label;
    }

    static Font font(int size, int style) {
        return new Font(Font.SANS_SERIF, style, size);
    }

    /** Puts the component into its form row: full width, a gap above, only row 3 grows. */
    static void place(JPanel form, JComponent component, int row, int topGap) {
        GridBagConstraints constraints = new GridBagConstraints();
        constraints.gridx = 0;
        constraints.gridy = row;
        constraints.weightx = 1;
        constraints.weighty = row == 3 ? 1 : 0;
        constraints.fill = row == 3 ? GridBagConstraints.BOTH : GridBagConstraints.HORIZONTAL;
        constraints.insets = new Insets(topGap, 0, 0, 0);
        form.add(component, constraints);
    }

    private static JPanel strip(int gap) {
        JPanel strip = new JPanel(new BorderLayout(gap, 0));
        strip.setOpaque(false);
        return strip;
    }

    /** The packed image, or a 1 by 1 transparent one so that the window opens without it. */
    static BufferedImage asset(String name) {
        try (InputStream in = PatcherWindow.class.getResourceAsStream("/" + name)) {
            if (in != null) {
                // A memory cache: no temporary file for a few kilobytes.
                BufferedImage image = ImageIO.read(new MemoryCacheImageInputStream(in));
                if (image != null) {
                    return image;
                }
            }
        } catch (IOException | RuntimeException unreadable) {
            // the blank image below stands in
        }
        return new BufferedImage(1, 1, BufferedImage.TYPE_INT_ARGB);
    }

    /** The pack's banner, stretched over the whole panel. */
    private static final class BannerPanel extends JPanel {
        private static final long serialVersionUID = 1L;

        BannerPanel() {
            setBackground(Palette.SURFACE);
            setPreferredSize(new Dimension(800, 112));
            getAccessibleContext().setAccessibleName("Quorlin Fernshade Echoes");
        }

        @Override
        protected void paintComponent(Graphics graphics) {
            super.paintComponent(graphics);
            Graphics2D g = (Graphics2D) graphics.create();
            try {
                g.setRenderingHint(RenderingHints.KEY_INTERPOLATION,
                        RenderingHints.VALUE_INTERPOLATION_BICUBIC);
                Image banner = BANNER;
                g.drawImage(banner, 0, 0, getWidth(), getHeight(), null);
            } finally {
                g.dispose();
            }
        }
    }

    /** A caret that keeps its place and the selection but never shows itself. */
    private static final class HiddenCaret extends DefaultCaret {
        private static final long serialVersionUID = 1L;

        @Override
        public void setVisible(boolean visible) {
            super.setVisible(false);
        }
    }

    /** Keeps the window open while an update runs: closing then would break the install. */
    private final class CloseGuard extends WindowAdapter {
        private final JFrame frame;

        CloseGuard(JFrame frame) {
            this.frame = frame;
        }

        @Override
        public void windowClosing(WindowEvent event) {
            if (busy) {
                JOptionPane.showMessageDialog(frame, WAIT, TITLE, JOptionPane.INFORMATION_MESSAGE);
            } else {
                frame.dispose();
            }
        }
    }

    /** Runs the runner in the background and hands its progress and end to the GUI thread. */
    private final class UpdateWorker extends SwingWorker<String, UpdateProgress> {
        private final String folderText;

        UpdateWorker(String folderText) {
            this.folderText = folderText;
        }

        @Override
        protected String doInBackground() throws IOException {
            return runner.run(folderText, this::publish);
        }

        /** Records can come faster than the screen shows them: the last of a batch wins. */
        @Override
        protected void process(List<UpdateProgress> batch) {
            showProgress(batch.get(batch.size() - 1));
        }

        @Override
        protected void done() {
            try {
                if (bar.isIndeterminate()) {
                    // The update ended before it knew what to fetch: no "Checking files…" is
                    // left standing, the counter reads as before the check.
                    files.setText(new UpdateProgress("", 0, 0, false).counts());
                    percent.setText("0%");
                }
                bar.setIndeterminate(false);
                try {
                    String result = get();
                    showStatus(result, Palette.CYAN);
                    bar.setValue(100);
                    percent.setText("100%");
                } catch (ExecutionException failed) {
                    // The runner's own failure, not the worker's wrapper around it.
                    Throwable cause = failed.getCause() != null ? failed.getCause() : failed;
                    showStatus("Patch stopped. " + Failures.errorMessage(cause), Palette.FAILURE);
                } catch (InterruptedException interrupted) {
                    Thread.currentThread().interrupt();
                    showStatus("Patch stopped. " + Failures.errorMessage(interrupted),
                            Palette.FAILURE);
                }
            } finally {
                busy = false;
                setControlsEnabled(true);
            }
        }
    }
}
