package quorlin.patch;

import java.util.List;
import java.util.Set;

/** Which paths of an instance belong to the player or the publisher, never to a patch. */
final class InstanceFiles {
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

    static final List<String> PROTECTED_ENDINGS = List.of(".key", ".pem", ".p12", ".jks", ".log");

    private InstanceFiles() {
    }

    /** True when the relative path names something a patch must never ship or write. */
    static boolean isProtected(String path) {
        String[] segments = Text.fold(path).split("/", -1);
        String first = segments[0];
        if (first.equals("saves") && !(segments.length >= 3 && segments[2].equals("datapacks"))) {
            return true;
        }
        if (PRIVATE_FOLDERS.contains(first) || PRIVATE_FILES.contains(first)) {
            return true;
        }
        for (String segment : segments) {
            if (segment.startsWith(".")) {
                return true;
            }
            int dot = segment.indexOf('.');
            if (CREDENTIAL_NAMES.contains(dot < 0 ? segment : segment.substring(0, dot))) {
                return true;
            }
            for (String ending : PROTECTED_ENDINGS) {
                if (segment.endsWith(ending)) {
                    return true;
                }
            }
        }
        return false;
    }
}
