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

    /**
     * How far the files are, in whole percent: rounded half up, but 100 only once the last file
     * is done; 0 while the count is not known, and for no files at all 100 only once the
     * installation opens.
     */
    int percent() {
        if (total == 0) {
            return installing ? 100 : 0;
        }
        if (total < 0) {
            return 0;
        }
        if (completed == total) {
            return 100;
        }
        return (int) Math.min(99, ((long) completed * 100 + total / 2) / total);
    }
}
