package quorlin.patch;

import java.awt.Dimension;
import java.awt.GradientPaint;
import java.awt.Graphics;
import java.awt.Graphics2D;
import java.awt.RenderingHints;
import java.awt.Shape;
import java.awt.geom.RoundRectangle2D;
import javax.swing.JProgressBar;

/**
 * The window's progress bar: a rounded track with a violet-to-cyan fill. It paints itself
 * completely, so the indeterminate state shows the still, empty track.
 */
final class TransferBar extends JProgressBar {
    private static final long serialVersionUID = 1L;

    TransferBar() {
        super(0, 100);
        setValue(0);
        setOpaque(false);
        setBorderPainted(false);
        setPreferredSize(new Dimension(400, 22));
        getAccessibleContext().setAccessibleName("Verified file progress");
    }

    @Override
    protected void paintComponent(Graphics graphics) {
        Graphics2D g = (Graphics2D) graphics.create();
        try {
            g.setRenderingHint(RenderingHints.KEY_ANTIALIASING, RenderingHints.VALUE_ANTIALIAS_ON);
            // Exact geometry: a normalised outline would cover a one-pixel fill completely.
            g.setRenderingHint(RenderingHints.KEY_STROKE_CONTROL, RenderingHints.VALUE_STROKE_PURE);
            int w = getWidth() - 1;
            int h = getHeight() - 1;
            Shape track = new RoundRectangle2D.Float(0, 0, w, h, 12, 12);
            g.setColor(Palette.TRACK);
            g.fill(track);
            int value = getValue();
            if (!isIndeterminate() && value > 0) {
                int fill = Math.max(1, w * value / getMaximum());
                Shape clip = g.getClip();
                g.clip(track);
                g.setPaint(new GradientPaint(0, 0, Palette.BAR_START, fill, 0, Palette.CYAN));
                g.fillRect(0, 0, fill, h);
                g.setClip(clip);
            }
            g.setColor(Palette.BAR_OUTLINE);
            g.draw(track);
        } finally {
            g.dispose();
        }
    }
}
