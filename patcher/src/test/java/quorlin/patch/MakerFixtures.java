package quorlin.patch;

import java.io.IOException;
import java.io.OutputStream;
import java.nio.charset.StandardCharsets;
import java.nio.file.Files;
import java.nio.file.Path;
import java.util.zip.ZipEntry;
import java.util.zip.ZipOutputStream;

/** Small instance fixtures for the maker's tools: plain files and mod archives. */
final class MakerFixtures {
    private MakerFixtures() {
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
