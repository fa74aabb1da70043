package quorlin.patch;

import java.io.IOException;
import java.nio.file.DirectoryStream;
import java.nio.file.Files;
import java.nio.file.LinkOption;
import java.nio.file.Path;
import java.nio.file.attribute.BasicFileAttributes;
import java.util.Set;

/**
 * The rules for relative paths inside an instance, their text form, and their mapping onto a
 * profile.
 */
final class PatchPaths {
    static final int PATH_LIMIT = 240;
    static final int SEGMENT_LIMIT = 160;
    private static final String FORBIDDEN = "<>:\"\\|?*";
    /** The reserved Windows device names, in lower case. */
    private static final Set<String> WINDOWS_DEVICES = Set.of(
            "con", "prn", "aux", "nul", "conin$", "conout$",
            "com1", "com2", "com3", "com4", "com5", "com6", "com7", "com8", "com9",
            "lpt1", "lpt2", "lpt3", "lpt4", "lpt5", "lpt6", "lpt7", "lpt8", "lpt9");
    /** The shortest and longest of the device names ("con", "conout$"). */
    private static final int DEVICE_SHORTEST = 3;
    private static final int DEVICE_LONGEST = 7;

    private PatchPaths() {
    }

    /** The last segment of a patch path: the file's own name. */
    static String fileName(String path) {
        return path.substring(path.lastIndexOf('/') + 1);
    }

    /** Validates a path that may be shipped, written or deleted, and returns it unchanged. */
    static String checkedPath(String path) throws IOException {
        validatePath(path, false);
        return path;
    }

    /** Validates a line of the scope file. */
    static void checkedScopePath(String path) throws IOException {
        validatePath(path, true);
    }

    static void validatePath(String path, boolean scope) throws IOException {
        if (path.length() > PATH_LIMIT || (!scope && ProtectedPaths.isProtected(path))) {
            throw new IOException("Unsupported modpack path: " + path);
        }
        int segments = 0;
        for (int start = 0; start <= path.length(); ) {
            int end = Text.segmentEnd(path, start);
            if (!safeSegment(path.substring(start, end))) {
                throw new IOException("Unsafe modpack path: " + path);
            }
            segments++;
            start = end + 1;
        }
        int firstEnd = Text.segmentEnd(path, 0);
        if (!scope && firstEnd == 4 && path.regionMatches(true, 0, "mods", 0, 4)
                && (segments != 2 || !Text.fold(path).endsWith(".jar"))) {
            throw new IOException("The mods folder accepts only named JAR files.");
        }
    }

    private static boolean safeSegment(String segment) {
        if (segment.isEmpty() || segment.length() > SEGMENT_LIMIT) {
            return false;
        }
        for (int i = 0; i < segment.length(); i++) {
            char c = segment.charAt(i);
            if (c < 0x20 || c == 0x7F || FORBIDDEN.indexOf(c) >= 0) {
                return false;
            }
        }
        if (segment.startsWith(".") || segment.startsWith(" ")
                || segment.endsWith(".") || segment.endsWith(" ")) {
            return false;
        }
        return !isDevice(segment);
    }

    /** Whether the segment's base (before its first dot, trailing spaces dropped) is a device. */
    private static boolean isDevice(String segment) {
        int dot = segment.indexOf('.');
        int end = dot < 0 ? segment.length() : dot;
        while (end > 0 && Character.isSpaceChar(segment.charAt(end - 1))
                && !isNoBreakSpace(segment.charAt(end - 1))) {
            end--;
        }
        // Folding never shortens a name, and lengthens one only by a combining dot that no
        // device name holds: a base of another length than the device names' needs no look-up.
        // A path has a few segments, a release thousands of paths.
        return end >= DEVICE_SHORTEST && end <= DEVICE_LONGEST
                && WINDOWS_DEVICES.contains(Text.fold(segment.substring(0, end)));
    }

    private static boolean isNoBreakSpace(char c) {
        return c == '\u00A0' || c == '\u2007' || c == '\u202F';
    }

    /**
     * Maps a validated patch path onto the profile (its real path) without following a link out
     * of it, and returns the joined, unresolved path.
     */
    static Path safeTarget(Path profile, String path) throws IOException {
        return safeTarget(profile, null, path);
    }

    /**
     * The same, for a caller that already holds the profile's real path (realProfile); with
     * null it is looked up on first need. An update maps thousands of paths onto one profile,
     * and each look-up reads every folder above it.
     */
    static Path safeTarget(Path profile, Path realProfile, String path) throws IOException {
        return mappedTarget(profile, realProfile, path).path();
    }

    /**
     * A path mapped onto the profile by {@link #safeTarget}, with the status of the file there
     * as the mapping read it without following links (null when nothing is there), so that
     * the update's check needs no second status read to learn whether it exists and its size.
     */
    record Target(Path path, BasicFileAttributes attributes) {
    }

    /** {@link #safeTarget}, keeping the status that its last step read. */
    static Target mappedTarget(Path profile, Path realProfile, String path) throws IOException {
        Path current = profile;
        // Below the profile's own real place, a plain folder or file lies where its parent
        // does, so one look-up of the profile serves every plain step. When that place lies
        // within the profile's path (the update's case: its profile is a real path), so does
        // every plain step below it; otherwise each one's place is built up step by step.
        Boolean realInside = realProfile == null ? null : realProfile.startsWith(profile);
        Path plainReal = null;
        BasicFileAttributes attributes = null;
        for (int start = 0; start <= path.length(); ) {
            int end = Text.segmentEnd(path, start);
            String segment = path.substring(start, end);
            boolean last = end == path.length();
            start = end + 1;
            current = current.resolve(segment);
            if (plainReal != null) {
                plainReal = plainReal.resolve(segment);
            }
            try {
                attributes = Files.readAttributes(
                        current, BasicFileAttributes.class, LinkOption.NOFOLLOW_LINKS);
            } catch (java.nio.file.NoSuchFileException absent) {
                attributes = null;
                continue;
            }
            // On Windows a junction reports as a directory, and a file carrying a reparse point
            // as "other", never as a regular file.
            boolean expected = last ? attributes.isRegularFile() : attributes.isDirectory();
            if (!expected) {
                throw new IOException("Unexpected file or link: " + current);
            }
            // A reparse point (a junction on Windows reads as a folder that is also "other")
            // is looked up itself.
            Path real;
            if (attributes.isOther()) {
                real = current.toRealPath();
            } else {
                if (realInside == null) {
                    realProfile = profile.toRealPath();
                    realInside = realProfile.startsWith(profile);
                }
                if (realInside) {
                    continue;
                }
                if (plainReal == null) {
                    plainReal = realProfile.resolve(profile.relativize(current));
                }
                real = plainReal;
            }
            if (!real.startsWith(profile)) {
                throw new IOException("A patch path points outside the profile.");
            }
        }
        checkedListedPath(profile, path);
        return new Target(current, attributes);
    }

    /**
     * Refuses a path that reaches, through another name of an existing entry, a place that its
     * own text could not name: on NTFS "SCREEN~1" opens screenshots, which the text rules
     * refuse. The place is named as its folders list it and checked with the same rules.
     */
    static void checkedListedPath(Path base, String path) throws IOException {
        String listed = listedPath(base, path);
        if (!listed.equals(path)) {
            try {
                validatePath(listed, false);
            } catch (IOException refused) {
                throw new IOException("Unsafe modpack path: " + path, refused);
            }
        }
    }

    /**
     * The path with each existing segment that is another name of its entry replaced by the
     * name its folder lists; the very same text when there is none. The other names that a
     * volume makes by itself are NTFS's 8.3 short names, and those always hold a "~" (names
     * that already fit 8.3 get none, and other letter case is already folded by the rules), so
     * a segment without one needs no look-up: plain paths cost nothing here.
     */
    static String listedPath(Path base, String path) throws IOException {
        if (path.indexOf('~') < 0) {
            return path;
        }
        String[] segments = path.split("/", -1);
        boolean renamed = false;
        Path current = base;
        for (int i = 0; i < segments.length; i++) {
            current = current.resolve(segments[i]);
            if (!Files.exists(current, LinkOption.NOFOLLOW_LINKS)) {
                break;
            }
            if (segments[i].indexOf('~') >= 0) {
                String name = listedName(current);
                if (name == null) {
                    throw new IOException("Unsafe modpack path: " + path);
                }
                renamed |= !name.equals(segments[i]);
                segments[i] = name;
            }
        }
        return renamed ? String.join("/", segments) : path;
    }

    /**
     * The name under which its folder lists an existing entry, or null when no single listed
     * name is that entry. On Windows the real path spells every name as listed; Linux keeps
     * the name as asked (ntfs-3g opens a short name that its listing never shows), so there
     * the listed entry with the same file key answers.
     */
    private static String listedName(Path entry) throws IOException {
        String asked = entry.getFileName().toString();
        String real = entry.toRealPath(LinkOption.NOFOLLOW_LINKS).getFileName().toString();
        if (!real.equals(asked)) {
            return real;
        }
        Object key = Files.readAttributes(entry, BasicFileAttributes.class,
                LinkOption.NOFOLLOW_LINKS).fileKey();
        String found = null;
        int same = 0;
        try (DirectoryStream<Path> folder = Files.newDirectoryStream(entry.getParent())) {
            for (Path listed : folder) {
                String name = listed.getFileName().toString();
                if (name.equals(asked)) {
                    return asked;
                }
                if (key != null && key.equals(Files.readAttributes(listed,
                        BasicFileAttributes.class, LinkOption.NOFOLLOW_LINKS).fileKey())) {
                    found = name;
                    same++;
                }
            }
        }
        // Two names of one file (hard links) leave it open which one the short name belongs to.
        return same == 1 ? found : null;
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

    /** Checks that the folder holds a plain "mods" folder and returns its real path. */
    static Path validProfile(Path folder) throws IOException {
        Path real = folder.toRealPath();
        if (!Files.isDirectory(real.resolve("mods"), LinkOption.NOFOLLOW_LINKS)) {
            throw new IOException(
                    "Choose the Minecraft profile folder containing the mods folder.");
        }
        return real;
    }
}
