package quorlin.patch;

import java.io.IOException;
import java.nio.file.DirectoryStream;
import java.nio.file.FileVisitOption;
import java.nio.file.FileVisitResult;
import java.nio.file.Files;
import java.nio.file.LinkOption;
import java.nio.file.Path;
import java.nio.file.SimpleFileVisitor;
import java.nio.file.attribute.BasicFileAttributes;
import java.util.ArrayList;
import java.util.Collections;
import java.util.EnumSet;
import java.util.List;
import java.util.Map;
import java.util.Set;
import java.util.TreeMap;

/**
 * The scan that lists the files of the maker's instance that a release ships, and whether that
 * release is a dedicated server's.
 */
final class InstanceFiles {
    /** Top-level folders that the scan walks by default. */
    static final Set<String> SHARED_FOLDERS = Set.of(
            "mods", "config", "defaultconfigs", "resourcepacks", "shaderpacks", "datapacks",
            "global_packs", "globalpacks", "kubejs", "scripts", "patchouli_books", "openloader",
            "paxi");

    /** Top-level files of the player's own preferences: shipped only when the scope names them. */
    static final Set<String> OPTIONAL_PREFERENCES = Set.of(
            "options.txt", "optionsof.txt", "optionsshaders.txt", "servers.dat",
            "servers.dat_old", "user-prefs.json", "cherishedworlds-favorites.dat", "emi.json",
            "imgui.ini");

    /**
     * Top-level files of a dedicated server's own state (its settings, operators, whitelist and
     * bans): a check must never reset them, so they ship only when the scope names them.
     */
    static final Set<String> SERVER_STATE = Set.of(
            "server.properties", "ops.json", "whitelist.json", "banned-players.json",
            "banned-ips.json", "eula.txt");

    /**
     * The scope file's line that makes the list one for a dedicated server. As a path it would
     * be refused for its ":", so no scope file that worked before holds it.
     */
    static final String SERVER_SIDE = "side: server";

    /** Top-level files that only a dedicated server's folder holds. */
    private static final List<String> SERVER_FOLDER_FILES = List.of("server.properties",
            "eula.txt");

    static final LinkOption[] NO_LINKS = {LinkOption.NOFOLLOW_LINKS};

    private InstanceFiles() {
    }

    /**
     * Lists the files of the instance (its real path) that a release ships, ordered by relative
     * path in UTF-16 order, after the default folders and the scope file's inclusions and
     * exclusions.
     */
    static List<Path> scan(Path instance, Path scopeFile) throws IOException {
        TreeMap<String, Path> sources = new TreeMap<>();
        List<String> excludes = new ArrayList<>();
        List<String> includes = new ArrayList<>();
        if (Files.exists(scopeFile)) {
            for (String line : SafeFiles.readLines(scopeFile)) {
                String trimmed = Text.trim(line);
                if (trimmed.isEmpty() || trimmed.startsWith("#") || trimmed.equals(SERVER_SIDE)) {
                    continue;
                }
                if (trimmed.startsWith("- ")) {
                    excludes.add(scopeEntry(trimmed.substring(2)));
                } else {
                    includes.add(scopeEntry(trimmed));
                }
            }
        }
        try (DirectoryStream<Path> entries = Files.newDirectoryStream(instance)) {
            for (Path entry : entries) {
                String name = Text.fold(entry.getFileName().toString());
                boolean file = Files.isRegularFile(entry, NO_LINKS);
                if ((file && !OPTIONAL_PREFERENCES.contains(name)
                        && !SERVER_STATE.contains(name)) || SHARED_FOLDERS.contains(name)) {
                    add(instance, entry, sources, excludes);
                }
            }
        }
        for (String include : includes) {
            Path start = instance.resolve(include);
            if (!Files.exists(start, NO_LINKS)) {
                continue;
            }
            for (Path step = start; !step.equals(instance); step = step.getParent()) {
                if (Files.isSymbolicLink(step) || !inside(instance, step.toRealPath())) {
                    throw new IOException("The selected path contains a link: " + include);
                }
            }
            // Walked under the names its folders list: an 8.3 short name (SCREEN~1) would
            // put a protected folder's files under a name the rules do not know.
            start = instance.resolve(PatchPaths.listedPath(instance, include));
            add(instance, start, sources, excludes);
        }
        return Collections.unmodifiableList(new ArrayList<>(sources.values()));
    }

    /** Whether the scope file holds the line that makes the list one for a dedicated server. */
    static boolean serverScope(Path scopeFile) throws IOException {
        if (!Files.exists(scopeFile)) {
            return false;
        }
        for (String line : SafeFiles.readLines(scopeFile)) {
            if (Text.trim(line).equals(SERVER_SIDE)) {
                return true;
            }
        }
        return false;
    }

    /**
     * Why a list of the instance (null for none) is a dedicated server's, as a sentence; null for
     * a player's list. The scope file's line says so, or the instance is itself a server's folder.
     */
    static String serverRelease(Path instance, Path scopeFile) throws IOException {
        if (serverScope(scopeFile)) {
            return "The list is for a dedicated server, because patch-scope.txt holds the line "
                    + SERVER_SIDE + ".";
        }
        if (instance == null) {
            return null;
        }
        for (String name : SERVER_FOLDER_FILES) {
            if (Files.isRegularFile(instance.resolve(name), NO_LINKS)) {
                return "The list is for a dedicated server, because the instance holds " + name
                        + ".";
            }
        }
        return null;
    }

    private static String scopeEntry(String text) throws IOException {
        String entry = Text.stripTrailing(text);
        if (entry.endsWith("/")) {
            entry = entry.substring(0, entry.length() - 1);
        }
        PatchPaths.checkedScopePath(entry);
        return entry;
    }

    /** True when the real path lies in the instance, compared component by component. */
    private static boolean inside(Path instance, Path real) {
        return real.startsWith(instance);
    }

    private static boolean excluded(String path, List<String> excludes) {
        for (String exclude : excludes) {
            if (path.startsWith(exclude) && (path.length() == exclude.length()
                    || path.charAt(exclude.length()) == '/')) {
                return true;
            }
        }
        return false;
    }

    /** Walks one starting point without following links and puts its files into sources. */
    private static void add(Path instance, Path start, Map<String, Path> sources,
            List<String> excludes) throws IOException {
        String startPath = PatchPaths.relative(instance, start);
        if (ProtectedPaths.isProtected(startPath) || Files.isSymbolicLink(start)
                || !inside(instance, start.toRealPath())) {
            return;
        }
        int depth = Text.fold(startPath).equals("mods") ? 1 : Integer.MAX_VALUE;
        Files.walkFileTree(start, EnumSet.noneOf(FileVisitOption.class), depth,
                new SimpleFileVisitor<>() {
                    @Override
                    public FileVisitResult preVisitDirectory(Path folder,
                            BasicFileAttributes attributes) throws IOException {
                        // A plain folder lies where its parent does; a junction reports as a
                        // folder carrying a reparse point ("other"), so its real place is
                        // looked up.
                        if (folder.equals(start)) {
                            return FileVisitResult.CONTINUE;
                        }
                        if (ProtectedPaths.isProtected(PatchPaths.relative(instance, folder))
                                || (attributes.isOther()
                                        && !inside(instance, folder.toRealPath()))) {
                            return FileVisitResult.SKIP_SUBTREE;
                        }
                        return FileVisitResult.CONTINUE;
                    }

                    @Override
                    public FileVisitResult visitFile(Path file, BasicFileAttributes attributes)
                            throws IOException {
                        if (!attributes.isRegularFile()) {
                            return FileVisitResult.CONTINUE;
                        }
                        // A plain file in a folder already found inside the instance lies
                        // inside it too, so its real path needs no look-up of its own.
                        String path = PatchPaths.relative(instance, file);
                        String folded = Text.fold(path);
                        if ((folded.startsWith("mods/") && !folded.endsWith(".jar"))
                                || excluded(path, excludes)) {
                            return FileVisitResult.CONTINUE;
                        }
                        if (path.indexOf('\uFFFD') >= 0) {
                            // A name the locale's charset cannot read comes back with U+FFFD in
                            // place of its letters; listed so, it would name no file at all.
                            throw new IOException(Failures.unreadable(path));
                        }
                        try {
                            PatchPaths.checkedPath(path);
                        } catch (IOException refused) {
                            // Protected files are left out silently; the check above refuses
                            // them too, so the protected test is only needed on a refusal.
                            if (ProtectedPaths.isProtected(path)) {
                                return FileVisitResult.CONTINUE;
                            }
                            throw refused;
                        }
                        sources.put(path, file);
                        return FileVisitResult.CONTINUE;
                    }

                    @Override
                    public FileVisitResult visitFileFailed(Path file, IOException failure)
                            throws IOException {
                        throw failure;
                    }
                });
    }
}
