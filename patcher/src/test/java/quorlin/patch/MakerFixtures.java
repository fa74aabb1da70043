package quorlin.patch;

import java.io.IOException;
import java.io.OutputStream;
import java.io.PrintStream;
import java.net.URI;
import java.nio.charset.StandardCharsets;
import java.nio.file.Files;
import java.nio.file.Path;
import java.util.zip.ZipEntry;
import java.util.zip.ZipOutputStream;

/** Small instance fixtures for the maker's tools: plain files, mod archives, a first release. */
final class MakerFixtures {
    private MakerFixtures() {
    }

    /** The maker's instance "Instance \u00eb #1" under the root, with one mod of id "example". */
    static Path instance(Path root, String mod) throws IOException {
        Path instance = Files.createDirectories(root.resolve("Instance \u00eb #1"));
        mod(instance, mod, "example");
        return instance;
    }

    /** Keys, the patch list and release 1 of the instance, published to the feed in silence. */
    static Feed firstRelease(Path folder, Path instance, URI feed) throws IOException {
        PrintStream quiet = new PrintStream(OutputStream.nullOutputStream(), true,
                StandardCharsets.UTF_8);
        Publisher.initialize(folder, quiet);
        PatchList.build(folder, instance);
        return Publisher.publish(folder, feed, null, quiet);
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
        Path file = base.resolve(relative);
        Files.createDirectories(file.getParent());
        try (OutputStream out = Files.newOutputStream(file);
             ZipOutputStream zip = new ZipOutputStream(out)) {
            if (metadata != null) {
                zip.putNextEntry(new ZipEntry("fabric.mod.json"));
                zip.write(metadata.getBytes(StandardCharsets.UTF_8));
                zip.closeEntry();
            }
            zip.putNextEntry(new ZipEntry("example/Mod.class"));
            zip.write(relative.getBytes(StandardCharsets.UTF_8));
            zip.closeEntry();
        }
        return file;
    }
}
