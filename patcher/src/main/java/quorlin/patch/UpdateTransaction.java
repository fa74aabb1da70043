package quorlin.patch;

import java.io.IOException;
import java.net.URI;
import java.nio.channels.Channels;
import java.nio.charset.StandardCharsets;
import java.nio.file.DirectoryStream;
import java.nio.file.FileAlreadyExistsException;
import java.nio.file.Files;
import java.nio.file.InvalidPathException;
import java.nio.file.LinkOption;
import java.nio.file.NoSuchFileException;
import java.nio.file.Path;
import java.nio.file.StandardOpenOption;
import java.nio.file.attribute.BasicFileAttributes;
import java.security.PublicKey;
import java.util.ArrayList;
import java.util.LinkedHashMap;
import java.util.LinkedHashSet;
import java.util.List;
import java.util.Map;
import java.util.Set;
import java.util.function.Consumer;
import java.util.stream.Stream;

/**
 * Brings a profile up to the release that the update host offers, as one transaction: whatever
 * the host serves, the profile ends at the old release or at the new one, and nothing outside
 * the release's own files (and the old mods it retires) is touched.
 */
final class UpdateTransaction {
    /** The profile's own folder for the lock, the release record and installations. */
    static final String UPDATER_FOLDER = ".quorlin-fernshade-patch";
    static final String LAUNCHER_DIRECTORY = "quorlin.patch.launcherDirectory";
    static final String UP_TO_DATE = "You're up to date. You can launch Minecraft.";
    static final String BUSY = "This profile is already being updated.";
    static final String NO_KIT = "Place feed.properties from your player kit next to the patcher.";
    /** Beside the backups of a failed restore: which profile file each backup copy was. */
    static final String RESTORE_INDEX = "restore-index.txt";
    /** How an installation's own folder in the updater folder is named: prefix, random digits. */
    private static final String INSTALLATION_PREFIX = "patch-";

    private UpdateTransaction() {
    }

    /** Checks, downloads and installs the host's current release into the profile folder. */
    @SuppressWarnings("try") // the lock is held, not used
    static String update(Path profile, Consumer<UpdateProgress> progress) throws IOException {
        Path real = PatchPaths.validProfile(profile);
        Path feedFile = kitFolder().resolve("feed.properties");
        if (!Files.isRegularFile(feedFile)) {
            throw new IOException(NO_KIT);
        }
        Map<String, String> kit = SettingsFiles.loadProperties(feedFile);
        progress.accept(new UpdateProgress("Reading the update manifest\u2026", 0, -1, false));
        URI address = Transport.feedUrl(kit.getOrDefault("url", ""));
        PublicKey key = ReleaseManifest.publicKey(kit.getOrDefault("publicKey", ""));
        Feed feed = ReleaseManifest.readFeed(Transport.downloadManifest(address), key);

        Path updater = updaterFolder(real);
        Path lockFile = updater.resolve("lock");
        if (Files.isSymbolicLink(lockFile)) {
            throw new IOException("Unsafe updater lock.");
        }
        try (HeldLock held = HeldLock.take(lockFile, BUSY, StandardOpenOption.WRITE,
                StandardOpenOption.CREATE, LinkOption.NOFOLLOW_LINKS)) {
            Path record = updater.resolve("release");
            if (feed.sequence() < installedSequence(record)) {
                throw new IOException("The host returned an older release. No files changed.");
            }
            String result = install(real, updater, record, feed, address, progress);
            removeLeftovers(updater);
            return result;
        }
    }

    /**
     * Where the player kit's feed.properties lies: the launcher's folder when the launcher
     * started us, else the folder of the patcher archive.
     */
    static Path kitFolder() throws IOException {
        String launcher = System.getProperty(LAUNCHER_DIRECTORY);
        if (launcher == null) {
            return PatcherHome.HOME_FOLDER;
        }
        try {
            return Path.of(launcher);
        } catch (InvalidPathException e) {
            throw new IOException(NO_KIT, e);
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
        if (!Files.isDirectory(updater, LinkOption.NOFOLLOW_LINKS)) {
            throw new IOException("Unsafe updater folder.");
        }
        return updater;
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
        for (FileEntry entry : feed.entries()) {
            // The profile is the real path that validProfile gave.
            Path target = PatchPaths.safeTarget(profile, profile, entry.path());
            if (!current(target, entry)) {
                downloads.put(target, entry);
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
                Path file = SafeFiles.createFilled(temporary, "download-", ".tmp", false,
                        channel -> Transport.downloadFile(object, Channels.newOutputStream(channel),
                                entry));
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

    /** Current when it exists with the listed size and digest; the digest only on equal sizes. */
    private static boolean current(Path target, FileEntry entry) throws IOException {
        BasicFileAttributes attributes;
        try {
            // One status read answers both "exists" and "size" (safeTarget has already refused
            // anything but a plain file here).
            attributes = Files.readAttributes(target, BasicFileAttributes.class,
                    LinkOption.NOFOLLOW_LINKS);
        } catch (NoSuchFileException absent) {
            return false;
        }
        return attributes.size() == entry.bytes() && Transport.hash(target).equals(entry.sha());
    }

    private static List<Backup> backUp(Path temporary, Set<Path> replaced, Set<Path> retired)
            throws IOException {
        List<Path> changes = new ArrayList<>(replaced);
        changes.addAll(retired);
        List<Backup> backups = new ArrayList<>();
        for (Path file : changes) {
            boolean existed = Files.exists(file, LinkOption.NOFOLLOW_LINKS);
            // A file that did not exist leaves an empty placeholder.
            Path copy = SafeFiles.createFilled(temporary, "previous-", ".bak", true,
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
                    Files.createDirectories(backup.file().getParent());
                    SafeFiles.move(download, backup.file());
                } else {
                    Files.deleteIfExists(backup.file());
                }
                completed++;
            }
            writeRecord(record, feed);
        } catch (Throwable stopped) {
            if (!restore(backups, completed, stopped)) {
                writeIndex(profile, backups, temporary, stopped);
                throw new KeptBackups("Could not fully restore the profile. Backups are in "
                        + temporary, stopped);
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
     * copy name, tab and patch path. A failure to write it is attached to the first one.
     */
    private static void writeIndex(Path profile, List<Backup> backups, Path temporary,
            Throwable stopped) {
        StringBuilder index = new StringBuilder();
        for (Backup backup : backups) {
            if (backup.existed() && Files.exists(backup.copy(), LinkOption.NOFOLLOW_LINKS)) {
                index.append(backup.copy().getFileName()).append('\t')
                        .append(InstanceFiles.relative(profile, backup.file()))
                        .append(System.lineSeparator());
            }
        }
        try {
            Files.write(temporary.resolve(RESTORE_INDEX),
                    index.toString().getBytes(StandardCharsets.UTF_8),
                    StandardOpenOption.CREATE_NEW, StandardOpenOption.WRITE);
        } catch (Throwable e) {
            stopped.addSuppressed(e);
        }
    }

    private static void writeRecord(Path record, Feed feed) throws IOException {
        SafeFiles.atomicWrite(record,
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
            deleteFolder(temporary);
        } catch (IOException | RuntimeException e) {
            if (failure != null) {
                failure.addSuppressed(e);
            }
        }
    }

    /**
     * After a successful update: removes what killed runs left in the updater folder, their
     * installation folders and half-written release records. A folder with a restore index
     * stays, as its backups may be all the player has of some files. What cannot be removed
     * now is left for the next update, unreported.
     */
    private static void removeLeftovers(Path updater) {
        try (DirectoryStream<Path> entries = Files.newDirectoryStream(updater)) {
            for (Path entry : entries) {
                String name = entry.getFileName().toString();
                try {
                    if (name.startsWith(INSTALLATION_PREFIX)
                            && Files.isDirectory(entry, LinkOption.NOFOLLOW_LINKS)
                            && !Files.exists(entry.resolve(RESTORE_INDEX),
                                    LinkOption.NOFOLLOW_LINKS)) {
                        deleteFolder(entry);
                    } else if (SafeFiles.isReplacement(name)
                            && Files.isRegularFile(entry, LinkOption.NOFOLLOW_LINKS)) {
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

    /** Deletes the files of an installation folder, then the folder; stops at the first error. */
    private static void deleteFolder(Path folder) throws IOException {
        try (Stream<Path> files = Files.list(folder)) {
            for (Path file : (Iterable<Path>) files::iterator) {
                Files.delete(file);
            }
        }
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
