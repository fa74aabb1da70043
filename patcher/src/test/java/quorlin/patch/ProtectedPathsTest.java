package quorlin.patch;

import static org.junit.jupiter.api.Assertions.assertEquals;

import org.junit.jupiter.params.ParameterizedTest;
import org.junit.jupiter.params.provider.CsvSource;

class ProtectedPathsTest {
    @ParameterizedTest(name = "{0} -> {1}")
    @CsvSource(delimiter = '|', value = {
        // worlds: protected except each world's datapacks folder
        "saves|true",
        "saves/World|true",
        "saves/World/level.dat|true",
        "saves/World/datapacks|false",
        "saves/World/datapacks/pack.zip|false",
        "Saves/World/DataPacks/pack.zip|false",
        "saves/World/region/datapacks|true",
        // private folders, top level only
        "logs/latest.txt|true",
        "LOGS|true",
        "journeymap/data/x.dat|true",
        "web/manifest.patch|true",
        "player-kit/Run Patch.cmd|true",
        "config/journeymap/client.toml|false",
        // private files, top level only
        "manifest.json|true",
        "Instance.cfg|true",
        "Run Patch.cmd|true",
        "Build Patch List.cmd|true",
        "Publish Patch.cmd|true",
        "Create Signing Keys.cmd|true",
        "WATCH AND UPLOAD.CMD|true",
        "Quorlin-Fernshade-Patch.jar|true",
        "QUORLIN-FERNSHADE-PATCH.JAR|true",
        "patch-scope.txt|true",
        "config/manifest.json|false",
        "scripts/run patch.cmd|false",
        "scripts/Watch and Upload.cmd|false",
        "Create Signing Keys.cmd.txt|false",
        // credential names, by the base of any segment
        "config/secrets.json|true",
        "config/Token|true",
        "config/credentials/x.json|true",
        "config/password.txt.bak|true",
        "config/my-secrets.json|false",
        "config/tokenizer.json|false",
        // endings, on any segment
        "config/server.pem|true",
        "config/debug.log|true",
        "config/store.jks/readme.txt|true",
        "config/KEYS.KEY|true",
        "config/debug.log.txt|false",
        // hidden segments, the dot segments among them
        "mods/.hidden.jar|true",
        ".quorlin-fernshade-patch/release|true",
        "config/./a.toml|true",
        "config/../logs|true",
        // optional preferences are the maker's to ship
        "options.txt|false",
        "servers.dat|false",
        "config/options.txt|false",
        // malformed paths are the path rules' business, not this one's
        "''|false",
        "mods//a.jar|false",
        "mods/example.jar|false",
    })
    void decidesWhatBelongsToThePlayer(String path, boolean expected) {
        assertEquals(expected, ProtectedPaths.isProtected(path));
    }
}
