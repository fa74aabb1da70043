package quorlin.patch;

import static org.junit.jupiter.api.Assertions.assertEquals;
import static org.junit.jupiter.api.Assertions.assertTrue;

import java.nio.file.Files;
import java.nio.file.Path;
import java.util.List;
import java.util.Map;
import org.junit.jupiter.api.Assumptions;
import org.junit.jupiter.api.BeforeEach;
import org.junit.jupiter.api.Test;
import org.junit.jupiter.api.io.TempDir;

/**
 * The real patcher writes every temporary file (downloads, backups, the sibling of an atomic
 * write, the publisher's copies) through the handle that created it exclusively: strace shows
 * one open of each, with O_CREAT|O_EXCL. A second open by name would follow a link planted
 * under that name in between.
 */
class TemporaryFilesTest {
    @TempDir
    Path root;

    @BeforeEach
    void needsStrace() {
        Assumptions.assumeTrue(ApplyMatrix.straceWorks(), "strace cannot trace a child here");
    }

    static void assertOpenedOnceExclusively(Map<String, List<String>> opens) {
        opens.forEach((path, flags) -> {
            assertEquals(1, flags.size(), path + " opened as " + flags);
            assertTrue(flags.get(0).contains("O_CREAT") && flags.get(0).contains("O_EXCL"),
                    path + " opened as " + flags);
        });
    }

    @Test
    void theUpdateOpensEachDownloadBackupAndRecordSiblingOnce() throws Exception {
        try (ApplyMatrix matrix = ApplyMatrix.create(root)) {
            Path profile = matrix.freshProfile();
            ApplyMatrix.Run run = matrix.checkTracing(profile, ApplyMatrix.OPENS);
            assertEquals(0, run.status(), run.err());
            assertEquals(matrix.after(), ApplyMatrix.files(profile));
            assertOpenedOnceExclusively(
                    ApplyMatrix.temporaryOpens(run, "download-", "previous-", ".patch-"));
        }
    }

    @Test
    void publishOpensEachObjectKitCopyAndManifestSiblingOnce() throws Exception {
        Path home = MakerFixture.create(root, "publisher #1 \u00fc", null).withPatcherArchive()
                .withKeys().folder;
        MakerFixture.write(home, "instance/mods/a %.jar", "a mod");
        MakerFixture.write(home, "instance/config/b=1.toml", "b = 1");
        Files.writeString(home.resolve("patch-list.txt"), "instance/mods/a %.jar | mods/a.jar\n"
                + "instance/config/b=1.toml | config/b.toml\n");

        ApplyMatrix.Run run = ApplyMatrix.tracing(ApplyMatrix.OPENS,
                home.resolve(PublisherFolder.PATCHER), List.of(),
                List.of("publish", "https://cdn.example.org/pack/manifest.patch"), root);
        assertEquals(0, run.status(), run.err());
        Map<String, List<String>> opens = ApplyMatrix.temporaryOpens(run, ".publish-", ".patch-");
        // Two content objects and two kit copies; the manifest and feed.properties.
        assertEquals(6, opens.size(), opens.toString());
        assertOpenedOnceExclusively(opens);
    }
}
