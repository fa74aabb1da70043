package quorlin.patch;

import java.io.IOException;
import java.nio.charset.StandardCharsets;
import java.nio.file.DirectoryStream;
import java.nio.file.FileAlreadyExistsException;
import java.nio.file.Files;
import java.nio.file.LinkOption;
import java.nio.file.Path;
import java.nio.file.StandardOpenOption;
import java.nio.file.attribute.BasicFileAttributes;
import java.util.List;
import java.util.Objects;

/**
 * The profile's updater folder: the names of what the update keeps in it (the lock, the release
 * record, one installation folder per update that changes files, with its downloads, backups
 * and, after a failed restore, their index), the checks that keep all of it inside the profile,
 * and the sweep that removes what killed runs left.
 */
final class UpdaterFolder {
    /** The updater folder's name, directly inside the profile. */
    static final String UPDATER_FOLDER = ".quorlin-fernshade-patch";
    static final String LOCK = "lock";
    /** The release record: the installed release number in ASCII digits. */
    static final String RELEASE = "release";
    static final String BUSY = "This profile is already being updated.";
    /** Beside the backups of a failed restore: which profile file each backup copy was. */
    static final String RESTORE_INDEX = "restore-index.txt";
    /** How an installation's own folder in the updater folder is named: prefix, random digits. */
    static final String INSTALLATION_PREFIX = "patch-";
    /** How the files in it are named: prefix, random digits, suffix. */
    static final String DOWNLOAD_PREFIX = "download-";
    static final String DOWNLOAD_SUFFIX = ".tmp";
    static final String BACKUP_PREFIX = "previous-";
    static final String BACKUP_SUFFIX = ".bak";

    private UpdaterFolder() {
    }

    /** The updater folder of the (resolved) profile, made when missing; only a plain folder. */
    static Path open(Path profile) throws IOException {
        Path updater = profile.resolve(UPDATER_FOLDER);
        try {
            // Refuses a file or a link standing in its place, even a link to a folder.
            Files.createDirectories(updater);
        } catch (FileAlreadyExistsException e) {
            throw new FileAlreadyExistsException(updater.toString(), null,
                    "A file or link stands where the updater folder belongs");
        }
        // A junction or a mounted volume would take the lock, the record and the installation
        // folders, and the sweep after an update, to another place.
        if (!plainFolder(Files.readAttributes(updater, BasicFileAttributes.class,
                LinkOption.NOFOLLOW_LINKS), device(updater), device(profile))) {
            throw new IOException("Unsafe updater folder.");
        }
        return updater;
    }

    /** Takes the updater lock without waiting; a link in its place is refused. */
    static HeldLock lock(Path updater) throws IOException {
        Path lockFile = updater.resolve(LOCK);
        if (Files.isSymbolicLink(lockFile)) {
            throw new IOException("Unsafe updater lock.");
        }
        return HeldLock.take(lockFile, BUSY, StandardOpenOption.WRITE,
                StandardOpenOption.CREATE, LinkOption.NOFOLLOW_LINKS);
    }

    /** The release record's path: the file named "release" in the updater folder. */
    static Path releaseRecord(Path updater) {
        return updater.resolve(RELEASE);
    }

    /**
     * Whether an entry, by its attributes read without following links, is a plain folder on
     * the volume (device) of the folder it lies in: not a link, and not a junction or a volume
     * mounted there, which Windows reports as a folder that is also "other" (a reparse point)
     * and Linux by another device. A null device is a platform that reports none.
     */
    static boolean plainFolder(BasicFileAttributes attributes, Object device, Object home) {
        return attributes.isDirectory() && !attributes.isSymbolicLink() && !attributes.isOther()
                && Objects.equals(device, home);
    }

    /** The device of an entry itself, where the platform reports one (not on Windows). */
    private static Object device(Path entry) throws IOException {
        return entry.getFileSystem().supportedFileAttributeViews().contains("unix")
                ? Files.getAttribute(entry, "unix:dev", LinkOption.NOFOLLOW_LINKS) : null;
    }

    /** The installed release number; 0 when no release was ever installed. */
    static long installedSequence(Path releaseRecord) throws IOException {
        if (Files.isSymbolicLink(releaseRecord)) {
            throw new IOException("Unsafe release record.");
        }
        if (!Files.exists(releaseRecord, LinkOption.NOFOLLOW_LINKS)) {
            return 0;
        }
        String text = Text.trim(SafeFiles.readText(releaseRecord));
        try {
            return Long.parseLong(text);
        } catch (NumberFormatException e) {
            throw new IOException("The release record " + releaseRecord + " holds \"" + text
                    + "\", which is not a release number.", e);
        }
    }

    /**
     * Records the release, with the mode of any new file in the updater folder: a check run
     * by one user must leave a record that the server's own user can read.
     */
    static void writeRecord(Path releaseRecord, Feed feed) throws IOException {
        SafeFiles.atomicWriteShared(releaseRecord,
                Long.toString(feed.sequence()).getBytes(StandardCharsets.US_ASCII));
    }

    /** A new installation folder in the updater folder, its owner's alone. */
    static Path createInstallation(Path updater) throws IOException {
        return Files.createTempDirectory(updater, INSTALLATION_PREFIX);
    }

    /**
     * A new download in the installation folder, filled. It has the permissions of any new file
     * (the umask's), which it keeps when moved into place: a server running as another user must
     * read its mods. Until then the installation folder, its owner's alone, keeps it from other
     * eyes.
     */
    static Path createDownload(Path installation, SafeFiles.Filling filling) throws IOException {
        return SafeFiles.createFilled(installation, DOWNLOAD_PREFIX, DOWNLOAD_SUFFIX, false,
                filling);
    }

    /**
     * A new backup copy in the installation folder, filled, with the mode of any new file as the
     * downloads have: put back, it must be as readable as before to a server running as another
     * user.
     */
    static Path createBackup(Path installation, SafeFiles.Filling filling) throws IOException {
        return SafeFiles.createFilled(installation, BACKUP_PREFIX, BACKUP_SUFFIX, false, filling);
    }

    /**
     * Names, beside the kept backups, the profile file of each copy still there: one line of
     * copy name, tab and patch path. An index already there, as a failed attempt may leave one
     * half-written, stays.
     */
    static void writeIndex(Path profile, List<Backup> backups, Path installation)
            throws IOException {
        Path file = installation.resolve(RESTORE_INDEX);
        if (Files.exists(file, LinkOption.NOFOLLOW_LINKS)) {
            return;
        }
        StringBuilder index = new StringBuilder();
        for (Backup backup : backups) {
            if (backup.existed() && Files.exists(backup.copy(), LinkOption.NOFOLLOW_LINKS)) {
                index.append(backup.copy().getFileName()).append('\t')
                        .append(PatchPaths.relative(profile, backup.file()))
                        .append(System.lineSeparator());
            }
        }
        Files.write(file, index.toString().getBytes(StandardCharsets.UTF_8),
                StandardOpenOption.CREATE_NEW, StandardOpenOption.WRITE);
    }

    /**
     * After a successful update: removes what killed runs left in the updater folder, their
     * installation folders and half-written release records. Only what the patcher itself
     * names and makes goes; anything else, and an installation folder holding it, stays. What
     * cannot be removed now is left for the next update, unreported: the update has succeeded,
     * and the player sees only its result.
     */
    static void sweep(Path updater) {
        try (DirectoryStream<Path> entries = Files.newDirectoryStream(updater)) {
            Object home = device(updater);
            for (Path entry : entries) {
                String name = entry.getFileName().toString();
                try {
                    if (SafeFiles.isFilled(name, INSTALLATION_PREFIX, "")) {
                        removeInstallation(entry, home);
                    } else if (SafeFiles.isReplacement(name) && Files.readAttributes(entry,
                            BasicFileAttributes.class, LinkOption.NOFOLLOW_LINKS)
                            .isRegularFile()) {
                        Files.delete(entry);
                    }
                } catch (IOException | RuntimeException e) {
                    // The update already succeeded; a leftover only takes room until the next.
                }
            }
        } catch (IOException | RuntimeException e) {
            // As above: a folder that cannot be listed now is swept by a later update.
        }
    }

    /**
     * Removes an installation folder of the updater folder as {@link #sweep} would: its
     * downloads and backups, then the folder when that emptied it; stops at the first error.
     */
    static void removeInstallation(Path folder) throws IOException {
        removeInstallation(folder, device(folder.getParent()));
    }

    /**
     * Deletes the downloads and backups of an installation folder, then the folder when that
     * emptied it; stops at the first error. Only a plain folder of the updater's own volume
     * (home) is entered: a link, a junction or a mounted volume under that name may lead to the
     * player's own files. A folder with a restore index stays whole, as its backups may be all
     * the player has of some files.
     */
    private static void removeInstallation(Path folder, Object home) throws IOException {
        if (!plainFolder(Files.readAttributes(folder, BasicFileAttributes.class,
                LinkOption.NOFOLLOW_LINKS), device(folder), home)
                || Files.exists(folder.resolve(RESTORE_INDEX), LinkOption.NOFOLLOW_LINKS)) {
            return;
        }
        try (DirectoryStream<Path> files = Files.newDirectoryStream(folder)) {
            for (Path file : files) {
                String name = file.getFileName().toString();
                if ((SafeFiles.isFilled(name, DOWNLOAD_PREFIX, DOWNLOAD_SUFFIX)
                        || SafeFiles.isFilled(name, BACKUP_PREFIX, BACKUP_SUFFIX))
                        && Files.readAttributes(file, BasicFileAttributes.class,
                                LinkOption.NOFOLLOW_LINKS).isRegularFile()) {
                    Files.delete(file);
                }
            }
        }
        // Anything else in it keeps it: the delete of a folder that is not empty fails.
        Files.delete(folder);
    }
}
