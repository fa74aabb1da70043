package quorlin.patch;

import java.io.IOException;
import java.io.InputStream;
import java.nio.charset.StandardCharsets;
import java.nio.file.Files;
import java.nio.file.Path;
import java.util.ArrayList;
import java.util.HashSet;
import java.util.LinkedHashMap;
import java.util.LinkedHashSet;
import java.util.List;
import java.util.Map;
import java.util.Set;
import java.util.regex.Pattern;
import java.util.zip.ZipEntry;
import java.util.zip.ZipFile;

/**
 * Builds patch-list.txt from a scan of the maker's instance: handwritten lines stay as they are,
 * and one generated block names every scanned file under an identity key, so that a mod renamed
 * by an update carries its earlier file names for retirement.
 */
final class PatchList {
    static final String BEGIN = "# BEGIN AUTO-GENERATED INSTANCE FILES";
    static final String END = "# END AUTO-GENERATED INSTANCE FILES";
    static final String LEGACY_BEGIN = "# BEGIN AUTO-GENERATED MODS";
    static final String LEGACY_END = "# END AUTO-GENERATED MODS";
    static final String ID = "# mod-key ";
    static final int METADATA_LIMIT = 1_048_576;

    private static final Pattern FABRIC_ID = Pattern.compile("[a-z][a-z0-9_-]{1,63}");

    /** Top-level files that only a dedicated server's folder holds. */
    private static final List<String> SERVER_FOLDER_FILES = List.of("server.properties",
            "eula.txt");
    /** How many names a note spells out before "and N more". */

    /** One line of the list: where the file is read, where it goes, and the names it retires. */
    record Row(String source, String destination, List<String> oldNames) {
        Row {
            oldNames = List.copyOf(oldNames);
        }

        String render() {
            String line = source + " | " + destination;
            return oldNames.isEmpty() ? line : line + " | " + String.join(", ", oldNames);
        }
    }

    /** Where a build remembers, in the publisher folder, the instance it scanned. */
    static final String INSTANCE_RECORD = "patch-instance.txt";

    private PatchList() {
    }

    /**
     * The instance that the last build scanned, as its record names it (white space and line
     * ends around the path left out); "" when there is no record.
     */
    static String recordedInstance(Path home) throws IOException {
        Path record = home.resolve(INSTANCE_RECORD);
        return Files.exists(record) ? Text.strip(SafeFiles.readText(record)) : "";
    }

    /**
     * Scans the instance, rewrites patch-list.txt, patch-list.previous.txt (when the list
     * changes) and patch-instance.txt in the publisher folder, and returns the summary text.
     * Every check comes before the first write.
     */
    static String build(Path home, Path instanceFolder) throws IOException {
        Path instance = PatchPaths.validProfile(instanceFolder);
        if (home.toRealPath().startsWith(instance)) {
            throw new IOException(
                    "Keep the patch kit and the Minecraft instance in separate folders.");
        }
        Path scopeFile = home.resolve("patch-scope.txt");
        String server = serverRelease(instance, scopeFile);
        List<String> clientOnly = new ArrayList<>();
        Set<String> clientOnlyKeys = new HashSet<>();
        Map<String, Row> entries = new LinkedHashMap<>();
        Set<String> modNames = new HashSet<>();
        Set<String> destinations = new HashSet<>();
        int mods = 0;
        // Every scanned file lies in the instance, below any link, so one test serves them all.
        boolean inHome = instance.startsWith(home);
        for (Path file : InstanceFiles.scan(instance, scopeFile)) {
            String destination = PatchPaths.relative(instance, file);
            String name = fileName(destination);
            String source = (inHome ? home.relativize(file) : file.toAbsolutePath()).toString();
            if (source.indexOf('|') >= 0 || source.indexOf('\r') >= 0
                    || source.indexOf('\n') >= 0) {
                throw new IOException("Unsupported source path: " + file);
            }
            boolean mod = destination.startsWith("mods/");
            String folded = fold(destination);
            String metadata = mod ? metadata(file) : null;
            String key = mod ? modKey(file, metadata) : "path:" + folded;
            // A server release leaves out every mod that says it runs on the client alone.
            if (server != null && clientOnly(metadata)) {
                clientOnly.add(name);
                clientOnlyKeys.add(key);
                continue;
            }
            if (!destinations.add(folded) || entries.containsKey(key)) {
                throw new IOException(
                        "Duplicate mod or file detected for " + destination + " (" + key + ").");
            }
            entries.put(key, new Row(source, destination, List.of()));
            if (mod) {
                modNames.add(fold(name));
                mods++;
            }
        }
        if (entries.isEmpty()) {
            throw new IOException("No shareable files were found in the instance folder.");
        }

        Path listFile = home.resolve("patch-list.txt");
        byte[] oldBytes = Files.exists(listFile) ? Files.readAllBytes(listFile) : null;
        String oldText = oldBytes == null ? null : SafeFiles.decode(listFile, oldBytes);
        List<String> handwritten = new ArrayList<>();
        Map<String, Row> previous = new LinkedHashMap<>();
        Set<String> handwrittenDestinations = new HashSet<>();
        readList(oldText == null ? List.of() : SafeFiles.lines(oldText),
                handwritten, previous, handwrittenDestinations);

        List<String> output = new ArrayList<>(handwritten);
        if (!handwritten.isEmpty() && !Text.isBlank(handwritten.get(handwritten.size() - 1))) {
            output.add("");
        }
        output.add(BEGIN);
        int rows = 0;
        // A first build finds everything new; only a rebuild names what is.
        boolean rebuild = !previous.isEmpty();
        List<String> added = new ArrayList<>();
        List<String> renamed = new ArrayList<>();
        for (Map.Entry<String, Row> entry : entries.entrySet()) {
            Row row = entry.getValue();
            if (!handwrittenDestinations.isEmpty()
                    && handwrittenDestinations.contains(fold(row.destination()))) {
                continue;
            }
            Row before = previous.remove(entry.getKey());
            if (before == null && rebuild) {
                added.add(row.destination());
            }
            if (before == null || !row.destination().startsWith("mods/")) {
                // Only mods carry old names; other files go out as they are.
                output.add(ID + entry.getKey());
                output.add(row.render());
                rows++;
                continue;
            }
            Set<String> oldNames = new LinkedHashSet<>(before.oldNames());
            String previousName = fileName(before.destination());
            if (!fold(previousName).equals(fold(fileName(row.destination())))) {
                if (previousName.contains(",")) {
                    throw new IOException("This old JAR contains a comma and must be removed"
                            + " manually: " + previousName);
                }
                oldNames.add(previousName);
                renamed.add(previousName + " -> " + fileName(row.destination()));
            }
            // A release must never install and retire the same file.
            oldNames.removeIf(old -> modNames.contains(fold(old))
                    || handwrittenDestinations.contains("mods/" + fold(old)));
            output.add(ID + entry.getKey());
            output.add(new Row(row.source(), row.destination(), new ArrayList<>(oldNames))
                    .render());
            rows++;
        }
        List<String> absent = absentDestinations(previous, entries, clientOnlyKeys);
        output.add(END);
        String separator = System.lineSeparator();
        String text = String.join(separator, output) + separator;

        if (oldText != null && !oldText.equals(text)) {
            SafeFiles.atomicWrite(home.resolve("patch-list.previous.txt"), oldBytes);
        }
        SafeFiles.atomicWrite(listFile, text.getBytes(StandardCharsets.UTF_8));
        SafeFiles.atomicWrite(home.resolve(INSTANCE_RECORD),
                instance.toString().getBytes(StandardCharsets.UTF_8));

        String summary = "Scanned " + mods + " mod JARs and " + (entries.size() - mods)
                + " other files. Wrote " + rows + " entries to patch-list.txt.";
        if (!absent.isEmpty()) {
            summary += "\n" + absent.size() + " previous entries were absent from this scan."
                    + " Files absent from the scan are not marked for removal.";
        }
        if (server != null) {
            summary += serverNote(server, clientOnly);
        }
        return summary + noticed(absent, renamed, added);
    }

    /**
     * The destinations of the previous rows whose keys this scan did not find, in list order;
     * entries a handwritten row replaced were found, and mods a server list left out on purpose
     * are not missing, so neither is among them.
     */
    private static List<String> absentDestinations(Map<String, Row> previous,
            Map<String, Row> entries, Set<String> leftOut) {
        List<String> absent = new ArrayList<>();
        for (Map.Entry<String, Row> row : previous.entrySet()) {
            if (!entries.containsKey(row.getKey()) && !leftOut.contains(row.getKey())) {
                absent.add(row.getValue().destination());
            }
        }
        return absent;
    }

    /**
     * One summary line for each kind of change the build noticed, naming a few of each: the
     * entries absent from the scan, the mods recognised by id under a new name, the new entries.
     */
    private static String noticed(List<String> absent, List<String> renamed,
            List<String> added) {
        StringBuilder lines = new StringBuilder();
        if (!absent.isEmpty()) {
            lines.append("\nAbsent from this scan: ").append(Text.someNames(absent)).append('.');
        }
        if (!renamed.isEmpty()) {
            lines.append("\nRenamed, recognised by mod id: ").append(Text.someNames(renamed))
                    .append('.');
        }
        if (!added.isEmpty()) {
            lines.append("\nNew in this scan: ").append(Text.someNames(added)).append('.');
        }
        return lines.toString();
    }

    /**
     * Why this build is for a dedicated server, as a sentence; null for a player release. The
     * scope file's line says so, or the instance is itself a server's folder.
     */
    private static String serverRelease(Path instance, Path scopeFile) throws IOException {
        if (InstanceFiles.serverScope(scopeFile)) {
            return "The list is for a dedicated server, because patch-scope.txt holds the line "
                    + InstanceFiles.SERVER_SIDE + ".";
        }
        for (String name : SERVER_FOLDER_FILES) {
            if (Files.isRegularFile(instance.resolve(name), InstanceFiles.NO_LINKS)) {
                return "The list is for a dedicated server, because the instance holds " + name
                        + ".";
            }
        }
        return null;
    }

    /** The lines that tell the maker a server list was built, and which mods it left out. */
    private static String serverNote(String reason, List<String> clientOnly) {
        String note = "\n" + reason;
        if (!clientOnly.isEmpty()) {
            note += "\nLeft out " + clientOnly.size() + " client-only mod"
                    + (clientOnly.size() == 1 ? "" : "s") + ": " + Text.someNames(clientOnly) + ".";
        }
        return note;
    }

    /** Splits an existing list into handwritten lines, generated rows by key, and the folded
     * destinations of handwritten rows. */
    private static void readList(List<String> lines, List<String> handwritten,
            Map<String, Row> previous, Set<String> handwrittenDestinations) throws IOException {
        boolean inBlock = false;
        String pendingKey = null;
        for (String line : lines) {
            if (line.equals(BEGIN) || line.equals(LEGACY_BEGIN)) {
                if (inBlock) {
                    throw new IOException("Invalid generated block in patch-list.txt.");
                }
                inBlock = true;
            } else if (line.equals(END) || line.equals(LEGACY_END)) {
                if (!inBlock || pendingKey != null) {
                    throw new IOException("Invalid generated block in patch-list.txt.");
                }
                inBlock = false;
            } else if (inBlock) {
                if (line.startsWith(ID) && pendingKey == null) {
                    pendingKey = line.substring(ID.length());
                } else if (!line.startsWith("#") && !Text.isBlank(line) && pendingKey != null) {
                    if (previous.putIfAbsent(pendingKey, parseRow(line)) != null) {
                        throw new IOException("Duplicate generated key in patch-list.txt.");
                    }
                    pendingKey = null;
                } else if (!Text.isBlank(line)) {
                    throw new IOException(
                            "Move handwritten entries outside the generated block before"
                                    + " rebuilding.");
                }
            } else {
                handwritten.add(line);
                if (!Text.isBlank(line) && !Text.strip(line).startsWith("#")) {
                    handwrittenDestinations.add(fold(parseRow(line).destination()));
                }
            }
        }
        if (inBlock) {
            throw new IOException("The generated block in patch-list.txt is missing its end"
                    + " marker.");
        }
    }

    private static Row parseRow(String line) throws IOException {
        String[] fields = line.split("\\|", -1);
        if (fields.length < 2 || fields.length > 3) {
            throw new IOException("Invalid row in patch-list.txt: " + line);
        }
        List<String> oldNames = new ArrayList<>();
        if (fields.length == 3 && !Text.isBlank(fields[2])) {
            for (String name : fields[2].split(",", -1)) {
                oldNames.add(Text.trim(name));
            }
        }
        return new Row(Text.trim(fields[0]), PatchPaths.checkedPath(Text.trim(fields[1])),
                oldNames);
    }

    /** The Fabric metadata text of a mod archive, or null when it holds none. */
    private static String metadata(Path file) throws IOException {
        try (ZipFile archive = new ZipFile(file.toFile())) {
            ZipEntry entry = archive.getEntry("fabric.mod.json");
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

    /** The identity of a mod across versions: its Fabric id, else its folded file name. */
    private static String modKey(Path file, String metadata) {
        String id = metadata == null ? null : fabricId(metadata);
        if (id != null && FABRIC_ID.matcher(id).matches()) {
            return "fabric:" + id;
        }
        return "file:" + fold(file.getFileName().toString());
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

    private static String fileName(String path) {
        return path.substring(path.lastIndexOf('/') + 1);
    }

    private static String fold(String text) {
        return Text.fold(text);
    }
}
