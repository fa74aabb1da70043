package quorlin.patch;

import java.util.HashSet;
import java.util.List;

/** A verified release: its number and its files in manifest order, the order of installation. */
record Feed(long sequence, List<FileEntry> entries) {
    Feed {
        entries = List.copyOf(entries);
    }

    /** Whether the other release lists the same files as this one, in any order. */
    boolean sameFiles(Feed other) {
        return entries.size() == other.entries.size()
                && new HashSet<>(entries).equals(new HashSet<>(other.entries));
    }
}
