import java.awt.AlphaComposite;
import java.awt.BasicStroke;
import java.awt.Color;
import java.awt.Font;
import java.awt.GradientPaint;
import java.awt.Graphics2D;
import java.awt.GraphicsEnvironment;
import java.awt.LinearGradientPaint;
import java.awt.MultipleGradientPaint;
import java.awt.RadialGradientPaint;
import java.awt.RenderingHints;
import java.awt.Shape;
import java.awt.font.FontRenderContext;
import java.awt.font.GlyphVector;
import java.awt.geom.AffineTransform;
import java.awt.geom.Area;
import java.awt.geom.Ellipse2D;
import java.awt.geom.Path2D;
import java.awt.geom.Point2D;
import java.awt.geom.Rectangle2D;
import java.awt.image.BufferedImage;
import java.io.IOException;
import java.nio.file.Files;
import java.nio.file.Path;
import java.util.Arrays;
import java.util.List;
import java.util.Random;
import javax.imageio.IIOImage;
import javax.imageio.ImageIO;
import javax.imageio.ImageWriteParam;
import javax.imageio.ImageWriter;
import javax.imageio.stream.ImageOutputStream;

/**
 * Draws the patcher window's art: the banner (patch-banner.jpg, 1100 x 154) and the window icon
 * (patch-icon.png, 64 x 64). Both are drawn at a larger size and scaled down, so every edge is
 * smooth. Seeded randomness keeps the output the same from run to run on the same fonts.
 *
 * Run: java tools/art/PatchArt.java [output folder]  (or tools/art/generate)
 */
public final class PatchArt {
    private static final int BANNER_WIDTH = 1100;
    private static final int BANNER_HEIGHT = 154;
    private static final int BANNER_SCALE = 2;
    private static final int ICON_SIZE = 64;
    private static final int ICON_SCALE = 4;

    private static final Color LILAC = new Color(0xE9DEFF);
    private static final Color CYAN = new Color(0x3DE2F8);

    private PatchArt() {
    }

    public static void main(String[] args) throws IOException {
        Path out = Path.of(args.length > 0 ? args[0] : "patcher/src/main/resources");
        Files.createDirectories(out);
        writeJpeg(downscale(banner(), BANNER_WIDTH, BANNER_HEIGHT, false),
                out.resolve("patch-banner.jpg"));
        ImageIO.write(downscale(icon(), ICON_SIZE, ICON_SIZE, true), "png",
                out.resolve("patch-icon.png").toFile());
        System.out.println("Wrote patch-banner.jpg and patch-icon.png to " + out);
    }

    // ---------------------------------------------------------------- banner

    private static BufferedImage banner() {
        int s = BANNER_SCALE;
        int w = BANNER_WIDTH * s;
        int h = BANNER_HEIGHT * s;
        BufferedImage image = new BufferedImage(w, h, BufferedImage.TYPE_INT_ARGB_PRE);
        Graphics2D g = smooth(image);
        g.scale(s, s);
        Random random = new Random(0x51F3L);
        sky(g);
        nebula(g);
        stars(g, random);
        moon(g, 962, 34, 21);
        skyline(g, random, 0.0, 40, 92, new Color(0x4B3290), new Color(0x6A4FB8), 0.6, false);
        haze(g, 78, new Color(0x7A47B8), 70);
        skyline(g, random, 0.35, 26, 66, new Color(0x2B1C5C), new Color(0x4A3590), 0.95, true);
        haze(g, 112, new Color(0x5A2F92), 50);
        skyline(g, random, 0.7, 10, 34, new Color(0x160F33), new Color(0x30225E), 1.0, true);
        ground(g);
        tree(g, random, 44, false);
        tree(g, random, 1056, true);
        petals(g, random);
        g.dispose();
        title(image, s);
        return image;
    }

    private static void sky(Graphics2D g) {
        g.setPaint(new LinearGradientPaint(0, 0, 0, BANNER_HEIGHT,
                new float[] {0f, 0.38f, 0.72f, 1f},
                new Color[] {new Color(0x0C0823), new Color(0x221448), new Color(0x3E2176),
                    new Color(0x6A3A9E)}));
        g.fillRect(0, 0, BANNER_WIDTH, BANNER_HEIGHT);
    }

    private static void nebula(Graphics2D g) {
        glow(g, 260, 34, 260, new Color(138, 79, 255, 58));
        glow(g, 640, 20, 230, new Color(61, 226, 248, 26));
        glow(g, 520, 120, 330, new Color(192, 90, 224, 50));
        glow(g, 880, 70, 220, new Color(120, 70, 230, 44));
    }

    private static void stars(Graphics2D g, Random random) {
        Color[] tints = {Color.WHITE, new Color(0xE6DAFF), new Color(0xCFF8FF)};
        for (int i = 0; i < 320; i++) {
            double x = random.nextDouble() * BANNER_WIDTH;
            double y = Math.pow(random.nextDouble(), 1.5) * BANNER_HEIGHT * 0.78;
            double size = 0.45 + Math.pow(random.nextDouble(), 3) * 1.5;
            int alpha = (int) (90 + random.nextDouble() * 165 * (1 - y / BANNER_HEIGHT));
            Color tint = tints[random.nextInt(tints.length)];
            g.setColor(withAlpha(tint, alpha));
            g.fill(new Ellipse2D.Double(x - size / 2, y - size / 2, size, size));
        }
        double[][] bright = {{118, 22}, {204, 58}, {352, 14}, {468, 46}, {596, 11}, {702, 52},
            {788, 24}, {905, 15}, {946, 58}, {1072, 92}, {160, 100}, {420, 92}};
        for (double[] star : bright) {
            sparkle(g, star[0], star[1], 3.2 + random.nextDouble() * 2.2,
                    random.nextBoolean() ? Color.WHITE : new Color(0xD8FBFF));
        }
    }

    private static void moon(Graphics2D g, double cx, double cy, double r) {
        glow(g, cx, cy, r * 3.6, new Color(230, 210, 255, 70));
        glow(g, cx, cy, r * 1.9, new Color(245, 235, 255, 60));
        Area crescent = new Area(new Ellipse2D.Double(cx - r, cy - r, 2 * r, 2 * r));
        double cut = r * 0.92;
        crescent.subtract(new Area(new Ellipse2D.Double(
                cx - r * 0.52 - cut, cy - r * 0.34 - cut, 2 * cut, 2 * cut)));
        g.setPaint(new GradientPaint((float) (cx - r), (float) (cy - r), new Color(0xFFFBFF),
                (float) (cx + r), (float) (cy + r), new Color(0xD7C6FF)));
        g.fill(crescent);
        Shape clip = g.getClip();
        g.clip(crescent);
        g.setColor(new Color(150, 120, 210, 60));
        g.fill(new Ellipse2D.Double(cx + r * 0.45, cy + r * 0.05, r * 0.28, r * 0.28));
        g.fill(new Ellipse2D.Double(cx + r * 0.25, cy + r * 0.5, r * 0.2, r * 0.2));
        g.fill(new Ellipse2D.Double(cx + r * 0.62, cy - r * 0.4, r * 0.16, r * 0.16));
        g.setClip(clip);
    }

    /**
     * One row of voxel buildings standing on the bottom edge: stepped tops, a lit top face and a
     * shaded side for depth, and windows in the nearer rows.
     */
    private static void skyline(Graphics2D g, Random random, double phase, int low, int high,
            Color front, Color top, double alpha, boolean windows) {
        int voxel = windows ? 6 : 5;
        double x = -20 - phase * 40;
        while (x < BANNER_WIDTH + 20) {
            int width = voxel * (4 + random.nextInt(7));
            int height = low + random.nextInt(high - low + 1);
            height -= height % voxel;
            // Leave the middle of the nearest row low, under the title.
            if (windows && phase > 0.5 && x > 250 && x < 850) {
                height = Math.min(height, 18);
            }
            double baseY = BANNER_HEIGHT - height;
            int depth = voxel + voxel / 2;
            Composite layer = new Composite(g, alpha);
            // side face
            g.setColor(front.darker());
            Path2D side = new Path2D.Double();
            side.moveTo(x + width, baseY);
            side.lineTo(x + width + depth, baseY - depth * 0.6);
            side.lineTo(x + width + depth, BANNER_HEIGHT);
            side.lineTo(x + width, BANNER_HEIGHT);
            side.closePath();
            g.fill(side);
            // top face
            g.setColor(top);
            Path2D roof = new Path2D.Double();
            roof.moveTo(x, baseY);
            roof.lineTo(x + depth, baseY - depth * 0.6);
            roof.lineTo(x + width + depth, baseY - depth * 0.6);
            roof.lineTo(x + width, baseY);
            roof.closePath();
            g.fill(roof);
            // front face with a soft vertical fade
            g.setPaint(new GradientPaint(0, (float) baseY, front.brighter(),
                    0, BANNER_HEIGHT, front));
            g.fill(new Rectangle2D.Double(x, baseY, width, height));
            // a stepped crown of voxels on some towers
            if (random.nextInt(3) == 0 && width >= voxel * 6) {
                int steps = 1 + random.nextInt(2);
                double crownX = x;
                double crownW = width;
                double crownY = baseY;
                for (int i = 0; i < steps; i++) {
                    crownX += voxel;
                    crownW -= 2 * voxel;
                    crownY -= voxel;
                    g.setColor(top);
                    g.fill(new Rectangle2D.Double(crownX, crownY - 1, crownW, 2));
                    g.setColor(front.brighter());
                    g.fill(new Rectangle2D.Double(crownX, crownY + 1, crownW, voxel - 1));
                }
                if (random.nextBoolean()) {
                    double mast = crownX + crownW / 2;
                    g.setColor(front.brighter());
                    g.fill(new Rectangle2D.Double(mast - 0.6, crownY - 9, 1.2, 9));
                    g.setColor(new Color(255, 120, 200, 220));
                    g.fill(new Ellipse2D.Double(mast - 1.3, crownY - 11, 2.6, 2.6));
                    glow(g, mast, crownY - 10, 6, new Color(255, 120, 200, 90));
                }
            }
            // edge light along the roof line
            g.setColor(withAlpha(top.brighter(), 120));
            g.fill(new Rectangle2D.Double(x, baseY - 0.5, width, 1));
            if (windows) {
                windows(g, random, x, baseY, width, height, voxel);
            }
            layer.restore();
            x += width + depth + random.nextInt(3) * voxel;
        }
    }

    private static void windows(Graphics2D g, Random random, double x, double y, int width,
            int height, int voxel) {
        Color[] lights = {new Color(0xFFD98A), new Color(0x8EF3FF), new Color(0xFFA6E0),
            new Color(0xC9B3FF)};
        for (double wy = y + voxel * 0.6; wy < BANNER_HEIGHT - voxel; wy += voxel) {
            for (double wx = x + voxel * 0.5; wx < x + width - voxel * 0.5; wx += voxel) {
                if (random.nextDouble() < 0.23) {
                    Color light = lights[random.nextInt(lights.length)];
                    glow(g, wx + 1.6, wy + 1.6, 5, withAlpha(light, 50));
                    g.setColor(withAlpha(light, 150 + random.nextInt(100)));
                    g.fill(new Rectangle2D.Double(wx, wy, 3.2, 3.2));
                }
            }
        }
    }

    private static void haze(Graphics2D g, int y, Color color, int alpha) {
        g.setPaint(new GradientPaint(0, y - 30, withAlpha(color, 0), 0, y + 20,
                withAlpha(color, alpha)));
        g.fillRect(0, y - 30, BANNER_WIDTH, BANNER_HEIGHT - y + 30);
    }

    private static void ground(Graphics2D g) {
        g.setPaint(new GradientPaint(0, BANNER_HEIGHT - 10, new Color(0x1A1036),
                0, BANNER_HEIGHT, new Color(0x0B0718)));
        g.fillRect(0, BANNER_HEIGHT - 10, BANNER_WIDTH, 10);
        g.setColor(new Color(164, 134, 255, 70));
        g.fillRect(0, BANNER_HEIGHT - 10, BANNER_WIDTH, 1);
    }

    /** A blossoming tree of voxels at the edge; the mirrored one leans the other way. */
    private static void tree(Graphics2D g, Random random, double x, boolean mirrored) {
        double lean = mirrored ? -1 : 1;
        glow(g, x + lean * 10, 52, 120, new Color(214, 120, 240, 60));
        // trunk and branches: stacked dark voxels
        Color bark = new Color(0x2C1634);
        Color barkLit = new Color(0x4A2A55);
        double tx = x;
        for (double y = BANNER_HEIGHT - 4; y > 58; y -= 6) {
            voxelCube(g, tx - 6, y - 6, 12, bark, barkLit);
            tx += lean * (y < 100 ? 1.6 : 0.4);
        }
        double[][] branches = {{-1, 78, 26, -14}, {1, 90, 30, -10}, {-1, 66, 18, -18},
            {1, 70, 22, -20}};
        for (double[] branch : branches) {
            double bx = x + lean * 4;
            double by = branch[1];
            for (int i = 0; i < 5; i++) {
                voxelCube(g, bx - 4, by - 4, 8, bark, barkLit);
                bx += branch[0] * branch[2] / 5;
                by += branch[3] / 5;
            }
        }
        // canopy: clusters of blossom voxels, darker inside, brighter at the rim
        Color[] blossoms = {new Color(0x45206F), new Color(0x5E2C96), new Color(0x7A3DB8),
            new Color(0x9950D4), new Color(0xB86AE8), new Color(0xD48BF4), new Color(0xEDB4FD)};
        double[][] clusters = {{0, 42, 40}, {-30, 58, 30}, {30, 56, 30}, {-6, 20, 30},
            {22, 26, 26}, {-34, 30, 22}, {10, 70, 24}};
        for (int pass = 0; pass < 3; pass++) {
            for (double[] cluster : clusters) {
                double cx = x + lean * cluster[0];
                double cy = cluster[1];
                double r = cluster[2];
                int count = (int) (r * 1.6);
                for (int i = 0; i < count; i++) {
                    double angle = random.nextDouble() * Math.PI * 2;
                    double distance = Math.sqrt(random.nextDouble()) * r;
                    double px = cx + Math.cos(angle) * distance;
                    double py = cy + Math.sin(angle) * distance * 0.8;
                    // lit from above: brighter towards the top, later passes on top
                    double height = (py - 6) / 80.0;
                    double light = 3.6 - height * 3.2 + pass * 0.9 + random.nextDouble() * 1.6
                            - (1 - distance / r) * 0.6;
                    int shade = Math.max(0, Math.min(blossoms.length - 1, (int) light));
                    double size = 5 + random.nextInt(3) * 1.5;
                    Color color = blossoms[shade];
                    voxelCube(g, px - size / 2, py - size / 2, size, color,
                            blossoms[Math.min(blossoms.length - 1, shade + 1)]);
                }
            }
        }
        // a few bright blossoms that catch the moonlight
        for (int i = 0; i < 26; i++) {
            double px = x + lean * (random.nextDouble() * 110 - 55);
            double py = 8 + random.nextDouble() * 80;
            g.setColor(new Color(255, 220, 255, 200));
            g.fill(new Rectangle2D.Double(px, py, 2, 2));
        }
    }

    /** A small cube seen from the front and above: face, lighter top edge, darker bottom edge. */
    private static void voxelCube(Graphics2D g, double x, double y, double size, Color face,
            Color lit) {
        g.setColor(face);
        g.fill(new Rectangle2D.Double(x, y, size, size));
        g.setColor(lit);
        g.fill(new Rectangle2D.Double(x, y, size, size * 0.28));
        g.setColor(withAlpha(Color.BLACK, 70));
        g.fill(new Rectangle2D.Double(x, y + size * 0.8, size, size * 0.2));
        g.fill(new Rectangle2D.Double(x + size * 0.82, y + size * 0.28, size * 0.18, size * 0.52));
    }

    private static void petals(Graphics2D g, Random random) {
        Color[] colors = {new Color(0xF2B8FF), new Color(0xD58CF2), new Color(0xFFD6FA)};
        for (int i = 0; i < 46; i++) {
            boolean left = i % 2 == 0;
            double spread = Math.pow(random.nextDouble(), 1.8) * 230;
            double x = left ? 100 + spread : BANNER_WIDTH - 100 - spread;
            double y = 30 + random.nextDouble() * 110;
            double size = 1.6 + random.nextDouble() * 1.8;
            AffineTransform saved = g.getTransform();
            g.translate(x, y);
            g.rotate(random.nextDouble() * Math.PI);
            g.setColor(withAlpha(colors[random.nextInt(colors.length)],
                    (int) (230 - spread * 0.7)));
            g.fill(new Rectangle2D.Double(-size / 2, -size / 2, size, size));
            g.setTransform(saved);
        }
    }

    /** The pack's name in large rounded letters, with glow, shadow and a rounded outline. */
    private static void title(BufferedImage image, int scale) {
        String first = "Quorlin Fernshade ";
        String last = "Echoes";
        Font font = titleFont().deriveFont(Font.BOLD, 54f * scale);
        FontRenderContext context = new FontRenderContext(null, true, true);
        GlyphVector firstGlyphs = font.createGlyphVector(context, first);
        GlyphVector lastGlyphs = font.createGlyphVector(context, last);
        double firstWidth = firstGlyphs.getLogicalBounds().getWidth();
        double total = firstWidth + lastGlyphs.getLogicalBounds().getWidth();
        double left = (image.getWidth() - total) / 2;
        Rectangle2D capitals = firstGlyphs.getVisualBounds();
        double baseline = image.getHeight() / 2.0 - capitals.getCenterY() - 2 * scale;
        Shape firstShape = AffineTransform.getTranslateInstance(left, baseline)
                .createTransformedShape(firstGlyphs.getOutline());
        Shape lastShape = AffineTransform.getTranslateInstance(left + firstWidth, baseline)
                .createTransformedShape(lastGlyphs.getOutline());
        Area all = new Area(firstShape);
        all.add(new Area(lastShape));
        float round = 3.2f * scale;
        BasicStroke rounding = new BasicStroke(round, BasicStroke.CAP_ROUND,
                BasicStroke.JOIN_ROUND);
        Area firstRound = new Area(firstShape);
        firstRound.add(new Area(rounding.createStrokedShape(firstShape)));
        Area lastRound = new Area(lastShape);
        lastRound.add(new Area(rounding.createStrokedShape(lastShape)));
        Area letters = new Area(firstRound);
        letters.add(lastRound);

        Graphics2D g = smooth(image);
        // a dark veil behind the words keeps them readable over the city
        Rectangle2D bounds = letters.getBounds2D();
        g.setPaint(new RadialGradientPaint(
                new Point2D.Double(bounds.getCenterX(), bounds.getCenterY()),
                (float) (bounds.getWidth() * 0.62), new float[] {0f, 0.55f, 1f},
                new Color[] {new Color(10, 6, 30, 120), new Color(10, 6, 30, 70),
                    new Color(10, 6, 30, 0)},
                MultipleGradientPaint.CycleMethod.NO_CYCLE));
        AffineTransform squash = new AffineTransform();
        squash.translate(0, bounds.getCenterY());
        squash.scale(1, 0.3);
        squash.translate(0, -bounds.getCenterY());
        g.setTransform(squash);
        g.fillRect(0, 0, image.getWidth(), image.getHeight() * 2);
        g.setTransform(new AffineTransform());
        g.dispose();

        // outer glow: violet around the lilac words, cyan around the last
        BufferedImage glow = layer(image);
        Graphics2D gg = smooth(glow);
        BasicStroke wide = new BasicStroke(12f * scale, BasicStroke.CAP_ROUND,
                BasicStroke.JOIN_ROUND);
        gg.setColor(new Color(160, 110, 255, 190));
        gg.fill(wide.createStrokedShape(firstRound));
        gg.setColor(new Color(61, 226, 248, 170));
        gg.fill(wide.createStrokedShape(lastRound));
        gg.dispose();
        blur(glow, 9 * scale);
        draw(image, glow, 0.85f);

        // drop shadow
        BufferedImage shadow = layer(image);
        Graphics2D gs = smooth(shadow);
        gs.translate(2.5 * scale, 4 * scale);
        gs.setColor(new Color(8, 2, 24, 230));
        gs.fill(letters);
        gs.dispose();
        blur(shadow, 3 * scale);
        draw(image, shadow, 0.9f);

        Graphics2D gt = smooth(image);
        // a dark rim that keeps the rounded outline crisp
        BasicStroke rim = new BasicStroke(3.4f * scale, BasicStroke.CAP_ROUND,
                BasicStroke.JOIN_ROUND);
        gt.setColor(new Color(0x24104F));
        gt.fill(rim.createStrokedShape(letters));
        double top = bounds.getMinY();
        double bottom = bounds.getMaxY();
        gt.setPaint(new LinearGradientPaint((float) 0, (float) top, (float) 0, (float) bottom,
                new float[] {0f, 0.55f, 1f},
                new Color[] {new Color(0xFFFBFF), LILAC, new Color(0xC2A6FF)}));
        gt.fill(firstRound);
        gt.setPaint(new LinearGradientPaint((float) 0, (float) top, (float) 0, (float) bottom,
                new float[] {0f, 0.5f, 1f},
                new Color[] {new Color(0xE4FDFF), CYAN, new Color(0x1AA9D8)}));
        gt.fill(lastRound);
        // glossy light on the upper half of every letter
        Shape clip = gt.getClip();
        gt.clip(letters);
        gt.setPaint(new GradientPaint(0, (float) top, new Color(255, 255, 255, 110),
                0, (float) (top + (bottom - top) * 0.5), new Color(255, 255, 255, 0)));
        gt.fill(bounds);
        gt.setClip(clip);
        gt.dispose();
    }

    private static Font titleFont() {
        List<String> families = Arrays.asList(GraphicsEnvironment.getLocalGraphicsEnvironment()
                .getAvailableFontFamilyNames());
        for (String family : List.of("Nunito", "Varela Round", "Comfortaa", "DejaVu Sans",
                "Liberation Sans")) {
            if (families.contains(family)) {
                return new Font(family, Font.BOLD, 10);
            }
        }
        return new Font(Font.SANS_SERIF, Font.BOLD, 10);
    }

    // ---------------------------------------------------------------- icon

    private static BufferedImage icon() {
        int s = ICON_SCALE;
        int size = ICON_SIZE * s;
        BufferedImage image = new BufferedImage(size, size, BufferedImage.TYPE_INT_ARGB_PRE);

        // glow behind the cube, strongest above the top face
        BufferedImage halo = layer(image);
        Graphics2D gh = smooth(halo);
        gh.scale(s, s);
        gh.setColor(new Color(61, 226, 248, 230));
        gh.fill(polygon(32, 3, 59, 17.5, 32, 31, 5, 17.5));
        gh.setColor(new Color(150, 90, 255, 110));
        gh.fill(polygon(7, 18.5, 32, 31, 57, 18.5, 57, 46, 32, 59, 7, 46));
        gh.dispose();
        blur(halo, 4 * s);
        draw(image, halo, 0.95f);

        Graphics2D g = smooth(image);
        g.scale(s, s);
        double[] top = {32, 5, 57, 17.5, 32, 30, 7, 17.5};
        double[] left = {7, 17.5, 32, 30, 32, 59, 7, 46.5};
        double[] right = {32, 30, 57, 17.5, 57, 46.5, 32, 59};

        // crystal sides: gradients, then facets of lighter and darker glass
        g.setPaint(new GradientPaint(7, 18, new Color(0xB58CFF), 32, 58, new Color(0x5B2BC4)));
        g.fill(polygon(left));
        g.setPaint(new GradientPaint(57, 18, new Color(0x7C47E6), 32, 58, new Color(0x2E1275)));
        g.fill(polygon(right));
        facet(g, new Color(255, 255, 255, 60), 7, 17.5, 20, 24, 12, 40);
        facet(g, new Color(255, 255, 255, 34), 20, 24, 32, 30, 26, 46);
        facet(g, new Color(40, 0, 110, 70), 12, 40, 26, 46, 7, 46.5);
        facet(g, new Color(200, 160, 255, 55), 32, 30, 44, 24, 38, 44);
        facet(g, new Color(20, 0, 70, 90), 44, 24, 57, 17.5, 57, 40);
        facet(g, new Color(180, 140, 255, 40), 38, 44, 57, 46.5, 32, 59);
        // voxel seams: a 3 x 3 grid on each side
        g.setStroke(new BasicStroke(0.6f));
        g.setColor(new Color(30, 10, 80, 110));
        for (int i = 1; i < 3; i++) {
            double t = i / 3.0;
            g.draw(line(lerp(left, 0, 2, t), lerp(left, 6, 4, t)));
            g.draw(line(lerp(left, 0, 6, t), lerp(left, 2, 4, t)));
            g.draw(line(lerp(right, 0, 6, t), lerp(right, 2, 4, t)));
            g.draw(line(lerp(right, 0, 2, t), lerp(right, 6, 4, t)));
        }

        // glowing top face
        g.setPaint(new RadialGradientPaint(new Point2D.Double(30, 16), 24,
                new float[] {0f, 0.45f, 1f},
                new Color[] {new Color(0xF2FFFF), new Color(0x7DF0FF), new Color(0x19B3D6)},
                MultipleGradientPaint.CycleMethod.NO_CYCLE));
        g.fill(polygon(top));
        g.setColor(new Color(255, 255, 255, 70));
        for (int i = 1; i < 3; i++) {
            double t = i / 3.0;
            g.draw(line(lerp(top, 6, 0, t), lerp(top, 4, 2, t)));
            g.draw(line(lerp(top, 0, 2, t), lerp(top, 6, 4, t)));
        }

        // edges: bright where the light hits, a dark silhouette around all
        g.setStroke(new BasicStroke(1.1f, BasicStroke.CAP_ROUND, BasicStroke.JOIN_ROUND));
        g.setColor(new Color(230, 255, 255, 230));
        g.draw(line(new double[] {7, 17.5}, new double[] {32, 30}));
        g.draw(line(new double[] {32, 30}, new double[] {57, 17.5}));
        g.setColor(new Color(220, 200, 255, 170));
        g.draw(line(new double[] {32, 30}, new double[] {32, 59}));
        g.setColor(new Color(0x1A0A45));
        g.setStroke(new BasicStroke(1.3f, BasicStroke.CAP_ROUND, BasicStroke.JOIN_ROUND));
        g.draw(polygon(32, 5, 57, 17.5, 57, 46.5, 32, 59, 7, 46.5, 7, 17.5));

        sparkle(g, 54, 7, 5.5, Color.WHITE);
        sparkle(g, 9, 8, 4, new Color(0xCFF8FF));
        sparkle(g, 58.5, 38, 3.2, new Color(0xE9DEFF));
        sparkle(g, 13, 56, 2.6, new Color(0xCFF8FF));
        g.dispose();
        return image;
    }

    private static void facet(Graphics2D g, Color color, double... points) {
        g.setColor(color);
        g.fill(polygon(points));
    }

    private static double[] lerp(double[] quad, int from, int to, double t) {
        return new double[] {quad[from] + (quad[to] - quad[from]) * t,
            quad[from + 1] + (quad[to + 1] - quad[from + 1]) * t};
    }

    private static Shape line(double[] a, double[] b) {
        return new java.awt.geom.Line2D.Double(a[0], a[1], b[0], b[1]);
    }

    private static Path2D polygon(double... points) {
        Path2D path = new Path2D.Double();
        path.moveTo(points[0], points[1]);
        for (int i = 2; i < points.length; i += 2) {
            path.lineTo(points[i], points[i + 1]);
        }
        path.closePath();
        return path;
    }

    // ---------------------------------------------------------------- shared

    /** A four-pointed star with a soft halo. */
    private static void sparkle(Graphics2D g, double x, double y, double r, Color color) {
        glow(g, x, y, r * 2.2, withAlpha(color, 80));
        Path2D star = new Path2D.Double();
        double k = r * 0.18;
        star.moveTo(x, y - r);
        star.quadTo(x + k, y - k, x + r, y);
        star.quadTo(x + k, y + k, x, y + r);
        star.quadTo(x - k, y + k, x - r, y);
        star.quadTo(x - k, y - k, x, y - r);
        star.closePath();
        g.setColor(color);
        g.fill(star);
    }

    private static void glow(Graphics2D g, double x, double y, double r, Color color) {
        g.setPaint(new RadialGradientPaint(new Point2D.Double(x, y), (float) r,
                new float[] {0f, 1f}, new Color[] {color, withAlpha(color, 0)}));
        g.fill(new Ellipse2D.Double(x - r, y - r, 2 * r, 2 * r));
    }

    private static Color withAlpha(Color color, int alpha) {
        return new Color(color.getRed(), color.getGreen(), color.getBlue(),
                Math.max(0, Math.min(255, alpha)));
    }

    private static Graphics2D smooth(BufferedImage image) {
        Graphics2D g = image.createGraphics();
        g.setRenderingHint(RenderingHints.KEY_ANTIALIASING, RenderingHints.VALUE_ANTIALIAS_ON);
        g.setRenderingHint(RenderingHints.KEY_RENDERING, RenderingHints.VALUE_RENDER_QUALITY);
        g.setRenderingHint(RenderingHints.KEY_STROKE_CONTROL, RenderingHints.VALUE_STROKE_PURE);
        g.setRenderingHint(RenderingHints.KEY_COLOR_RENDERING,
                RenderingHints.VALUE_COLOR_RENDER_QUALITY);
        g.setRenderingHint(RenderingHints.KEY_INTERPOLATION,
                RenderingHints.VALUE_INTERPOLATION_BICUBIC);
        return g;
    }

    private static BufferedImage layer(BufferedImage like) {
        return new BufferedImage(like.getWidth(), like.getHeight(),
                BufferedImage.TYPE_INT_ARGB_PRE);
    }

    private static void draw(BufferedImage target, BufferedImage layer, float alpha) {
        Graphics2D g = target.createGraphics();
        g.setComposite(AlphaComposite.getInstance(AlphaComposite.SRC_OVER, alpha));
        g.drawImage(layer, 0, 0, null);
        g.dispose();
    }

    /** Three box-blur passes each way: close to a Gaussian, on premultiplied pixels. */
    private static void blur(BufferedImage image, int radius) {
        int w = image.getWidth();
        int h = image.getHeight();
        int[] pixels = image.getRGB(0, 0, w, h, null, 0, w);
        // getRGB un-premultiplies; blur in premultiplied space to avoid dark fringes
        int[][] channels = new int[4][w * h];
        for (int i = 0; i < pixels.length; i++) {
            int a = pixels[i] >>> 24;
            channels[0][i] = a;
            channels[1][i] = ((pixels[i] >> 16) & 255) * a / 255;
            channels[2][i] = ((pixels[i] >> 8) & 255) * a / 255;
            channels[3][i] = (pixels[i] & 255) * a / 255;
        }
        for (int[] channel : channels) {
            for (int pass = 0; pass < 3; pass++) {
                boxBlur(channel, w, h, radius, true);
                boxBlur(channel, w, h, radius, false);
            }
        }
        for (int i = 0; i < pixels.length; i++) {
            int a = channels[0][i];
            if (a == 0) {
                pixels[i] = 0;
                continue;
            }
            int r = Math.min(255, channels[1][i] * 255 / a);
            int gr = Math.min(255, channels[2][i] * 255 / a);
            int b = Math.min(255, channels[3][i] * 255 / a);
            pixels[i] = a << 24 | r << 16 | gr << 8 | b;
        }
        image.setRGB(0, 0, w, h, pixels, 0, w);
    }

    private static void boxBlur(int[] data, int w, int h, int radius, boolean horizontal) {
        int lines = horizontal ? h : w;
        int length = horizontal ? w : h;
        int[] line = new int[length];
        int window = 2 * radius + 1;
        for (int l = 0; l < lines; l++) {
            for (int i = 0; i < length; i++) {
                line[i] = data[horizontal ? l * w + i : i * w + l];
            }
            long sum = 0;
            for (int i = -radius; i <= radius; i++) {
                sum += line[Math.max(0, Math.min(length - 1, i))];
            }
            for (int i = 0; i < length; i++) {
                data[horizontal ? l * w + i : i * w + l] = (int) (sum / window);
                int add = line[Math.min(length - 1, i + radius + 1)];
                int drop = line[Math.max(0, i - radius)];
                sum += add - drop;
            }
        }
    }

    /** Halves the image step by step with bicubic filtering: smooth, without shimmering. */
    private static BufferedImage downscale(BufferedImage image, int width, int height,
            boolean alpha) {
        BufferedImage current = image;
        while (current.getWidth() > width * 2 || current.getHeight() > height * 2) {
            current = resize(current, current.getWidth() / 2, current.getHeight() / 2, true);
        }
        BufferedImage finished = resize(current, width, height, alpha);
        return finished;
    }

    private static BufferedImage resize(BufferedImage image, int width, int height,
            boolean alpha) {
        BufferedImage result = new BufferedImage(width, height,
                alpha ? BufferedImage.TYPE_INT_ARGB : BufferedImage.TYPE_INT_RGB);
        Graphics2D g = smooth(result);
        g.drawImage(image, 0, 0, width, height, null);
        g.dispose();
        return result;
    }

    private static void writeJpeg(BufferedImage image, Path file) throws IOException {
        ImageWriter writer = ImageIO.getImageWritersByFormatName("jpeg").next();
        ImageWriteParam param = writer.getDefaultWriteParam();
        param.setCompressionMode(ImageWriteParam.MODE_EXPLICIT);
        param.setCompressionQuality(0.93f);
        Files.deleteIfExists(file);
        try (ImageOutputStream out = ImageIO.createImageOutputStream(file.toFile())) {
            writer.setOutput(out);
            writer.write(null, new IIOImage(image, null, null), param);
        } finally {
            writer.dispose();
        }
    }

    /** Draws a group of shapes at one opacity. */
    private static final class Composite {
        private final Graphics2D g;
        private final java.awt.Composite saved;

        Composite(Graphics2D g, double alpha) {
            this.g = g;
            this.saved = g.getComposite();
            g.setComposite(AlphaComposite.getInstance(AlphaComposite.SRC_OVER, (float) alpha));
        }

        void restore() {
            g.setComposite(saved);
        }
    }
}
