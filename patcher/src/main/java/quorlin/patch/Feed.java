package quorlin.patch;

import java.util.List;

/** A verified release: its number and its files in manifest order, the order of installation. */
record Feed(long sequence, List<FileEntry> entries) {
    Feed {
        entries = List.copyOf(entries);
    }
}
