package quorlin.patch;

import static org.junit.jupiter.api.Assertions.assertEquals;
import static org.junit.jupiter.api.Assertions.assertThrows;

import java.io.IOException;
import java.nio.file.DirectoryNotEmptyException;
import java.nio.file.Files;
import java.nio.file.Path;
import java.nio.file.attribute.BasicFileAttributes;
import java.nio.file.attribute.FileTime;
import java.util.List;
import java.util.SortedMap;
import java.util.TreeMap;
import org.junit.jupiter.api.BeforeEach;
import org.junit.jupiter.api.Test;
import org.junit.jupiter.api.io.TempDir;
import org.junit.jupiter.params.ParameterizedTest;
import org.junit.jupiter.params.provider.CsvSource;

/**
 * The updater folder on its own, on real folders, files and links: what the sweep after an
 * update removes and what it must keep, and which entries it enters at all.
 */
class UpdaterFolderTest {
    @TempDir
    Path root;
    Path updater;
    /** A folder of the player's that links in the updater folder lead to. */
    Path outside;

    @BeforeEach
    void updaterFolderAndAFolderOutside() throws IOException {
        Path profile = Files.createDirectories(root.resolve("profile"));
        updater = UpdaterFolder.open(profile);
        outside = Files.createDirectories(root.resolve("player's folder"));
        Files.writeString(outside.resolve("keep.txt"), "the player's notes");
        Files.writeString(outside.resolve("download-1.tmp"), "named like a download");
        Files.writeString(outside.resolve("previous-2.bak"), "named like a backup");
    }

    /**
     * Lays out entries in the updater folder: "a/" a folder, "a/b" a file (with missing parent
     * folders), "a->x" a link to x in the player's folder ("->" alone: to that folder).
     */
    void layOut(String entries) throws IOException {
        for (String entry : entries.split(" ")) {
            if (entry.contains("->")) {
                String[] link = entry.split("->", -1);
                Path at = updater.resolve(link[0]);
                Files.createDirectories(at.getParent());
                Files.createSymbolicLink(at, link[1].isEmpty() ? outside
                        : outside.resolve(link[1]));
            } else if (entry.endsWith("/")) {
                Files.createDirectories(updater.resolve(entry));
            } else {
                Path file = updater.resolve(entry);
                Files.createDirectories(file.getParent());
                Files.writeString(file, "content of " + entry);
            }
        }
    }

    /** The updater folder's entries, each as layOut writes it: folders end in "/". */
    SortedMap<String, String> entries() throws IOException {
        SortedMap<String, String> tree = new TreeMap<>();
        ProfileTree.snapshot(updater).forEach((name, kind) ->
                tree.put(kind.equals("folder") ? name + "/" : name, kind));
        return tree;
    }

    @ParameterizedTest(name = "{0}")
    @CsvSource(delimiter = '|', value = {
        "a killed run's downloads and backups, then its folder"
            + "| patch-1/download-2.tmp patch-1/previous-3.bak patch-4/download-5.tmp"
            + "|",
        "an installation folder the clean-up had emptied | patch-4/ |",
        "a half-written release record | .patch-9.tmp |",
        "lock and release record, beside a killed run's folder"
            + "| lock release patch-6/download-7.tmp"
            + "| lock release",
        "a restore index keeps the folder whole"
            + "| patch-5/previous-6.bak patch-5/restore-index.txt"
            + "| patch-5/ patch-5/previous-6.bak patch-5/restore-index.txt",
        "a file of someone else's keeps the folder, and only it"
            + "| patch-2/download-3.tmp patch-2/previous-4.bak patch-2/notes.txt"
            + "| patch-2/ patch-2/notes.txt",
        "names with no digits are not the patcher's"
            + "| patch-/download-.tmp patch-8/download-.tmp patch-8/previous-.bak .patch-.tmp"
            + "| patch-/ patch-/download-.tmp patch-8/ patch-8/download-.tmp"
            + " patch-8/previous-.bak .patch-.tmp",
        "names the patcher never gives to those entries"
            + "| notes.txt Patch-1/ patch-1.tmp patch-x1/ download-1.tmp previous-2.bak"
            + " .patch-3.bak patch-4/download-5.bak patch-4/previous-6.tmp patch-4/other-7.tmp"
            + " patch-4/download-8.tmp.old"
            + "| notes.txt Patch-1/ patch-1.tmp patch-x1/ download-1.tmp previous-2.bak"
            + " .patch-3.bak patch-4/ patch-4/download-5.bak patch-4/previous-6.tmp"
            + " patch-4/other-7.tmp patch-4/download-8.tmp.old",
        "a link with an installation folder's name, to a folder"
            + "| patch-7-> | patch-7",
        "links with a download's or a backup's name, to files"
            + "| patch-3/download-4.tmp->download-1.tmp patch-3/previous-5.bak->keep.txt"
            + "| patch-3/ patch-3/download-4.tmp patch-3/previous-5.bak",
        "a link with a release record's temporary name | .patch-6.tmp->keep.txt | .patch-6.tmp",
        "folders with a download's, a backup's or a release record's name"
            + "| patch-2/download-3.tmp/download-4.tmp patch-2/previous-5.bak/ .patch-6.tmp/"
            + "| patch-2/ patch-2/download-3.tmp/ patch-2/download-3.tmp/download-4.tmp"
            + " patch-2/previous-5.bak/ .patch-6.tmp/"})
    void theSweepRemovesOnlyWhatThePatcherNamesAndMakes(String what, String entries,
            String kept) throws IOException {
        layOut(entries);
        SortedMap<String, String> before = entries();
        SortedMap<String, String> player = ProfileTree.snapshot(outside);

        UpdaterFolder.sweep(updater);

        SortedMap<String, String> expected = new TreeMap<>(before);
        List<String> keptNames = kept == null ? List.of() : List.of(kept.split(" "));
        expected.keySet().retainAll(keptNames);
        assertEquals(expected, entries(), what);
        assertEquals(keptNames.size(), expected.size(), "the row names only entries it lays out");
        assertEquals(player, ProfileTree.snapshot(outside), what);
    }

    @Test
    void whatCannotBeRemovedIsLeftAndTheSweepGoesOn() throws IOException {
        // Every other installation folder holds a file of someone else's: its delete fails.
        StringBuilder layout = new StringBuilder();
        for (int i = 10; i < 30; i++) {
            layout.append(" patch-").append(i).append("/download-1.tmp");
            if (i % 2 == 0) {
                layout.append(" patch-").append(i).append("/notes.txt");
            }
        }
        layOut(layout.toString().strip());
        UpdaterFolder.sweep(updater);
        for (int i = 10; i < 30; i++) {
            List<String> left = i % 2 == 0 ? List.of("notes.txt") : null;
            Path folder = updater.resolve("patch-" + i);
            assertEquals(left, Files.exists(folder)
                    ? List.of(folder.toFile().list()) : null, folder.toString());
        }

        // An updater folder gone meanwhile is left to the next update as well.
        UpdaterFolder.sweep(root.resolve("no such folder"));
    }

    /** The clean-up after an installation removes its folder by the sweep's rules. */
    @Test
    void anInstallationIsRemovedAsTheSweepWouldRemoveIt() throws IOException {
        layOut("patch-1/download-2.tmp patch-1/previous-3.bak patch-4/previous-5.bak"
                + " patch-4/restore-index.txt patch-6/download-7.tmp patch-6/notes.txt patch-8->");
        SortedMap<String, String> player = ProfileTree.snapshot(outside);
        for (String name : List.of("patch-1", "patch-4", "patch-8")) {
            UpdaterFolder.removeInstallation(updater.resolve(name));
        }
        // Unlike the sweep, the clean-up hears why a folder stays: it attaches that to the
        // installation's own failure, if any.
        assertThrows(DirectoryNotEmptyException.class,
                () -> UpdaterFolder.removeInstallation(updater.resolve("patch-6")));
        assertEquals(List.of("patch-4/", "patch-4/previous-5.bak", "patch-4/restore-index.txt",
                "patch-6/", "patch-6/notes.txt", "patch-8"), List.copyOf(entries().keySet()));
        assertEquals(player, ProfileTree.snapshot(outside));
    }

    /** Attributes as the platform reports them for one entry, for the sweep's rule. */
    record Attributes(boolean isDirectory, boolean isOther, boolean isSymbolicLink)
            implements BasicFileAttributes {
        @Override
        public FileTime lastModifiedTime() {
            return FileTime.fromMillis(0);
        }

        @Override
        public FileTime lastAccessTime() {
            return FileTime.fromMillis(0);
        }

        @Override
        public FileTime creationTime() {
            return FileTime.fromMillis(0);
        }

        @Override
        public boolean isRegularFile() {
            return !isDirectory && !isOther && !isSymbolicLink;
        }

        @Override
        public long size() {
            return 0;
        }

        @Override
        public Object fileKey() {
            return null;
        }
    }

    /**
     * The sweep's rule on the values each platform reports. A real junction, or a volume
     * mounted in a folder, cannot be made here: Windows reports both as a folder that is also
     * "other" (a reparse point), and that is the row that stands for them.
     */
    @ParameterizedTest(name = "{0}")
    @CsvSource({
        "plain folder,                                   true,  false, false, 7, 7, true",
        "junction or mounted volume (Windows),           true,  true,  false,  ,  , false",
        "link to a folder,                               false, false, true,  7, 7, false",
        "folder of another device (a mount on Linux),    true,  false, false, 8, 7, false",
        "plain folder where no device is reported,       true,  false, false,  ,  , true",
        "file,                                           false, false, false, 7, 7, false"})
    void theSweepEntersOnlyPlainFoldersOfTheUpdatersOwnVolume(String kind, boolean directory,
            boolean other, boolean link, Long device, Long updaterDevice, boolean enters) {
        assertEquals(enters, UpdaterFolder.plainFolder(
                new Attributes(directory, other, link), device, updaterDevice), kind);
    }

    /**
     * The restore index names a kept backup only where it holds a file the profile had: a
     * placeholder for a file that did not exist, and a copy already put back, are not named.
     */
    @ParameterizedTest(name = "{0}")
    @CsvSource({
        "a copy of a file the profile had,              true,  true,  true",
        "a copy already put back,                       true,  false, false",
        "the placeholder of a new file,                 false, true,  false",
        "the placeholder of a new file, already gone,   false, false, false"})
    void theRestoreIndexNamesOnlyKeptCopiesOfFilesThatExisted(String what, boolean existed,
            boolean kept, boolean named) throws IOException {
        Path profile = root.resolve("profile");
        Path installation = Files.createDirectories(updater.resolve("patch-1"));
        Path copy = installation.resolve("previous-2.bak");
        if (kept) {
            Files.writeString(copy, existed ? "the player's old file" : "");
        }

        UpdaterFolder.writeIndex(profile, List.of(new Backup(profile.resolve("config")
                .resolve("a b.txt"), copy, existed)), installation);
        assertEquals(named ? "previous-2.bak\tconfig/a b.txt" + System.lineSeparator() : "",
                Files.readString(installation.resolve(UpdaterFolder.RESTORE_INDEX)), what);
    }
}
