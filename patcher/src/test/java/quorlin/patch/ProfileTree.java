package quorlin.patch;

import java.io.IOException;
import java.io.UncheckedIOException;
import java.nio.charset.StandardCharsets;
import java.nio.file.Files;
import java.nio.file.LinkOption;
import java.nio.file.Path;
import java.util.Map;
import java.util.SortedMap;
import java.util.TreeMap;
import java.util.stream.Stream;

/**
 * A snapshot of a whole folder tree for byte-identity checks: every entry's relative path mapped
 * to "folder", "link to {target}" or the SHA-256 of its bytes. Two equal snapshots mean the same
 * names, kinds, links and contents; the map shows what differs when they are not.
 */
final class ProfileTree {
    private ProfileTree() {
    }

    /**
     * The snapshot of a profile that a release was installed into: these entries, and the
     * updater folder with its lock and the record of that release.
     */
    static SortedMap<String, String> afterRelease(long release, Map<String, String> entries) {
        SortedMap<String, String> tree = new TreeMap<>(entries);
        tree.put(".quorlin-fernshade-patch", "folder");
        tree.put(".quorlin-fernshade-patch/lock", Releases.sha(new byte[0]));
        tree.put(".quorlin-fernshade-patch/release",
                Releases.sha(Long.toString(release).getBytes(StandardCharsets.US_ASCII)));
        return tree;
    }

    static SortedMap<String, String> snapshot(Path root) throws IOException {
        SortedMap<String, String> tree = new TreeMap<>();
        try (Stream<Path> walk = Files.walk(root)) {
            walk.filter(path -> !path.equals(root)).forEach(path -> {
                String name = root.relativize(path).toString().replace('\\', '/');
                try {
                    if (Files.isSymbolicLink(path)) {
                        tree.put(name, "link to " + Files.readSymbolicLink(path));
                    } else if (Files.isDirectory(path, LinkOption.NOFOLLOW_LINKS)) {
                        tree.put(name, "folder");
                    } else {
                        tree.put(name, Releases.sha(Files.readAllBytes(path)));
                    }
                } catch (IOException e) {
                    throw new UncheckedIOException(e);
                }
            });
        }
        return tree;
    }
}
