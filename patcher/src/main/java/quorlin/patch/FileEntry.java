package quorlin.patch;

import java.util.List;

/**
 * One file of a release: its patch path as the manifest gives it, the SHA-256 of its content in
 * lower-case hex, its size, and the old mod archives ("mods/{name}") that it replaces.
 */
record FileEntry(String path, String sha, long bytes, List<String> retire) {
    FileEntry {
        retire = List.copyOf(retire);
    }
}
