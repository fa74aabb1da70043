package quorlin.patch;

import java.io.IOException;
import java.io.InputStream;
import java.nio.charset.StandardCharsets;
import java.nio.file.Path;
import java.util.regex.Pattern;
import java.util.zip.ZipEntry;
import java.util.zip.ZipFile;

/**
 * The Fabric metadata of a mod archive: the fabric.mod.json entry at its root, read up to a
 * limit, and the two top-level strings the patch list asks of it, the mod's id and its
 * environment.
 */
final class FabricMetadata {
    /** The entry every Fabric mod carries at the root of its archive. */
    static final String ENTRY = "fabric.mod.json";
    /** The largest metadata entry that is read, in bytes. */
    static final int METADATA_LIMIT = 1_048_576;

    /** A mod id as Fabric accepts it. */
    private static final Pattern FABRIC_ID = Pattern.compile("[a-z][a-z0-9_-]{1,63}");

    private FabricMetadata() {
    }

    /**
     * The metadata text of a mod archive, invalid UTF-8 replaced; null when it holds none.
     * Any failure to read the archive names the archive.
     */
    static String read(Path file) throws IOException {
        try (ZipFile archive = new ZipFile(file.toFile())) {
            ZipEntry entry = archive.getEntry(ENTRY);
            if (entry == null || entry.isDirectory()) {
                return null;
            }
            byte[] bytes;
            try (InputStream in = archive.getInputStream(entry)) {
                bytes = in.readNBytes(METADATA_LIMIT + 1);
            }
            if (bytes.length > METADATA_LIMIT) {
                throw new IOException("Fabric metadata too large: " + file);
            }
            return new String(bytes, StandardCharsets.UTF_8);
        } catch (IOException | RuntimeException e) {
            throw new IOException("Could not read mod JAR " + file.getFileName() + ": "
                    + Failures.errorMessage(e), e);
        }
    }

    /** The mod's id when the metadata (null for none) declares a valid one, else null. */
    static String validId(String metadata) {
        String id = metadata == null ? null : fabricId(metadata);
        return id != null && FABRIC_ID.matcher(id).matches() ? id : null;
    }

    /** The raw text of the top-level "id" string of Fabric metadata, or null. */
    static String fabricId(String text) {
        return topLevelString(text, "id");
    }

    /** Whether Fabric metadata (null for none) says the mod runs on the client alone. */
    static boolean clientOnly(String metadata) {
        return metadata != null && "client".equals(topLevelString(metadata, "environment"));
    }

    /**
     * The raw text of the top-level string under the key, or null: null too when the key's
     * first value is not a string. A small scanner rather than a JSON reader: it only has to
     * find one key, and must not fail on the odd metadata that mod authors ship.
     */
    private static String topLevelString(String text, String key) {
        int depth = 0;
        for (int i = 0; i < text.length(); i++) {
            char c = text.charAt(i);
            if (c == '{' || c == '[') {
                depth++;
            } else if (c == '}' || c == ']') {
                depth--;
            } else if (c == '"') {
                int end = stringEnd(text, i + 1);
                if (end < 0) {
                    return null;
                }
                if (depth == 1 && text.substring(i + 1, end).equals(key)) {
                    int next = skipWhiteSpace(text, end + 1);
                    if (next < text.length() && text.charAt(next) == ':') {
                        int value = skipWhiteSpace(text, next + 1);
                        if (value >= text.length() || text.charAt(value) != '"') {
                            return null;
                        }
                        int close = stringEnd(text, value + 1);
                        return close < 0 ? null : text.substring(value + 1, close);
                    }
                }
                i = end;
            }
        }
        return null;
    }

    /** The index of the quote that closes a string starting at start, or -1. */
    private static int stringEnd(String text, int start) {
        for (int i = start; i < text.length(); i++) {
            char c = text.charAt(i);
            if (c == '\\') {
                i++;
            } else if (c == '"') {
                return i;
            }
        }
        return -1;
    }

    private static int skipWhiteSpace(String text, int start) {
        int i = start;
        while (i < text.length() && Text.isWhiteSpace(text.charAt(i))) {
            i++;
        }
        return i;
    }
}
