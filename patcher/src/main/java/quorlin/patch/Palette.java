package quorlin.patch;

import java.awt.Color;

/** The colours of the player's window and its progress bar. */
final class Palette {
    static final Color SURFACE = new Color(0x161823);
    static final Color INPUT = new Color(0x1D2030);
    static final Color TRACK = new Color(0x303249);
    static final Color VIOLET = new Color(0xA486FF);
    static final Color CYAN = new Color(0x3DE2F8);
    static final Color TEXT = new Color(0xF2F3FB);
    static final Color FAILURE = new Color(0xFFB3BE);
    /** The face of Check for Updates, the primary action. */
    static final Color PRIMARY = new Color(0x574198);
    static final Color FRAME_LINE = new Color(0x6B42A6);
    static final Color SELECTION = new Color(0x5947A0);
    static final Color STATUS_LINE = new Color(0x596D9B);
    static final Color DISABLED_TEXT = new Color(0x8A8DA6);
    static final Color SELECTED_TEXT = Color.WHITE;
    /** The progress bar's fill runs from BAR_START to CYAN over the TRACK. */
    static final Color BAR_START = new Color(0x9658FF);
    static final Color BAR_OUTLINE = new Color(0x8278B2);

    private Palette() {
    }
}
