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
 * Which paths of an instance belong to the player or the publisher, never to a patch, and the
 * scan that lists the files of the maker's instance that a release ships.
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

    static final LinkOption[] NO_LINKS = {LinkOption.NOFOLLOW_LINKS};

    static final Set<String> PRIVATE_FOLDERS = Set.of(
            "logs", "crash-reports", "screenshots", "backups", "cache", "downloads", "natives",
            "libraries", "assets", "versions", "web", "player-kit", "journeymap", "xaero",
            "xaeroworldmap", "xaerominimap", "waypoints", "debug", "replay_recordings");

    static final Set<String> PRIVATE_FILES = Set.of(
            // per-player game state
            "command_history.txt", "realms_persistence.json", "usercache.json",
            "usernamecache.json",
            // instance metadata of game launchers and pack formats
            "minecraftinstance.json", "instance.cfg", "instance.json", "mmc-pack.json",
            "modrinth.index.json", "manifest.json",
            // launcher profiles and accounts
            "launcher_profiles.json", "launcher_accounts.json",
            // this system's own files
            "patch-list.txt", "patch-list.previous.txt", "patch-scope.txt", "patch-instance.txt",
            "feed.properties", "quorlin-fernshade-patch.jar", "manifest.patch",
            // the command scripts that come with the patcher
            "build patch list.cmd", "publish patch.cmd", "run patch.cmd");

    static final Set<String> CREDENTIAL_NAMES = Set.of(
            "secrets", "secret", "credentials", "credential", "token", "tokens", "password",
            "passwords");

    // Most segments are too short or too long to be a credential name: no look-up for them.
    private static final int CREDENTIAL_SHORTEST =
            CREDENTIAL_NAMES.stream().mapToInt(String::length).min().orElse(0);
    private static final int CREDENTIAL_LONGEST =
            CREDENTIAL_NAMES.stream().mapToInt(String::length).max().orElse(0);

    static final List<String> PROTECTED_ENDINGS = List.of(".key", ".pem", ".p12", ".jks", ".log");

    private InstanceFiles() {
    }

    /** True when the relative path names something a patch must never ship or write. */
    static boolean isProtected(String path) {
        // Segments are taken by index rather than split: the scan asks this for every file.
        String folded = Text.fold(path);
        int length = folded.length();
        int firstEnd = segmentEnd(folded, 0);
        String first = folded.substring(0, firstEnd);
        if (first.equals("saves")) {
            int secondEnd = firstEnd < length ? segmentEnd(folded, firstEnd + 1) : length;
            boolean datapacks = secondEnd < length
                    && folded.substring(secondEnd + 1, segmentEnd(folded, secondEnd + 1))
                            .equals("datapacks");
            if (!datapacks) {
                return true;
            }
        }
        if (PRIVATE_FOLDERS.contains(first) || PRIVATE_FILES.contains(first)) {
            return true;
        }
        for (int start = 0; start <= length; ) {
            int end = segmentEnd(folded, start);
            if (end > start && folded.charAt(start) == '.') {
                return true;
            }
            int dot = folded.indexOf('.', start);
            int baseEnd = dot >= 0 && dot < end ? dot : end;
            int baseLength = baseEnd - start;
            if (baseLength >= CREDENTIAL_SHORTEST && baseLength <= CREDENTIAL_LONGEST
                    && CREDENTIAL_NAMES.contains(folded.substring(start, baseEnd))) {
                return true;
            }
            for (String ending : PROTECTED_ENDINGS) {
                if (end - start >= ending.length()
                        && folded.startsWith(ending, end - ending.length())) {
                    return true;
                }
            }
            start = end + 1;
        }
        return false;
    }

    /** The end of the segment that starts at start: the next "/" or the end of the text. */
    static int segmentEnd(String path, int start) {
        int end = path.indexOf('/', start);
        return end < 0 ? path.length() : end;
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

    /** The path relative to the base, with "/" separators; empty when both are the same. */
    static String relative(Path base, Path path) {
        String separator = path.getFileSystem().getSeparator();
        String full = path.toString();
        String prefix = base.toString();
        String text;
        // Plain text slicing first: the scan and the list build ask this for every file.
        if (full.startsWith(prefix) && full.length() > prefix.length()
                && (prefix.endsWith(separator) || full.startsWith(separator, prefix.length()))) {
            text = full.substring(prefix.length() + (prefix.endsWith(separator) ? 0 : 1));
        } else {
            text = base.relativize(path).toString();
        }
        return separator.equals("/") ? text : text.replace(separator, "/");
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
        String startPath = relative(instance, start);
        if (isProtected(startPath) || Files.isSymbolicLink(start)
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
                        if (!folder.equals(start) && (isProtected(relative(instance, folder))
                                || (attributes.isOther()
                                        && !inside(instance, folder.toRealPath())))) {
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
                        String path = relative(instance, file);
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
                            if (isProtected(path)) {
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
