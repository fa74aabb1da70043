package quorlin.patch;

import java.io.IOException;
import java.io.PrintStream;
import java.net.URI;
import java.nio.file.Files;
import java.nio.file.Path;
import java.util.ArrayList;
import java.util.HashMap;
import java.util.HashSet;
import java.util.LinkedHashMap;
import java.util.LinkedHashSet;
import java.util.List;
import java.util.Locale;
import java.util.Map;
import java.util.Set;

/**
 * What a new release is, told to the maker before the release line: what it adds, changes and
 * no longer lists against the release players have, its size, what a player downloads, what
 * there is to upload, and the warnings that hint at a mistake. It never stops a release.
 *
 * <p>What it compares against is taken before the publish changes anything: the release that
 * players have and the address in the player kit.
 */
final class ReleaseReport {
    /** A file this large is rarely meant to ship (a world backup, a cache). */
    static final long LARGE_FILE = 64L << 20;

    private final Feed base;
    private final boolean live;
    private final String kitAddress;
    private final boolean server;
    private final boolean listRebuilt;
    private String changedAfterList;

    private ReleaseReport(Feed base, boolean live, String kitAddress, boolean server,
            boolean listRebuilt) {
        this.base = base;
        this.live = live;
        this.kitAddress = kitAddress;
        this.server = server;
        this.listRebuilt = listRebuilt;
    }

    /**
     * Notes what the new release will be compared with: the release players have (null before
     * the first), whether that is the live release the watcher names or the one in web/, the
     * address in the kit's feed.properties, whether the list is a dedicated server's, and
     * whether the list was built again after the release in web/ was written.
     */
    static ReleaseReport before(Feed base, boolean live, Path kitFeed, boolean server,
            boolean listRebuilt) {
        return new ReleaseReport(base, live, kitAddress(kitFeed), server, listRebuilt);
    }

    /**
     * Notes what changed after patch-list.txt was written (a folder of the instance, or the
     * scope file), null for nothing, to warn that the release may miss it.
     */
    void changedAfterList(String name) {
        changedAfterList = name;
    }

    /** The address the last publish gave the kit; null when there is none to compare. */
    private static String kitAddress(Path kitFeed) {
        if (!Files.isRegularFile(kitFeed)) {
            return null;
        }
        try {
            // The text as the kit holds it, unchecked: any other text differs from the address.
            return PlayerKit.read(kitFeed).url();
        } catch (IOException unreadable) {
            // The publish rewrites the file anyway; a warning about it would only confuse.
            return null;
        }
    }

    /** Prints one line per item of the report on the new release, published at the address. */
    void print(Feed release, URI url, PrintStream out) {
        for (String line : lines(release, url)) {
            out.println(line);
        }
    }

    private List<String> lines(Feed release, URI url) {
        List<String> lines = new ArrayList<>();
        List<FileEntry> fresh = fresh(release);
        List<String> renames = new ArrayList<>();
        if (base != null) {
            renames = changes(lines, release);
        }
        lines.add("Release " + release.sequence() + " holds " + files(release.entries()) + ".");
        if (base != null) {
            lines.add((server ? "A server" : "A player") + " on release " + base.sequence()
                    + " downloads "
                    + (fresh.isEmpty() ? "nothing." : files(fresh) + "."));
        }
        lines.add(uploads(release));
        lines.add("Address in player-kit/feed.properties: " + url);
        warnings(lines, release, fresh, url);
        lines.addAll(renames);
        return lines;
    }

    /**
     * The entries a player on the release before lacks, all of them before the first release.
     * The player's update downloads each of them, one download per entry even where two entries
     * share a content.
     */
    private List<FileEntry> fresh(Feed release) {
        Map<String, String> had = new HashMap<>();
        if (base != null) {
            for (FileEntry entry : base.entries()) {
                had.put(entry.path(), entry.sha());
            }
        }
        List<FileEntry> fresh = new ArrayList<>();
        for (FileEntry entry : release.entries()) {
            if (!entry.sha().equals(had.get(entry.path()))) {
                fresh.add(entry);
            }
        }
        return fresh;
    }

    /**
     * The files added, changed and no longer listed, and the old mod names now retired; returns
     * the warnings for jars that may be one mod under a new name, which nothing retires.
     */
    private List<String> changes(List<String> lines, Feed release) {
        Map<String, FileEntry> before = new HashMap<>();
        // Retire names match without regard to case, as a player's Windows disk does.
        Map<String, String> listedBefore = new HashMap<>();
        for (FileEntry entry : base.entries()) {
            before.put(entry.path(), entry);
            listedBefore.put(Text.fold(entry.path()), entry.path());
        }
        Set<String> listedNow = new HashSet<>();
        for (FileEntry entry : release.entries()) {
            listedNow.add(Text.fold(entry.path()));
        }
        List<String> added = new ArrayList<>();
        List<String> changed = new ArrayList<>();
        // A mod under a new file name that retires its file of the release before.
        List<String> updated = new ArrayList<>();
        Set<String> replacedNames = new HashSet<>();
        Set<String> listed = new HashSet<>();
        // Retired the way a player's Windows disk finds them: without regard to case.
        Set<String> retired = new HashSet<>();
        for (FileEntry entry : release.entries()) {
            listed.add(entry.path());
            for (String path : entry.retire()) {
                retired.add(Text.fold(path));
            }
            FileEntry old = before.get(entry.path());
            String replaced = old == null ? replacedFile(entry, listedBefore, listedNow) : null;
            if (replaced != null) {
                String replacedName = PatchPaths.fileName(replaced);
                updated.add(replacedName + " -> " + PatchPaths.fileName(entry.path()));
                replacedNames.add(replacedName);
            } else if (old == null) {
                added.add(entry.path());
            } else if (!old.sha().equals(entry.sha())) {
                changed.add(entry.path());
            }
        }
        List<String> dropped = new ArrayList<>();
        for (FileEntry entry : base.entries()) {
            if (!listed.contains(entry.path()) && !retired.contains(Text.fold(entry.path()))) {
                dropped.add(entry.path());
            }
        }
        if (!added.isEmpty()) {
            lines.add("Added " + count(added.size(), "file") + ": " + Text.someNames(added) + ".");
        }
        if (!updated.isEmpty()) {
            lines.add("Updated " + count(updated.size(), "mod") + ": "
                    + Text.someNames(updated) + ".");
        }
        if (!changed.isEmpty()) {
            lines.add("Changed " + count(changed.size(), "file") + ": " + Text.someNames(changed)
                    + ".");
        }
        if (!dropped.isEmpty()) {
            lines.add(dropped.size() == 1
                    ? "1 file is no longer listed (players keep their copy): "
                            + Text.someNames(dropped) + "."
                    : dropped.size() + " files are no longer listed (players keep their copies): "
                            + Text.someNames(dropped) + ".");
        }
        List<String> retiring = newlyRetired(release);
        retiring.removeAll(replacedNames);
        if (!retiring.isEmpty()) {
            lines.add("Retires " + count(retiring.size(), "old mod name") + ": "
                    + Text.someNames(retiring) + ".");
        }
        // Retired files are not among the dropped ones, so only unretired jars are paired.
        return ModRenames.renameWarnings(dropped, added);
    }

    /**
     * The file of the release before that a new entry replaces: a file it retires which that
     * release listed and this one no longer does (a mod updated under a new file name); null
     * when there is none.
     */
    private static String replacedFile(FileEntry entry, Map<String, String> listedBefore,
            Set<String> listedNow) {
        for (String path : entry.retire()) {
            String folded = Text.fold(path);
            if (listedBefore.containsKey(folded) && !listedNow.contains(folded)) {
                return listedBefore.get(folded);
            }
        }
        return null;
    }

    /** The old mod names this release retires that the release before did not. */
    private List<String> newlyRetired(Feed release) {
        Set<String> already = new HashSet<>();
        for (FileEntry entry : base.entries()) {
            already.addAll(entry.retire());
        }
        Set<String> names = new LinkedHashSet<>();
        for (FileEntry entry : release.entries()) {
            for (String path : entry.retire()) {
                if (!already.contains(path)) {
                    names.add(PatchPaths.fileName(path));
                }
            }
        }
        return new ArrayList<>(names);
    }

    /**
     * The content objects of the release that the release before did not list, each once. It
     * is said as a comparison of the two lists, because it is not what the host lacks: an
     * upload that failed, or a release in web/ that never went up, leaves the host short of
     * more.
     */
    private String uploads(Feed release) {
        Set<String> listed = new HashSet<>();
        if (base != null) {
            for (FileEntry entry : base.entries()) {
                listed.add(entry.sha());
            }
        }
        Map<String, Long> fresh = new LinkedHashMap<>();
        for (FileEntry entry : release.entries()) {
            if (!listed.contains(entry.sha())) {
                fresh.put(entry.sha(), entry.bytes());
            }
        }
        long bytes = 0;
        for (long size : fresh.values()) {
            bytes += size;
        }
        String objects = fresh.isEmpty() ? "no content object"
                : count(fresh.size(), "content object") + " (" + size(bytes) + ")";
        if (base == null) {
            return "Release " + release.sequence() + " lists " + objects
                    + "; web/ held no release before it.";
        }
        return "Release " + release.sequence() + " lists " + objects + " that "
                + (live ? "the live release " + base.sequence()
                        : "release " + base.sequence() + " in web/")
                + " did not.";
    }

    private void warnings(List<String> lines, Feed release, List<FileEntry> fresh, URI url) {
        boolean newAddress = kitAddress != null && !kitAddress.equals(url.toString());
        // A release under a corrected address repeats the files on purpose.
        if (base != null && base.sameFiles(release) && !newAddress) {
            lines.add("Warning: release " + release.sequence() + " lists exactly the files of"
                    + " release " + base.sequence() + (listRebuilt
                            ? "; Build Patch List ran since and found no change."
                            : ", so Build Patch List may not have run."));
        }
        if (changedAfterList != null) {
            lines.add("Warning: " + changedAfterList + " changed after patch-list.txt was"
                    + " written, so this release may miss what changed; run Build Patch List,"
                    + " then publish again.");
        }
        // Only files new to players: a large file that already shipped was answered for.
        for (FileEntry entry : fresh) {
            if (entry.bytes() >= LARGE_FILE) {
                lines.add("Warning: " + entry.path() + " is " + size(entry.bytes())
                        + "; is it meant to ship? If not, leave it out with the line \"- "
                        + entry.path() + "\" in patch-scope.txt.");
            }
        }
        if (newAddress) {
            lines.add("Warning: the address differs from " + kitAddress + " in"
                    + " player-kit/feed.properties, so every player needs the new player kit.");
        }
    }

    /** "3 files (1.2 KiB)". */
    private static String files(List<FileEntry> entries) {
        long bytes = 0;
        for (FileEntry entry : entries) {
            bytes += entry.bytes();
        }
        return count(entries.size(), "file") + " (" + size(bytes) + ")";
    }

    /** "1 file", "2 files". */
    private static String count(long n, String noun) {
        return n + " " + noun + (n == 1 ? "" : "s");
    }

    /**
     * A size as people read it: bytes below 1 KiB, else KiB, MiB or GiB with one decimal, the
     * same under every locale.
     */
    static String size(long bytes) {
        if (bytes < 1024) {
            return count(bytes, "byte");
        }
        String[] units = {"KiB", "MiB", "GiB"};
        double value = bytes / 1024.0;
        int unit = 0;
        // 1023.96 KiB would print as "1024.0 KiB": such a value already reads as the next unit.
        while (value >= 1023.95 && unit < units.length - 1) {
            value /= 1024;
            unit++;
        }
        return String.format(Locale.ROOT, "%.1f %s", value, units[unit]);
    }
}
