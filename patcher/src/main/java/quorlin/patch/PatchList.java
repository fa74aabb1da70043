package quorlin.patch;

import java.io.IOException;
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

    /**
     * One row of patch-list.txt: where the file is read and where it goes, each trimmed, and
     * the text after the second "|" as written, which names the old files the row retires (""
     * when the row has two fields). Every reader of the list splits its rows with
     * {@link #parseRow}.
     */
    record Row(String source, String destination, String oldNamesText) {
        /** Whether a line of the list is a row: neither blank nor a comment. */
        static boolean isRow(String line) {
            return !Text.isBlank(line) && !Text.strip(line).startsWith("#");
        }

        /** The old names as a release signs them: the whole text, trimmed. */
        String retire() {
            return Text.trim(oldNamesText);
        }

        /** The old names one by one, each trimmed; none when the text is blank. */
        List<String> oldNames() {
            List<String> names = new ArrayList<>();
            if (!Text.isBlank(oldNamesText)) {
                for (String name : oldNamesText.split(",", -1)) {
                    names.add(Text.trim(name));
                }
            }
            return names;
        }

        /** The row's line retiring the given old names; two fields when there are none. */
        String render(List<String> oldNames) {
            String line = source + " | " + destination;
            return oldNames.isEmpty() ? line : line + " | " + String.join(", ", oldNames);
        }
    }

    /**
     * One row line to a {@link Row}: split at "|" into two or three fields; another number of
     * fields fails with the reader's own sentence. Nothing else is checked here, so that each
     * reader checks the fields in its own order.
     */
    static Row parseRow(String line, String badRow) throws IOException {
        String[] fields = line.split("\\|", -1);
        if (fields.length < 2 || fields.length > 3) {
            throw new IOException(badRow);
        }
        return new Row(Text.trim(fields[0]), Text.trim(fields[1]),
                fields.length == 3 ? fields[2] : "");
    }

    /**
     * What the scan found to list: a row for each file under its identity key in scan order,
     * the folded file names of the mods among them, and the client-only mods a server list left
     * out, by name and by key.
     */
    private record Scan(Map<String, Row> entries, Set<String> modNames, int mods,
            List<String> clientOnly, Set<String> clientOnlyKeys) {
    }

    /**
     * The list the build replaces: its bytes and text (null for none), its handwritten lines,
     * its generated rows by key in list order, and the folded destinations and old names of
     * handwritten rows.
     */
    private record OldList(byte[] bytes, String text, List<String> handwritten,
            Map<String, Row> previous, Set<String> handwrittenDestinations,
            Set<String> handwrittenOldNames) {
    }

    /**
     * The generated block and what it noticed: the list's lines, the number of rows in the
     * block, the mods renamed ("old -> new"), the entries new to a rebuild and the folded old
     * names its rows retire.
     */
    private record Block(List<String> lines, int rows, List<String> renamed,
            List<String> added, Set<String> oldNames) {
    }

    private PatchList() {
    }

    /**
     * Scans the instance, rewrites patch-list.txt, patch-list.previous.txt (when the list
     * changes) and patch-instance.txt in the publisher folder, and returns the summary text.
     * Every check comes before the first write.
     */
    static String build(Path publisherFolder, Path instanceFolder) throws IOException {
        Path instance = PatchPaths.validProfile(instanceFolder);
        if (publisherFolder.toRealPath().startsWith(instance)) {
            throw new IOException(
                    "Keep the patch kit and the Minecraft instance in separate folders.");
        }
        Path scopeFile = publisherFolder.resolve(PublisherFolder.SCOPE);
        String server = InstanceFiles.serverRelease(instance, scopeFile);
        Scan scan = scan(publisherFolder, instance, scopeFile, server != null);
        OldList old = readList(publisherFolder.resolve(PublisherFolder.PATCH_LIST));
        Block block = generate(scan, old);
        List<String> absent = absentDestinations(old.previous(), scan.entries(),
                scan.clientOnlyKeys());
        // A file still in the instance that the scan passed over was left out by the scope.
        Set<String> scanned = new HashSet<>();
        for (Row row : scan.entries().values()) {
            scanned.add(fold(row.destination()));
        }
        List<String> leftOut = new ArrayList<>();
        absent.removeIf(destination -> !scanned.contains(fold(destination))
                && Files.exists(instance.resolve(destination), InstanceFiles.NO_LINKS)
                && leftOut.add(destination));
        write(publisherFolder, instance, old, block);
        // A jar some row retires already goes from players' machines: no rename to warn of.
        List<String> gone = new ArrayList<>(absent);
        gone.removeIf(destination -> {
            String name = fold(PatchPaths.fileName(destination));
            return block.oldNames().contains(name) || old.handwrittenOldNames().contains(name);
        });
        String summary = summary(scan, block, absent, leftOut, server);
        for (String warning : ModRenames.renameWarnings(gone, block.added())) {
            summary += "\n" + warning;
        }
        return summary;
    }

    /**
     * Scans the instance into rows keyed by identity: a mod by its Fabric id (else its folded
     * file name), any other file by its folded path. A server list leaves out client-only mods.
     */
    private static Scan scan(Path publisherFolder, Path instance, Path scopeFile, boolean server)
            throws IOException {
        List<String> clientOnly = new ArrayList<>();
        Set<String> clientOnlyKeys = new HashSet<>();
        Map<String, Row> entries = new LinkedHashMap<>();
        Set<String> modNames = new HashSet<>();
        Set<String> destinations = new HashSet<>();
        int mods = 0;
        // Every scanned file lies in the instance, below any link, so one test serves them all.
        boolean inHome = instance.startsWith(publisherFolder);
        for (Path file : InstanceFiles.scan(instance, scopeFile)) {
            String destination = PatchPaths.relative(instance, file);
            String name = PatchPaths.fileName(destination);
            String source = (inHome ? publisherFolder.relativize(file) : file.toAbsolutePath())
                    .toString();
            if (source.indexOf('|') >= 0 || source.indexOf('\r') >= 0
                    || source.indexOf('\n') >= 0) {
                throw new IOException("Unsupported source path: " + file);
            }
            boolean mod = destination.startsWith("mods/");
            String folded = fold(destination);
            String metadata = mod ? FabricMetadata.read(file) : null;
            String key = mod ? modKey(file, metadata) : "path:" + folded;
            // A server release leaves out every mod that says it runs on the client alone.
            if (server && FabricMetadata.clientOnly(metadata)) {
                clientOnly.add(name);
                clientOnlyKeys.add(key);
                continue;
            }
            if (!destinations.add(folded) || entries.containsKey(key)) {
                throw new IOException(
                        "Duplicate mod or file detected for " + destination + " (" + key + ").");
            }
            entries.put(key, new Row(source, destination, ""));
            if (mod) {
                modNames.add(fold(name));
                mods++;
            }
        }
        if (entries.isEmpty()) {
            throw new IOException("No shareable files were found in the instance folder.");
        }
        return new Scan(entries, modNames, mods, clientOnly, clientOnlyKeys);
    }

    /**
     * The new list: the handwritten lines as they are, then the generated block with a key line
     * and a row for each scanned file that no handwritten row names. A mod found under a new
     * file name keeps the old names of its previous row and adds the previous name.
     */
    private static Block generate(Scan scan, OldList old) throws IOException {
        List<String> handwritten = old.handwritten();
        List<String> output = new ArrayList<>(handwritten);
        if (!handwritten.isEmpty() && !Text.isBlank(handwritten.get(handwritten.size() - 1))) {
            output.add("");
        }
        output.add(BEGIN);
        int rows = 0;
        Set<String> handwrittenDestinations = old.handwrittenDestinations();
        // A first build finds everything new; only a rebuild names what is.
        boolean rebuild = !old.previous().isEmpty();
        List<String> added = new ArrayList<>();
        List<String> renamed = new ArrayList<>();
        Set<String> retired = new HashSet<>();
        for (Map.Entry<String, Row> entry : scan.entries().entrySet()) {
            Row row = entry.getValue();
            if (!handwrittenDestinations.isEmpty()
                    && handwrittenDestinations.contains(fold(row.destination()))) {
                continue;
            }
            Row before = old.previous().get(entry.getKey());
            if (before == null && rebuild) {
                added.add(row.destination());
            }
            if (before == null || !row.destination().startsWith("mods/")) {
                // Only mods carry old names; other files go out as they are.
                output.add(ID + entry.getKey());
                output.add(row.render(List.of()));
                rows++;
                continue;
            }
            Set<String> oldNames = new LinkedHashSet<>(before.oldNames());
            String previousName = PatchPaths.fileName(before.destination());
            if (!fold(previousName).equals(fold(PatchPaths.fileName(row.destination())))) {
                if (previousName.contains(",")) {
                    throw new IOException("This old JAR contains a comma and must be removed"
                            + " manually: " + previousName);
                }
                oldNames.add(previousName);
                renamed.add(previousName + " -> " + PatchPaths.fileName(row.destination()));
            }
            // A release must never install and retire the same file.
            oldNames.removeIf(name -> scan.modNames().contains(fold(name))
                    || handwrittenDestinations.contains("mods/" + fold(name)));
            oldNames.forEach(name -> retired.add(fold(name)));
            output.add(ID + entry.getKey());
            output.add(row.render(new ArrayList<>(oldNames)));
            rows++;
        }
        output.add(END);
        return new Block(output, rows, renamed, added, retired);
    }

    /**
     * Writes, each atomically: patch-list.previous.txt when the list's text changes, then
     * patch-list.txt, then the instance record.
     */
    private static void write(Path publisherFolder, Path instance, OldList old, Block block)
            throws IOException {
        String separator = System.lineSeparator();
        String text = String.join(separator, block.lines()) + separator;
        if (old.text() != null && !old.text().equals(text)) {
            SafeFiles.atomicWrite(publisherFolder.resolve(PublisherFolder.PREVIOUS_LIST),
                    old.bytes());
        }
        SafeFiles.atomicWrite(publisherFolder.resolve(PublisherFolder.PATCH_LIST),
                text.getBytes(StandardCharsets.UTF_8));
        PublisherFolder.recordInstance(publisherFolder, instance);
    }

    /** The text the build returns: the counts, then what it noticed. */
    private static String summary(Scan scan, Block block, List<String> absent,
            List<String> leftOut, String server) {
        int mods = scan.mods();
        String summary = "Scanned " + mods + " mod JARs and " + (scan.entries().size() - mods)
                + " other files. Wrote " + block.rows() + " entries to patch-list.txt.";
        if (!absent.isEmpty()) {
            summary += "\n" + absent.size() + " previous entries were absent from this scan."
                    + " Files absent from the scan are not marked for removal.";
        }
        if (server != null) {
            summary += serverNote(server, scan.clientOnly());
        }
        if (!leftOut.isEmpty()) {
            summary += "\nLeft out by patch-scope.txt, players keep their copies: "
                    + Text.someNames(leftOut) + ".";
        }
        return summary + noticed(absent, block.renamed(), block.added());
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

    /** The lines that tell the maker a server list was built, and which mods it left out. */
    private static String serverNote(String reason, List<String> clientOnly) {
        String note = "\n" + reason;
        if (!clientOnly.isEmpty()) {
            note += "\nLeft out " + clientOnly.size() + " client-only mod"
                    + (clientOnly.size() == 1 ? "" : "s") + ": " + Text.someNames(clientOnly) + ".";
        }
        return note;
    }

    /**
     * Reads the list the build replaces, when there is one, and splits it into handwritten
     * lines, generated rows by key, and the folded destinations of handwritten rows.
     */
    private static OldList readList(Path listFile) throws IOException {
        byte[] bytes = Files.exists(listFile) ? Files.readAllBytes(listFile) : null;
        String text = bytes == null ? null : SafeFiles.decode(listFile, bytes);
        List<String> handwritten = new ArrayList<>();
        Map<String, Row> previous = new LinkedHashMap<>();
        Set<String> handwrittenDestinations = new HashSet<>();
        Set<String> handwrittenOldNames = new HashSet<>();
        boolean inBlock = false;
        String pendingKey = null;
        for (String line : text == null ? List.<String>of() : SafeFiles.lines(text)) {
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
                    if (previous.putIfAbsent(pendingKey, checkedRow(line)) != null) {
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
                if (Row.isRow(line)) {
                    Row row = checkedRow(line);
                    handwrittenDestinations.add(fold(row.destination()));
                    row.oldNames().forEach(name -> handwrittenOldNames.add(fold(name)));
                }
            }
        }
        if (inBlock) {
            throw new IOException("The generated block in patch-list.txt is missing its end"
                    + " marker.");
        }
        return new OldList(bytes, text, handwritten, previous, handwrittenDestinations,
                handwrittenOldNames);
    }

    /** A row of the old list, its destination checked as every listed path is. */
    private static Row checkedRow(String line) throws IOException {
        Row row = parseRow(line, "Invalid row in patch-list.txt: " + line);
        PatchPaths.checkedPath(row.destination());
        return row;
    }

    /** The identity of a mod across versions: its Fabric id, else its folded file name. */
    private static String modKey(Path file, String metadata) {
        String id = FabricMetadata.validId(metadata);
        return id != null ? "fabric:" + id : "file:" + fold(file.getFileName().toString());
    }

    private static String fold(String text) {
        return Text.fold(text);
    }
}
