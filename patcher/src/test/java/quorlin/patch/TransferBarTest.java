package quorlin.patch;

import static org.junit.jupiter.api.Assertions.assertEquals;
import static org.junit.jupiter.api.Assertions.assertNotEquals;
import static org.junit.jupiter.api.Assertions.assertTrue;

import java.awt.Color;
import java.awt.Graphics2D;
import java.awt.image.BufferedImage;
import javax.swing.SwingUtilities;
import org.junit.jupiter.api.Test;
import org.junit.jupiter.params.ParameterizedTest;
import org.junit.jupiter.params.provider.CsvSource;

/** The bar's own painting, read back from the pixels of an image. */
class TransferBarTest {

    private static BufferedImage paint(int width, int height, int value, boolean indeterminate)
            throws Exception {
        BufferedImage image = new BufferedImage(width, height, BufferedImage.TYPE_INT_ARGB);
        SwingUtilities.invokeAndWait(() -> {
            TransferBar bar = new TransferBar();
            bar.setSize(width, height);
            bar.setValue(value);
            bar.setIndeterminate(indeterminate);
            Graphics2D g = image.createGraphics();
            bar.paint(g);
            g.dispose();
        });
        return image;
    }

    private static Color at(BufferedImage image, int x, int y) {
        return new Color(image.getRGB(x, y), true);
    }

    private static int distance(Color a, Color b) {
        return Math.abs(a.getRed() - b.getRed()) + Math.abs(a.getGreen() - b.getGreen())
                + Math.abs(a.getBlue() - b.getBlue());
    }

    @Test
    void emptyBarShowsTrackOutlineAndTransparentCorners() throws Exception {
        BufferedImage image = paint(200, 22, 0, false);

        assertEquals(Palette.TRACK, at(image, 100, 11));
        assertEquals(0, at(image, 0, 0).getAlpha(), "corners are rounded off");
        assertTrue(distance(Palette.BAR_OUTLINE, at(image, 100, 0))
                        < distance(Palette.BAR_OUTLINE, Palette.TRACK) / 2 + 10,
                "outline along the top: " + at(image, 100, 0));
        assertEquals(Palette.TRACK, at(image, 100, 2));
    }

    @ParameterizedTest
    @CsvSource({"0, false", "50, true", "100, true"})
    void indeterminateOrZeroShowsOnlyTheTrack(int value, boolean indeterminate) throws Exception {
        BufferedImage empty = paint(200, 22, 0, false);
        BufferedImage image = paint(200, 22, value, indeterminate);

        for (int x = 0; x < 200; x++) {
            for (int y = 0; y < 22; y++) {
                assertEquals(empty.getRGB(x, y), image.getRGB(x, y), "pixel " + x + "," + y);
            }
        }
    }

    @Test
    void smallValueOnNarrowBarStillFillsOnePixel() throws Exception {
        // 19 * 1 / 100 is 0 in integer arithmetic, but the fill keeps at least one pixel.
        BufferedImage empty = paint(20, 22, 0, false);
        BufferedImage image = paint(20, 22, 1, false);

        int y = 11;
        assertNotEquals(empty.getRGB(0, y), image.getRGB(0, y), "the first pixel is filled");
        assertTrue(distance(Palette.BAR_START, at(image, 0, y))
                < distance(Palette.BAR_START, at(empty, 0, y)));
        for (int x = 1; x < 20; x++) {
            assertEquals(empty.getRGB(x, y), image.getRGB(x, y), "pixel " + x + " stays track");
        }
    }

    @Test
    void fillRunsFromVioletToCyanUpToItsShare() throws Exception {
        BufferedImage half = paint(201, 22, 50, false);
        BufferedImage full = paint(201, 22, 100, false);

        assertTrue(distance(Palette.BAR_START, at(half, 2, 11)) < 20,
                "violet at the left: " + at(half, 2, 11));
        assertTrue(distance(Palette.CYAN, at(half, 98, 11)) < 20,
                "cyan where the half fill ends: " + at(half, 98, 11));
        assertEquals(Palette.TRACK, at(half, 140, 11));
        assertTrue(distance(Palette.CYAN, at(full, 196, 11)) < 20,
                "cyan at the right end of a full bar: " + at(full, 196, 11));
    }
}
