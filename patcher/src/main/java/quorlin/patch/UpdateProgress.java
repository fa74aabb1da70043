package quorlin.patch;

/**
 * One progress event of an update: the line to show, files downloaded and verified so far, files
 * to download (-1 while not yet known), and whether it opens the installation.
 */
record UpdateProgress(String message, int completed, int total, boolean installing) {
    /** "1,234 / 20,000 files": the counts grouped the user's way, in Latin digits. */
    String counts() {
        return String.format(Text.latinDigits(), "%,d / %,d files", completed, total);
    }
}
