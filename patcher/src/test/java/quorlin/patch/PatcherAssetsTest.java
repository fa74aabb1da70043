package quorlin.patch;

import static org.junit.jupiter.api.Assertions.assertEquals;

import java.awt.image.BufferedImage;
import org.junit.jupiter.api.Test;
import org.junit.jupiter.params.ParameterizedTest;
import org.junit.jupiter.params.provider.ValueSource;

/** The window's images, read from the built archive's root. */
class PatcherAssetsTest {

    @Test
    void bannerIsTheWideJpegAndIconHasTransparentCorners() {
        BufferedImage banner = PatcherWindow.asset("patch-banner.jpg");
        BufferedImage icon = PatcherWindow.asset("patch-icon.png");

        assertEquals(1100, banner.getWidth());
        assertEquals(154, banner.getHeight());
        assertEquals(64, icon.getWidth());
        assertEquals(64, icon.getHeight());
        assertEquals(0, icon.getRGB(0, 63) >>> 24, "a see-through corner");
        assertEquals(255, icon.getRGB(32, 32) >>> 24, "an opaque cube");
        assertEquals(banner.getWidth(), PatcherWindow.BANNER.getWidth());
        assertEquals(icon.getWidth(), PatcherWindow.ICON.getWidth());
    }

    @ParameterizedTest
    @ValueSource(strings = {"no such banner.jpg", "quorlin/patch/QuorlinPatch.class", ""})
    void missingOrUnreadableImageGivesOneTransparentPixel(String name) {
        BufferedImage image = PatcherWindow.asset(name);

        assertEquals(1, image.getWidth());
        assertEquals(1, image.getHeight());
        assertEquals(0, image.getRGB(0, 0) >>> 24);
    }
}
