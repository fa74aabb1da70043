package quorlin.patch;

import java.io.IOException;
import java.io.PrintStream;
import java.net.URI;
import java.nio.file.DirectoryIteratorException;
import java.nio.file.DirectoryStream;
import java.nio.file.Files;
import java.nio.file.InvalidPathException;
import java.nio.file.Path;
import java.nio.file.attribute.BasicFileAttributes;
import java.nio.file.attribute.FileTime;
import java.security.GeneralSecurityException;
import java.security.PrivateKey;
import java.security.PublicKey;
import java.util.ArrayList;
import java.util.HashSet;
import java.util.LinkedHashSet;
import java.util.List;
import java.util.Locale;
import java.util.Set;

/**
 * The maker's releases: the signed release in web/ with its content objects, the player kit, and
 * the two readers the watcher needs. The key pair they are signed with is SigningKeys'.
 */
final class Publisher {
    /**
     * After a first release: players that already hold releases from the address refuse a
     * release numbered 1, so a folder that lost its web/ (or keys copied without it) must not
     * upload it.
     */
    static final String FIRST_RELEASE = "Warning: no web/manifest.patch was found, so this is"
            + " release 1; if players already have releases from this address, do not upload"
            + " it: put web/ back from your backup and publish again, or publish again with"
            + " --after <the highest release number players may have>.";

    private Publisher() {
    }

    /**
     * Signs the rows of patch-list.txt into a new release in web/, refreshes the player kit and
     * reports what the release is. With a previous release whose files are the same, returns
     * that very object and writes no release. The body is checked by the players' own parser,
     * and the signed manifest read back as a player would, before anything is written.
     */
    static Feed publish(Path publisherFolder, URI url, Feed previous, PrintStream out)
            throws IOException {
        return publish(publisherFolder, url, previous, 0, out);
    }

    /**
     * The same, numbered above after as well: a maker whose players may hold a release that is
     * not in web/ (one made with a stolen key, or before web/ was lost) continues above it.
     */
    static Feed publish(Path publisherFolder, URI url, Feed previous, long after, PrintStream out)
            throws IOException {
        SigningKeys.requireKeys(publisherFolder, null);
        PrivateKey privateKey = SigningKeys.privateKey(publisherFolder);
        byte[] publicBytes = SigningKeys.readKey(publisherFolder, PublisherFolder.PUBLIC_KEY);
        PublicKey publicKey = SigningKeys.publicKey(publicBytes);
        Path files = Files.createDirectories(PublisherFolder.objects(publisherFolder));
        Path manifestFile = PublisherFolder.manifest(publisherFolder);
        Feed onDisk = releaseOnDisk(manifestFile, publicKey);
        long sequence = nextSequence(onDisk, previous, after);
        // Players have the live release the watcher passes, else the one in web/.
        Feed base = previous != null ? previous : onDisk;
        Path instance = rememberedInstance(publisherFolder);
        ReleaseReport report = ReleaseReport.before(base, previous != null,
                PublisherFolder.kitFeed(publisherFolder), serverRelease(publisherFolder, instance),
                listRebuilt(publisherFolder, manifestFile));
        List<ReleaseManifest.ListedFile> listed = new ArrayList<>();
        Set<Path> folders = placeListedFiles(publisherFolder, instance, files, listed);
        byte[] body = ReleaseManifest.body(sequence, listed);
        Feed release = ReleaseManifest.parseFeed(body);
        if (previous != null && previous.sameFiles(release)) {
            return previous;
        }
        report.changedAfterList(changedAfterList(publisherFolder, instance, folders));
        // Everything the kit refresh reads or replaces is checked before the release is
        // written, so a missing script stops the publish with no release and no number used.
        checkKit(publisherFolder);
        writeManifest(manifestFile, body, privateKey, publicKey);
        refreshKit(publisherFolder, url, publicBytes);
        // Only a whole publish lets objects go: after a failure the host may still need them.
        String pruneLeft = pruneObjects(files, release, base);
        report.print(release, url, out);
        if (pruneLeft != null) {
            out.println(pruneLeft);
        }
        if (previous == null && onDisk == null && after == 0) {
            out.println(FIRST_RELEASE);
        }
        if (previous == null) {
            // ASCII digits under every locale, as the number stands in the manifest.
            out.printf(Locale.ROOT, "Release %d. Upload web/files first, then"
                    + " web/manifest.patch. Share player-kit for first-time setup.%n", sequence);
        }
        return release;
    }

    /**
     * Fails unless the archive and script that the player kit gets are readable files and
     * nothing that is no file stands where the kit refresh writes.
     */
    private static void checkKit(Path publisherFolder) throws IOException {
        for (String name : new String[] {PublisherFolder.PATCHER, PublisherFolder.SCRIPT}) {
            Path source = publisherFolder.resolve(name);
            if (!Files.isRegularFile(source) || !Files.isReadable(source)) {
                throw new IOException("The player kit needs " + name + ", and " + publisherFolder
                        + " holds no readable file of that name: put it back from"
                        + " quorlin-fernshade-publisher.zip, then publish again (no release was"
                        + " written).");
            }
        }
        Path kit = PublisherFolder.kit(publisherFolder);
        List<Path> written = List.of(kit, kit.resolve(PublisherFolder.PATCHER),
                kit.resolve(PublisherFolder.SCRIPT), PublisherFolder.kitFeed(publisherFolder));
        for (Path target : written) {
            // The kit itself must be a folder; the files in it must not be.
            if (Files.exists(target) && Files.isDirectory(target) != target.equals(kit)) {
                throw new IOException(target + " stands where the player kit is written: move it"
                        + " aside, then publish again (no release was written).");
            }
        }
    }

    /**
     * Whether the list was built again after the release in web/ was written: then a release
     * with the same files means the build found nothing new, not that it never ran.
     */
    private static boolean listRebuilt(Path publisherFolder, Path manifestFile) {
        try {
            return Files.getLastModifiedTime(publisherFolder.resolve(PublisherFolder.PATCH_LIST))
                    .compareTo(Files.getLastModifiedTime(manifestFile)) > 0;
        } catch (IOException e) {
            // No release yet, or no list (the publish then stops on reading it).
            return false;
        }
    }

    /**
     * What changed after patch-list.txt was written, as the maker names it: patch-scope.txt,
     * or the first folder of the instance (the instance itself as ".") whose time is newer
     * than the list's; null when nothing did. A file added to or removed from a folder, or a
     * folder made there, changes the folder's time, so a mod added without a new list shows
     * on its folder. A listed file whose content changed needs no new list (the publish reads
     * it as it is now), so files' own times do not count. One look at the time of the scope
     * file and of each folder that holds a listed file, up to the instance.
     */
    private static String changedAfterList(Path publisherFolder, Path instance, Set<Path> folders) {
        try {
            FileTime written = Files.getLastModifiedTime(
                    publisherFolder.resolve(PublisherFolder.PATCH_LIST));
            Path scope = publisherFolder.resolve(PublisherFolder.SCOPE);
            if (Files.exists(scope)
                    && Files.getLastModifiedTime(scope).compareTo(written) > 0) {
                return PublisherFolder.SCOPE;
            }
            if (instance == null) {
                return null;
            }
            // The instance itself last: a folder inside it says more.
            List<Path> ordered = new ArrayList<>(folders);
            ordered.sort((a, b) -> a.equals(instance) ? 1 : b.equals(instance) ? -1
                    : a.compareTo(b));
            for (Path folder : ordered) {
                if (Files.getLastModifiedTime(folder).compareTo(written) > 0) {
                    String name = PatchPaths.relative(instance, folder);
                    return name.isEmpty() ? instance.toString() : name;
                }
            }
        } catch (IOException e) {
            // A folder gone since: the files it held were listed, and their sources were read.
        }
        return null;
    }

    /** Whether the list is a dedicated server's, as the list build decided when it wrote it. */
    private static boolean serverRelease(Path publisherFolder, Path instance) throws IOException {
        return InstanceFiles.serverRelease(instance,
                publisherFolder.resolve(PublisherFolder.SCOPE)) != null;
    }

    /**
     * Deletes from web/files every content object that neither the new release nor the one
     * players had before it lists, so an upload never sends an object no release needs while a
     * player in the middle of the previous update still finds every object it asks for. Only
     * names of content objects are touched; a deletion that fails leaves the object for the
     * next publish. The release is written by then, so nothing here fails the publish: what
     * could not go is named in the warning returned (null when everything went).
     */
    private static String pruneObjects(Path files, Feed release, Feed base) {
        Set<String> kept = new HashSet<>();
        for (Feed feed : new Feed[] {release, base}) {
            if (feed != null) {
                for (FileEntry entry : feed.entries()) {
                    kept.add(ReleaseManifest.objectName(entry.sha()));
                }
            }
        }
        List<String> left = new ArrayList<>();
        String firstFailure = null;
        try (DirectoryStream<Path> names = Files.newDirectoryStream(files)) {
            for (Path object : names) {
                String name = object.getFileName().toString();
                if (ReleaseManifest.objectSha(name) != null && !kept.contains(name)) {
                    try {
                        Files.deleteIfExists(object);
                    } catch (IOException busy) {
                        // e.g. an upload tool holds it open on Windows: the next publish retries.
                        left.add(name);
                        firstFailure = firstFailure != null ? firstFailure
                                : Failures.errorMessage(busy);
                    }
                }
            }
        } catch (IOException | DirectoryIteratorException unlisted) {
            return "Warning: web/files could not be read to remove the objects no release needs ("
                    + Failures.errorMessage(unlisted) + "); the next publish tries again.";
        }
        if (left.isEmpty()) {
            return null;
        }
        return "Warning: " + (left.size() == 1 ? "1 object no release needs stays"
                : left.size() + " objects no release needs stay") + " in " + files + " ("
                + firstFailure + "); the next publish tries again, and an upload that mirrors"
                + " web/files sends " + (left.size() == 1 ? "it" : "them") + " until then.";
    }

    /** The release in web/, verified with the publisher's key; null when there is none. */
    private static Feed releaseOnDisk(Path manifestFile, PublicKey publicKey) throws IOException {
        return Files.exists(manifestFile)
                ? ReleaseManifest.readFeed(Files.readAllBytes(manifestFile), publicKey)
                : null;
    }

    /** One more than the newest of the release in web/, the previous one and after. */
    private static long nextSequence(Feed onDisk, Feed previous, long after) throws IOException {
        try {
            return Math.addExact(Math.max(Math.max(onDisk == null ? 0 : onDisk.sequence(),
                    previous == null ? 0 : previous.sequence()), after), 1);
        } catch (ArithmeticException e) {
            throw new IOException("The release number cannot go any higher.", e);
        }
    }

    /**
     * Checks the rows of patch-list.txt one by one and places each row's object in web/files
     * before the next row is read; the files in the order of their rows.
     */
    private static Set<Path> placeListedFiles(Path publisherFolder, Path instance, Path files,
            List<ReleaseManifest.ListedFile> listed) throws IOException {
        // The instance's folders that hold listed files, up to the instance itself.
        Set<Path> folders = new LinkedHashSet<>();
        Path list = publisherFolder.resolve(PublisherFolder.PATCH_LIST);
        for (String line : SafeFiles.readLines(list)) {
            if (!PatchList.Row.isRow(line)) {
                continue;
            }
            PatchList.Row row = PatchList.parseRow(line,
                    "Use source | destination | old filenames in patch-list.txt.");
            Path source = source(publisherFolder, row.source());
            BasicFileAttributes attributes =
                    Files.readAttributes(source, BasicFileAttributes.class);
            long size = attributes.size();
            if (!attributes.isRegularFile() || size > ReleaseManifest.FILE_LIMIT) {
                throw new IOException("Invalid patch source: " + source);
            }
            String destination = PatchPaths.checkedPath(row.destination());
            if (instance != null) {
                PatchPaths.checkedListedPath(instance, destination);
            }
            String sha = Digests.hash(source);
            listed.add(new ReleaseManifest.ListedFile(destination, sha, size, row.retire()));
            placeObject(files, source, size, sha);
            if (instance != null) {
                for (Path folder = source.getParent(); folder != null
                        && folder.startsWith(instance); folder = folder.getParent()) {
                    if (!folders.add(folder)) {
                        break;
                    }
                }
            }
        }
        if (listed.isEmpty()) {
            throw new IOException("Add at least one file to patch-list.txt.");
        }
        return folders;
    }

    /** Signs the body and replaces web/manifest.patch with it. */
    private static void writeManifest(Path manifestFile, byte[] body, PrivateKey privateKey,
            PublicKey publicKey) throws IOException {
        byte[] manifest;
        try {
            manifest = ReleaseManifest.sign(body, privateKey);
        } catch (GeneralSecurityException e) {
            throw new IOException("The release could not be signed with "
                    + PublisherFolder.PRIVATE_KEY + ".");
        }
        // Read back exactly as a player would: a key pair whose halves do not belong together
        // stops here, before anything is written.
        ReleaseManifest.readFeed(manifest, publicKey);
        // What a web server serves must be readable by it: no owner-only files in web/.
        SafeFiles.atomicWriteShared(manifestFile, manifest);
    }

    /** Puts the patcher, its script and the feed's address and key into player-kit. */
    private static void refreshKit(Path publisherFolder, URI url, byte[] publicBytes)
            throws IOException {
        Path kit = Files.createDirectories(PublisherFolder.kit(publisherFolder));
        for (String name : new String[] {PublisherFolder.PATCHER, PublisherFolder.SCRIPT}) {
            copyReplacing(publisherFolder.resolve(name), kit.resolve(name));
        }
        PlayerKit.write(PublisherFolder.kitFeed(publisherFolder), url, publicBytes);
    }

    /**
     * The instance of the last patch list build, when it is still there, so that a typed
     * destination is checked against the names on its disk; null when there is none.
     */
    private static Path rememberedInstance(Path publisherFolder) throws IOException {
        String text = PublisherFolder.recordedInstance(publisherFolder);
        if (text.isEmpty()) {
            return null;
        }
        try {
            Path named = Path.of(text);
            return Files.isDirectory(named) ? named : null;
        } catch (InvalidPathException e) {
            return null;
        }
    }

    private static Path source(Path publisherFolder, String text) throws IOException {
        try {
            return publisherFolder.resolve(text);
        } catch (InvalidPathException e) {
            // Under a locale without UTF-8 a name beyond ASCII cannot be made into a path.
            String message = Failures.errorMessage(e);
            throw new IOException(message.equals(e.getMessage())
                    ? "Invalid patch source: " + text : message, e);
        }
    }

    /**
     * Makes sure web/files holds a verified copy of the source under its digest. A new copy is
     * checked against the size and digest read before, so a source that changes meanwhile is
     * caught, and only a complete, verified object ever gets the final name.
     */
    private static void placeObject(Path files, Path source, long size, String sha)
            throws IOException {
        Path object = files.resolve(ReleaseManifest.objectName(sha));
        if (Files.isRegularFile(object) && Digests.hash(object).equals(sha)) {
            return;
        }
        // The copy is checked through the handle that wrote it, never reopened by name.
        Path temporary = SafeFiles.createFilled(files, ".publish-", ".tmp", false, copy -> {
            SafeFiles.copyInto(source, copy);
            if (copy.size() != size || !Digests.hash(copy).equals(sha)) {
                throw new IOException("Source changed during publishing: " + source);
            }
        });
        SafeFiles.moveOrDiscard(temporary, object);
    }

    /** Copies a file over a sibling temporary file and one atomic rename. */
    private static void copyReplacing(Path source, Path target) throws IOException {
        Path temporary = SafeFiles.createFilled(target.getParent(), ".publish-", ".tmp",
                false, copy -> SafeFiles.copyInto(source, copy));
        SafeFiles.moveOrDiscard(temporary, target);
    }

    static URI publisherFeedUrl(Path folder) throws IOException {
        Path feed = PublisherFolder.kitFeed(folder);
        if (!Files.exists(feed)) {
            throw new IOException(
                    "Open the publisher folder that already contains your player-kit.");
        }
        return PlayerKit.read(feed).address();
    }

    /** The release that is live at the feed, verified with the publisher's own public key. */
    static Feed readOnlineFeed(Path publisherFolder, URI url) throws IOException {
        PublicKey key = SigningKeys.publicKey(
                SigningKeys.readKey(publisherFolder, PublisherFolder.PUBLIC_KEY));
        byte[] manifest = Transport.downloadManifest(url, ReleaseManifest.MANIFEST_LIMIT);
        return ReleaseManifest.readFeed(manifest, key);
    }
}
