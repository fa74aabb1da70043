package quorlin.patch;

import java.io.IOException;
import java.net.URI;
import java.nio.channels.Channels;
import java.nio.file.Files;
import java.nio.file.LinkOption;
import java.nio.file.Path;
import java.nio.file.attribute.BasicFileAttributes;
import java.security.PublicKey;
import java.util.ArrayList;
import java.util.LinkedHashMap;
import java.util.LinkedHashSet;
import java.util.List;
import java.util.Map;
import java.util.Set;
import java.util.function.Consumer;

/**
 * Brings a profile up to the release that the update host offers, as one transaction: whatever
 * the host serves, the profile ends at the old release or at the new one, and nothing outside
 * the release's own files (and the old mods it retires) is touched. Its steps, in order: update
 * (kit, manifest, lock, release record), install (check, download into an installation folder),
 * back up, apply, and restore when applying fails; what it keeps in the profile's updater folder
 * is {@link UpdaterFolder}'s.
 */
final class UpdateTransaction {
    static final String UP_TO_DATE = "You're up to date. You can launch Minecraft.";
    static final String NO_KIT = "Place feed.properties from your player kit next to the patcher.";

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

        Path updater = UpdaterFolder.open(real);
        try (HeldLock held = UpdaterFolder.lock(updater)) {
            Path releaseRecord = UpdaterFolder.releaseRecord(updater);
            long installed = UpdaterFolder.installedSequence(releaseRecord);
            if (feed.sequence() < installed) {
                // The numbers tell a cache's brief delay (one or two behind) from a folder that
                // was updated from another kit before (far behind).
                throw new IOException("The host returned an older release. No files changed."
                        + " This folder has release " + installed + "; the host offers release "
                        + feed.sequence() + ".");
            }
            String result = install(real, updater, releaseRecord, feed, address, progress);
            UpdaterFolder.sweep(updater);
            return result;
        }
    }

    /**
     * Installs the release into the resolved profile under the updater lock: check, download
     * into an installation folder, back up, apply with atomic renames, record the release last.
     * A failure while applying puts every completed step back.
     */
    static String install(Path profile, Path updater, Path releaseRecord, Feed feed,
            URI address, Consumer<UpdateProgress> progress) throws IOException {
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
            UpdaterFolder.writeRecord(releaseRecord, feed);
            return UP_TO_DATE;
        }

        Path installation = UpdaterFolder.createInstallation(updater);
        Throwable failure = null;
        try {
            Map<Path, Path> downloaded = download(installation, downloads, address, progress);
            progress.accept(new UpdateProgress("Installing verified files\u2026", n, n, true));
            List<Backup> backups = backUp(installation, downloads.keySet(), retired);
            apply(profile, backups, downloaded, releaseRecord, feed, installation);
        } catch (Throwable e) {
            // Whatever stopped the installation, the backups are only let go after apply has
            // put them back.
            failure = e;
            throw e;
        } finally {
            cleanUp(installation, failure);
        }
        return "Patch complete. Updated " + n + " file(s) and retired " + retired.size()
                + ". You can launch Minecraft.";
    }

    /**
     * Downloads each listed file into the installation folder, verified while it streams; the
     * downloads by the profile file each is for, in the list's order.
     */
    private static Map<Path, Path> download(Path installation, Map<Path, FileEntry> downloads,
            URI address, Consumer<UpdateProgress> progress) throws IOException {
        int n = downloads.size();
        Map<Path, Path> downloaded = new LinkedHashMap<>();
        int verified = 0;
        for (Map.Entry<Path, FileEntry> download : downloads.entrySet()) {
            FileEntry entry = download.getValue();
            progress.accept(new UpdateProgress("Downloading " + entry.path(), verified, n, false));
            URI object = Transport.objectAddress(address, entry.sha());
            Path file = UpdaterFolder.createDownload(installation,
                    channel -> Transport.downloadFile(object, Channels.newOutputStream(channel),
                            entry));
            downloaded.put(download.getKey(), file);
            verified++;
            progress.accept(new UpdateProgress("Verified " + entry.path(), verified, n, false));
        }
        return downloaded;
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

    /**
     * Copies every file the installation will change, replaced ones first, into the installation
     * folder; a file that does not exist yet gets an empty placeholder.
     */
    private static List<Backup> backUp(Path installation, Set<Path> replaced, Set<Path> retired)
            throws IOException {
        List<Path> changes = new ArrayList<>(replaced);
        changes.addAll(retired);
        List<Backup> backups = new ArrayList<>();
        for (Path file : changes) {
            boolean existed = Files.exists(file, LinkOption.NOFOLLOW_LINKS);
            // The installation folder, its owner's alone, keeps the copy from other eyes.
            Path copy = UpdaterFolder.createBackup(installation, channel -> {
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
            Path releaseRecord, Feed feed, Path installation) throws IOException {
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
            UpdaterFolder.writeRecord(releaseRecord, feed);
        } catch (Throwable stopped) {
            if (!restore(backups, completed, stopped)) {
                // The failure that keeps the folder exists before the index is written, so that
                // nothing going wrong while writing it can let the clean-up remove the backups.
                KeptBackups kept = new KeptBackups(
                        "Could not fully restore the profile. Backups are in " + installation,
                        stopped);
                // The index also keeps later updates from sweeping the folder away: an attempt
                // that failed (an error of the runtime included) gets a second one.
                for (int attempt = 0; attempt < 2; attempt++) {
                    try {
                        UpdaterFolder.writeIndex(profile, backups, installation);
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
     * Removes the installation folder, unless a restore failed and its backups are all the player
     * has left. Stops at the first error; that error never hides the update's own result.
     */
    private static void cleanUp(Path installation, Throwable failure) {
        if (failure instanceof KeptBackups) {
            return;
        }
        try {
            UpdaterFolder.removeInstallation(installation);
        } catch (IOException | RuntimeException e) {
            if (failure != null) {
                failure.addSuppressed(e);
            }
        }
    }

    /** A failed restore: the installation folder holds the only copies of the player's files. */
    private static final class KeptBackups extends IOException {
        private static final long serialVersionUID = 1L;

        KeptBackups(String message, Throwable cause) {
            super(message, cause);
        }
    }
}
