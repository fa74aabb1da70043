package quorlin.patch;

import java.io.IOException;
import java.net.URI;
import java.nio.channels.Channels;
import java.nio.charset.StandardCharsets;
import java.nio.file.DirectoryStream;
import java.nio.file.FileAlreadyExistsException;
import java.nio.file.Files;
import java.nio.file.LinkOption;
import java.nio.file.Path;
import java.nio.file.StandardOpenOption;
import java.nio.file.attribute.BasicFileAttributes;
import java.security.PublicKey;
import java.util.ArrayList;
import java.util.LinkedHashMap;
import java.util.LinkedHashSet;
import java.util.List;
import java.util.Map;
import java.util.Objects;
import java.util.Set;
import java.util.function.Consumer;

/**
 * Brings a profile up to the release that the update host offers, as one transaction: whatever
 * the host serves, the profile ends at the old release or at the new one, and nothing outside
 * the release's own files (and the old mods it retires) is touched.
 */
final class UpdateTransaction {
    /** The profile's own folder for the lock, the release record and installations. */
    static final String UPDATER_FOLDER = ".quorlin-fernshade-patch";
    static final String UP_TO_DATE = "You're up to date. You can launch Minecraft.";
    static final String BUSY = "This profile is already being updated.";
    static final String NO_KIT = "Place feed.properties from your player kit next to the patcher.";
    /** Beside the backups of a failed restore: which profile file each backup copy was. */
    static final String RESTORE_INDEX = "restore-index.txt";
    /** How an installation's own folder in the updater folder is named: prefix, random digits. */
    private static final String INSTALLATION_PREFIX = "patch-";
    /** How the files in it are named: prefix, random digits, suffix. */
    private static final String DOWNLOAD_PREFIX = "download-";
    private static final String DOWNLOAD_SUFFIX = ".tmp";
    private static final String BACKUP_PREFIX = "previous-";
    private static final String BACKUP_SUFFIX = ".bak";

    private UpdateTransaction() {
    }

    /**
     * Checks, downloads and installs the host's current release into the profile folder, as the
     * feed.properties in the player kit's folder names it (null when the launcher named a folder
     * that is no path).
     */
    @SuppressWarnings("try") // the lock is held, not used
    static String update(Path profile, Path kitFolder, Consumer<UpdateProgress> progress)
            throws IOException {
        Path real = PatchPaths.validProfile(profile);
        if (kitFolder == null) {
            throw new IOException(NO_KIT);
        }
        Path feedFile = kitFolder.resolve(PlayerKit.FILE);
        if (!Files.isRegularFile(feedFile)) {
            throw new IOException(NO_KIT);
        }
        PlayerKit kit = PlayerKit.read(feedFile);
        progress.accept(new UpdateProgress("Reading the update manifest\u2026", 0, -1, false));
        URI address = kit.address();
        PublicKey key = kit.key();
        byte[] manifest = Transport.downloadManifest(address, ReleaseManifest.MANIFEST_LIMIT);
        Feed feed = ReleaseManifest.readFeed(manifest, key);

        Path updater = updaterFolder(real);
        Path lockFile = updater.resolve("lock");
        if (Files.isSymbolicLink(lockFile)) {
            throw new IOException("Unsafe updater lock.");
        }
        try (HeldLock held = HeldLock.take(lockFile, BUSY, StandardOpenOption.WRITE,
                StandardOpenOption.CREATE, LinkOption.NOFOLLOW_LINKS)) {
            Path record = updater.resolve("release");
            long installed = installedSequence(record);
            if (feed.sequence() < installed) {
                // The numbers tell a cache's brief delay (one or two behind) from a folder that
                // was updated from another kit before (far behind).
                throw new IOException("The host returned an older release. No files changed."
                        + " This folder has release " + installed + "; the host offers release "
                        + feed.sequence() + ".");
            }
            String result = install(real, updater, record, feed, address, progress);
            removeLeftovers(updater);
            return result;
        }
    }

    private static Path updaterFolder(Path profile) throws IOException {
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
    private static long installedSequence(Path record) throws IOException {
        if (Files.isSymbolicLink(record)) {
            throw new IOException("Unsafe release record.");
        }
        if (!Files.exists(record, LinkOption.NOFOLLOW_LINKS)) {
            return 0;
        }
        String text = Text.trim(SafeFiles.readText(record));
        try {
            return Long.parseLong(text);
        } catch (NumberFormatException e) {
            throw new IOException("The release record " + record + " holds \"" + text
                    + "\", which is not a release number.", e);
        }
    }

    /**
     * Installs the release into the resolved profile under the updater lock: check, download
     * into a temporary folder, back up, apply with atomic renames, record the release last.
     * A failure while applying puts every completed step back.
     */
    static String install(Path profile, Path updater, Path record, Feed feed, URI address,
            Consumer<UpdateProgress> progress) throws IOException {
        progress.accept(new UpdateProgress("Checking your installed files\u2026", 0, -1, false));
        Map<Path, FileEntry> downloads = new LinkedHashMap<>();
        Set<Path> retired = new LinkedHashSet<>();
        Digests.FileHasher hasher = new Digests.FileHasher();
        for (FileEntry entry : feed.entries()) {
            // The profile is the real path that validProfile gave.
            PatchPaths.Target target = PatchPaths.mappedTarget(profile, profile, entry.path());
            if (!current(target, entry, hasher)) {
                downloads.put(target.path(), entry);
            }
            for (String path : entry.retire()) {
                Path old = PatchPaths.safeTarget(profile, profile, path);
                if (Files.exists(old, LinkOption.NOFOLLOW_LINKS)) {
                    retired.add(old);
                }
            }
        }
        int n = downloads.size();
        progress.accept(n == 0 ? new UpdateProgress("No files to download.", 0, 0, false)
                : new UpdateProgress("Downloading update\u2026", 0, n, false));
        if (n == 0 && retired.isEmpty()) {
            writeRecord(record, feed);
            return UP_TO_DATE;
        }

        Path temporary = Files.createTempDirectory(updater, INSTALLATION_PREFIX);
        Throwable failure = null;
        try {
            Map<Path, Path> downloaded = new LinkedHashMap<>();
            int verified = 0;
            for (Map.Entry<Path, FileEntry> download : downloads.entrySet()) {
                FileEntry entry = download.getValue();
                progress.accept(new UpdateProgress("Downloading " + entry.path(), verified, n,
                        false));
                URI object = Transport.objectAddress(address, entry.sha());
                // Made with the permissions of any new file (the umask's), which it keeps when
                // moved into place: a server running as another user must read its mods. Until
                // then the installation folder, its owner's alone, keeps it from other eyes.
                Path file = SafeFiles.createFilled(temporary, DOWNLOAD_PREFIX, DOWNLOAD_SUFFIX,
                        false, channel -> Transport.downloadFile(object,
                                Channels.newOutputStream(channel), entry));
                downloaded.put(download.getKey(), file);
                verified++;
                progress.accept(new UpdateProgress("Verified " + entry.path(), verified, n,
                        false));
            }
            progress.accept(new UpdateProgress("Installing verified files\u2026", n, n, true));
            List<Backup> backups = backUp(temporary, downloads.keySet(), retired);
            apply(profile, backups, downloaded, record, feed, temporary);
        } catch (Throwable e) {
            // Whatever stopped the installation, the backups are only let go after apply has
            // put them back.
            failure = e;
            throw e;
        } finally {
            cleanUp(temporary, failure);
        }
        return "Patch complete. Updated " + n + " file(s) and retired " + retired.size()
                + ". You can launch Minecraft.";
    }

    /**
     * Current when it exists with the listed size and digest; the digest only on equal sizes.
     * The status is the one the mapping read of the file (safeTarget has already refused
     * anything but a plain file there), so one status read answers "exists" and "size".
     */
    private static boolean current(PatchPaths.Target target, FileEntry entry,
            Digests.FileHasher hasher) throws IOException {
        BasicFileAttributes attributes = target.attributes();
        return attributes != null && attributes.size() == entry.bytes()
                && hasher.hash(target.path()).equals(entry.sha());
    }

    private static List<Backup> backUp(Path temporary, Set<Path> replaced, Set<Path> retired)
            throws IOException {
        List<Path> changes = new ArrayList<>(replaced);
        changes.addAll(retired);
        List<Backup> backups = new ArrayList<>();
        for (Path file : changes) {
            boolean existed = Files.exists(file, LinkOption.NOFOLLOW_LINKS);
            // A file that did not exist leaves an empty placeholder. The copy has the mode of
            // any new file, as the downloads do: put back, it must be as readable as before to
            // a server running as another user. The installation folder, its owner's alone,
            // keeps it from other eyes meanwhile.
            Path copy = SafeFiles.createFilled(temporary, BACKUP_PREFIX, BACKUP_SUFFIX, false,
                    channel -> {
                        if (existed) {
                            SafeFiles.copyInto(file, channel, LinkOption.NOFOLLOW_LINKS);
                        }
                    });
            backups.add(new Backup(file, copy, existed));
        }
        return backups;
    }

    /**
     * Applies every change and records the release. Any failure, an error of the runtime itself
     * included, first restores the completed steps; a runtime error then goes on as it is.
     */
    private static void apply(Path profile, List<Backup> backups, Map<Path, Path> downloaded,
            Path record, Feed feed, Path temporary) throws IOException {
        int completed = 0;
        try {
            for (Backup backup : backups) {
                Path download = downloaded.get(backup.file());
                if (download != null) {
                    // A folder made since the check (the game's first screenshots) may now
                    // answer to a short name in the path, so that is looked up again right
                    // before the folders are made and again before the file goes in.
                    String path = PatchPaths.relative(profile, backup.file());
                    PatchPaths.checkedListedPath(profile, path);
                    Files.createDirectories(backup.file().getParent());
                    PatchPaths.checkedListedPath(profile, path);
                    SafeFiles.move(download, backup.file());
                } else {
                    Files.deleteIfExists(backup.file());
                }
                completed++;
            }
            writeRecord(record, feed);
        } catch (Throwable stopped) {
            if (!restore(backups, completed, stopped)) {
                // The failure that keeps the folder exists before the index is written, so that
                // nothing going wrong while writing it can let the clean-up remove the backups.
                KeptBackups kept = new KeptBackups(
                        "Could not fully restore the profile. Backups are in " + temporary,
                        stopped);
                // The index also keeps later updates from sweeping the folder away: an attempt
                // that failed (an error of the runtime included) gets a second one.
                for (int attempt = 0; attempt < 2; attempt++) {
                    try {
                        writeIndex(profile, backups, temporary);
                        break;
                    } catch (Throwable e) {
                        stopped.addSuppressed(e);
                    }
                }
                throw kept;
            }
            if (stopped instanceof Error error) {
                throw error;
            }
            throw new IOException("Could not apply the patch. Close Minecraft and try again. "
                    + Failures.errorMessage(stopped), stopped);
        }
    }

    /**
     * Puts the completed steps back, last first; false when any of them could not be, each
     * such failure attached to the one that stopped the apply phase. The failed step itself
     * needs no restore: a failed rename or delete leaves its path as it was.
     */
    private static boolean restore(List<Backup> backups, int completed, Throwable stopped) {
        boolean restored = true;
        for (int i = completed - 1; i >= 0; i--) {
            Backup backup = backups.get(i);
            try {
                if (backup.existed()) {
                    SafeFiles.move(backup.copy(), backup.file());
                } else {
                    Files.deleteIfExists(backup.file());
                }
            } catch (Throwable e) {
                restored = false;
                stopped.addSuppressed(e);
            }
        }
        return restored;
    }

    /**
     * Names, beside the kept backups, the profile file of each copy still there: one line of
     * copy name, tab and patch path. An index already there, as a failed attempt may leave one
     * half-written, stays.
     */
    private static void writeIndex(Path profile, List<Backup> backups, Path temporary)
            throws IOException {
        Path file = temporary.resolve(RESTORE_INDEX);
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
     * Records the release, with the mode of any new file in the updater folder: a check run
     * by one user must leave a record that the server's own user can read.
     */
    private static void writeRecord(Path record, Feed feed) throws IOException {
        SafeFiles.atomicWriteShared(record,
                Long.toString(feed.sequence()).getBytes(StandardCharsets.US_ASCII));
    }

    /**
     * Removes the temporary folder, unless a restore failed and its backups are all the player
     * has left. Stops at the first error; that error never hides the update's own result.
     */
    private static void cleanUp(Path temporary, Throwable failure) {
        if (failure instanceof KeptBackups) {
            return;
        }
        try {
            removeInstallation(temporary, device(temporary.getParent()));
        } catch (IOException | RuntimeException e) {
            if (failure != null) {
                failure.addSuppressed(e);
            }
        }
    }

    /**
     * After a successful update: removes what killed runs left in the updater folder, their
     * installation folders and half-written release records. Only what the patcher itself
     * names and makes goes; anything else, and an installation folder holding it, stays. What
     * cannot be removed now is left for the next update, unreported.
     */
    private static void removeLeftovers(Path updater) {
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
                    // left for the next update
                }
            }
        } catch (IOException | RuntimeException e) {
            // left for the next update
        }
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

    /** A failed restore: the temporary folder holds the only copies of the player's files. */
    private static final class KeptBackups extends IOException {
        private static final long serialVersionUID = 1L;

        KeptBackups(String message, Throwable cause) {
            super(message, cause);
        }
    }
}
