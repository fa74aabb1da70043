package quorlin.patch;

import java.io.IOException;
import java.nio.charset.StandardCharsets;
import java.nio.file.Files;
import java.nio.file.Path;

/**
 * The maker's publisher folder: the names of the files and folders the maker's commands keep in
 * it, among them the publisher lock's file, and the record of the instance the last list build
 * scanned (patch-instance.txt).
 */
final class PublisherFolder {
    /** The patcher's own archive, as the kit hands it to players. */
    static final String PATCHER = "Quorlin-Fernshade-Patch.jar";
    /** The maker's start script for players, copied into the kit. */
    static final String SCRIPT = "Run Patch.cmd";
    static final String PRIVATE_KEY = "publisher-private.key";
    static final String PUBLIC_KEY = "publisher-public.key";
    static final String PATCH_LIST = "patch-list.txt";
    /** The list that the last content-changing build replaced, byte for byte. */
    static final String PREVIOUS_LIST = "patch-list.previous.txt";
    static final String SCOPE = "patch-scope.txt";
    /** Where a build remembers the instance it scanned. */
    static final String INSTANCE_RECORD = "patch-instance.txt";
    /** The release as the update host serves it: the manifest beside the content objects. */
    static final String WEB = "web";
    static final String OBJECTS = "files";
    static final String MANIFEST = "manifest.patch";
    /** What the maker hands to a new player: the patcher, its script and feed.properties. */
    static final String KIT = "player-kit";
    /** The file of the publisher lock; created empty when absent and never deleted. */
    static final String LOCK = ".publisher.lock";
    static final String BUSY = "The publisher is already running. Stop it before starting another.";

    private PublisherFolder() {
    }

    static Path web(Path publisherFolder) {
        return publisherFolder.resolve(WEB);
    }

    /** web/files: one content object per distinct content, named by its digest. */
    static Path objects(Path publisherFolder) {
        return web(publisherFolder).resolve(OBJECTS);
    }

    /** web/manifest.patch, the signed release. */
    static Path manifest(Path publisherFolder) {
        return web(publisherFolder).resolve(MANIFEST);
    }

    static Path kit(Path publisherFolder) {
        return publisherFolder.resolve(KIT);
    }

    /** The player kit's feed.properties: the address and key every player's patcher reads. */
    static Path kitFeed(Path publisherFolder) {
        return kit(publisherFolder).resolve(PlayerKit.FILE);
    }

    /**
     * The instance that the last list build scanned, as its record names it (white space and
     * line ends around the path left out); "" when there is no record.
     */
    static String recordedInstance(Path publisherFolder) throws IOException {
        Path record = publisherFolder.resolve(INSTANCE_RECORD);
        return Files.exists(record) ? Text.strip(instanceRecordText(publisherFolder)) : "";
    }

    /**
     * The whole text of the instance record, exactly as the build wrote it; fails when there is
     * no record or it cannot be read.
     */
    static String instanceRecordText(Path publisherFolder) throws IOException {
        return SafeFiles.readText(publisherFolder.resolve(INSTANCE_RECORD));
    }

    /** Remembers the instance a list build scanned: its path, the record replaced atomically. */
    static void recordInstance(Path publisherFolder, Path instance) throws IOException {
        SafeFiles.atomicWrite(publisherFolder.resolve(INSTANCE_RECORD),
                instance.toString().getBytes(StandardCharsets.UTF_8));
    }
}
