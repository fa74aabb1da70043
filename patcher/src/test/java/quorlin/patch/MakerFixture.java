package quorlin.patch;

import java.io.IOException;
import java.io.OutputStream;
import java.io.PrintStream;
import java.net.URI;
import java.nio.charset.StandardCharsets;
import java.nio.file.Files;
import java.nio.file.Path;
import java.util.LinkedHashMap;
import java.util.Map;
import java.util.zip.ZipEntry;
import java.util.zip.ZipOutputStream;

/**
 * A maker's side, laid out as a maker has it: a publisher folder and, beside it, the Minecraft
 * instance it publishes, both with hostile names; the patcher archive and its script in the
 * folder, the signing keys, the first list build and publish, and web/ served on a loopback TLS
 * host when a test needs a release online. The static helpers write files and mod archives into
 * any folder.
 *
 * <pre>
 * MakerFixture maker = MakerFixture.create(root).withPatcherArchive();
 * try (TlsServer host = maker.serveWeb()) {
 *     Feed first = maker.firstRelease(host.url("/manifest.patch"));
 *     ...                               // maker.folder, maker.instance
 * }
 * </pre>
 */
final class MakerFixture {
    /** The script that starts the patcher, as the maker's download carries it. */
    static final String SCRIPT_TEXT = "@echo off\r\njavaw -jar Quorlin-Fernshade-Patch.jar\r\n";

    /** The publisher folder, "pub lisher %=# é" unless a test names it. */
    final Path folder;
    /** The maker's instance "Instance ë #1", beside the folder, with a mods folder. */
    final Path instance;

    private MakerFixture(Path folder, Path instance) {
        this.folder = folder;
        this.instance = instance;
    }

    /** A publisher folder and an instance whose mods/example.jar has the id "example". */
    static MakerFixture create(Path root) throws IOException {
        return create(root, "mods/example.jar");
    }

    /** The same with the example mod at this path of the instance; none when it is null. */
    static MakerFixture create(Path root, String mod) throws IOException {
        return create(root, "pub lisher %=# \u00e9", mod);
    }

    /** The same with the publisher folder of this name. */
    static MakerFixture create(Path root, String folderName, String mod) throws IOException {
        Path folder = Files.createDirectories(root.resolve(folderName));
        Path instance = Files.createDirectories(root.resolve("Instance \u00eb #1").resolve("mods"))
                .getParent();
        if (mod != null) {
            mod(instance, mod, "example");
        }
        return new MakerFixture(folder, instance);
    }

    /** Puts a stand-in for the patcher archive and its script into the folder. */
    MakerFixture withStandInPatcher() throws IOException {
        write(folder, PublisherFolder.PATCHER, "the patcher's own archive");
        return withScript();
    }

    /** Puts the built patcher archive and its script into the folder, to run as the maker does. */
    MakerFixture withPatcherArchive() throws IOException {
        TestSupport.copyJar(folder);
        return withScript();
    }

    private MakerFixture withScript() throws IOException {
        write(folder, PublisherFolder.SCRIPT, SCRIPT_TEXT);
        return this;
    }

    /** Creates the signing keys, as init does, in silence. */
    MakerFixture withKeys() throws IOException {
        SigningKeys.initialize(folder, quiet());
        return this;
    }

    /** Keys, the patch list and release 1 of the instance, published to the feed in silence. */
    Feed firstRelease(URI feed) throws IOException {
        withKeys();
        PatchList.build(folder, instance);
        return Publisher.publish(folder, feed, null, quiet());
    }

    /** A loopback TLS host serving the folder's web/, as the update host serves the release. */
    TlsServer serveWeb() throws IOException {
        return TlsServer.serve(Files.createDirectories(PublisherFolder.web(folder)));
    }

    private static PrintStream quiet() {
        return new PrintStream(OutputStream.nullOutputStream(), true, StandardCharsets.UTF_8);
    }

    /** Writes a text file, creating its folders. */
    static Path write(Path base, String relative, String text) throws IOException {
        Path file = base.resolve(relative);
        Files.createDirectories(file.getParent());
        Files.writeString(file, text, StandardCharsets.UTF_8);
        return file;
    }

    /** Writes a mod archive whose fabric.mod.json declares the id (none when id is null). */
    static Path mod(Path base, String relative, String id) throws IOException {
        return jar(base, relative, id == null ? null
                : "{\n  \"schemaVersion\": 1,\n  \"id\": \"" + id + "\",\n  \"version\": \"1\"\n}");
    }

    /** Writes a mod archive holding the metadata text (none when null) and one class file. */
    static Path jar(Path base, String relative, String metadata) throws IOException {
        Map<String, byte[]> entries = new LinkedHashMap<>();
        if (metadata != null) {
            entries.put("fabric.mod.json", metadata.getBytes(StandardCharsets.UTF_8));
        }
        entries.put("example/Mod.class", relative.getBytes(StandardCharsets.UTF_8));
        return archive(base, relative, entries);
    }

    /** Writes an archive of exactly these entries, in order: their names and contents. */
    static Path archive(Path base, String relative, Map<String, byte[]> entries)
            throws IOException {
        Path file = base.resolve(relative);
        Files.createDirectories(file.getParent());
        try (OutputStream out = Files.newOutputStream(file);
             ZipOutputStream zip = new ZipOutputStream(out)) {
            for (Map.Entry<String, byte[]> entry : entries.entrySet()) {
                zip.putNextEntry(new ZipEntry(entry.getKey()));
                zip.write(entry.getValue());
                zip.closeEntry();
            }
        }
        return file;
    }

    /**
     * The warning of publish and of the list build for jars that may be one mod under a new
     * name, from a shorthand: "new > old" for a likely rename, "new, … ? old, …" for perhaps one
     * mod.
     */
    static String renameWarning(String shorthand) {
        String[] rename = shorthand.split(" > ");
        if (rename.length == 2) {
            return "Warning: " + rename[0] + " looks like a new version of " + rename[1] + ", so"
                    + " players will keep both unless its row in patch-list.txt gives "
                    + rename[1].substring("mods/".length()) + " as an old name (maker's guide,"
                    + " section 6, \"Mods: renames and ids\").";
        }
        String[] perhaps = shorthand.split(" \\? ");
        return "Warning: " + perhaps[0] + " (new) may be the same mod as " + perhaps[1]
                + " (gone); if so, players will keep both unless the new jar's row in"
                + " patch-list.txt gives the old file name as an old name (maker's guide,"
                + " section 6, \"Mods: renames and ids\").";
    }
}
