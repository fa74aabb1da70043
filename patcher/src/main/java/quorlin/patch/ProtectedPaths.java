package quorlin.patch;

import java.util.List;
import java.util.Set;

/**
 * Which paths of an instance belong to the player or the publisher, never to a patch: the scan
 * leaves them out and the path rules refuse them.
 */
final class ProtectedPaths {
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
            "build patch list.cmd", "publish patch.cmd", "run patch.cmd",
            "create signing keys.cmd", "watch and upload.cmd");

    static final Set<String> CREDENTIAL_NAMES = Set.of(
            "secrets", "secret", "credentials", "credential", "token", "tokens", "password",
            "passwords");

    // Most segments are too short or too long to be a credential name: no look-up for them.
    // (A plain loop rather than a stream: this class loads at every start of a check.)
    private static final int CREDENTIAL_SHORTEST = credentialLength(true);
    private static final int CREDENTIAL_LONGEST = credentialLength(false);

    static final List<String> PROTECTED_ENDINGS = List.of(".key", ".pem", ".p12", ".jks", ".log");

    private ProtectedPaths() {
    }

    private static int credentialLength(boolean shortest) {
        int found = shortest ? Integer.MAX_VALUE : 0;
        for (String name : CREDENTIAL_NAMES) {
            found = shortest ? Math.min(found, name.length()) : Math.max(found, name.length());
        }
        return found;
    }

    /** True when the relative path names something a patch must never ship or write. */
    static boolean isProtected(String path) {
        // Segments are taken by index rather than split: the scan asks this for every file.
        String folded = Text.fold(path);
        int length = folded.length();
        int firstEnd = Text.segmentEnd(folded, 0);
        String first = folded.substring(0, firstEnd);
        if (first.equals("saves")) {
            int secondEnd = firstEnd < length ? Text.segmentEnd(folded, firstEnd + 1) : length;
            boolean datapacks = secondEnd < length
                    && folded.substring(secondEnd + 1, Text.segmentEnd(folded, secondEnd + 1))
                            .equals("datapacks");
            if (!datapacks) {
                return true;
            }
        }
        if (PRIVATE_FOLDERS.contains(first) || PRIVATE_FILES.contains(first)) {
            return true;
        }
        for (int start = 0; start <= length; ) {
            int end = Text.segmentEnd(folded, start);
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
}
