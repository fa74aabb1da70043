package quorlin.patch;

import static org.junit.jupiter.api.Assertions.assertArrayEquals;
import static org.junit.jupiter.api.Assertions.assertEquals;
import static org.junit.jupiter.api.Assertions.assertNotEquals;
import static org.junit.jupiter.api.Assertions.assertTrue;

import java.io.ByteArrayOutputStream;
import java.io.IOException;
import java.io.PrintStream;
import java.net.URI;
import java.nio.charset.StandardCharsets;
import java.nio.file.Files;
import java.nio.file.Path;
import java.util.ArrayList;
import java.util.List;
import java.util.stream.Stream;
import org.junit.jupiter.api.Assumptions;
import org.junit.jupiter.api.BeforeAll;
import org.junit.jupiter.api.DynamicTest;
import org.junit.jupiter.api.TestFactory;
import org.junit.jupiter.api.io.TempDir;

/**
 * Fails or kills the real `publish` at each write and rename it makes in web/, the folder the
 * maker uploads: web/ never holds a partial object or manifest, the previous release stays
 * whole, a failed call leaves no temporary file, and the next publish completes.
 */
class PublishFaultTest {
    private static final URI URL = URI.create("https://cdn.example.org/pack/manifest.patch");

    @TempDir
    static Path root;
    static Path template;
    static List<ApplyMatrix.Call> points;
    static int homes;

    @BeforeAll
    static void publishOnceAndTraceTheNextRelease() throws Exception {
        Assumptions.assumeTrue(ApplyMatrix.straceWorks(), "strace cannot trace a child here");
        template = MakerFixture.create(root, "publisher #1", null).withPatcherArchive()
                .withKeys().folder;
        List<String> rows = new ArrayList<>();
        for (int i = 0; i < 4; i++) {
            String name = i < 2 ? "mods/mod " + i + " \u00fc.jar" : "config/set=" + i + "%.toml";
            MakerFixture.write(template, "instance/" + name, "release 1 of " + name);
            rows.add("instance/" + name + " | " + name);
        }
        Files.write(template.resolve("patch-list.txt"), rows);
        Publisher.publish(template, URL, null, new PrintStream(new ByteArrayOutputStream(), true,
                StandardCharsets.UTF_8));
        // The next release changes two files.
        MakerFixture.write(template, "instance/mods/mod 0 \u00fc.jar", "release 2, bigger");
        MakerFixture.write(template, "instance/config/set=3%.toml", "release 2 settings");

        Path home = copy();
        ApplyMatrix.Run plain = publish(home);
        assertEquals(0, plain.status(), plain.err());
        points = ApplyMatrix.profileCalls(plain, home.resolve("web")).stream()
                .filter(call -> !call.name().equals("mkdir")).toList();
        assertTrue(points.size() >= 6, points.toString());
    }

    static Path copy() throws IOException {
        return TestSupport.copyTree(template, root.resolve("home " + (++homes)));
    }

    static ApplyMatrix.Run publish(Path home, String... straceOptions) throws Exception {
        return ApplyMatrix.traced(home.resolve(PublisherFolder.PATCHER), List.of(),
                List.of("publish", URL.toString()), root, straceOptions);
    }

    /** Every object named by its digest, and the manifest the old one or the new one whole. */
    static void assertWhole(Path home, byte[] oldManifest) throws IOException {
        Path web = home.resolve("web");
        try (Stream<Path> objects = Files.list(web.resolve("files"))) {
            for (Path object : (Iterable<Path>) objects::iterator) {
                String name = object.getFileName().toString();
                if (name.endsWith(".bin")) {
                    assertEquals(name, Digests.hash(object) + ".bin", "a partial object");
                }
            }
        }
        byte[] manifest = Files.readAllBytes(web.resolve("manifest.patch"));
        byte[] key = SigningKeys.readKey(home, PublisherFolder.PUBLIC_KEY);
        Feed feed = ReleaseManifest.readFeed(manifest,
                ReleaseManifest.publicKey(Digests.encode(key)));
        if (feed.sequence() == 1) {
            assertArrayEquals(oldManifest, manifest);
        }
        for (FileEntry entry : feed.entries()) {
            assertTrue(Files.exists(web.resolve("files").resolve(entry.sha() + ".bin")),
                    "the manifest names a missing object: " + entry.path());
        }
    }

    static List<String> temporaries(Path home) throws IOException {
        try (Stream<Path> walk = Files.walk(home.resolve("web"))) {
            return walk.map(path -> path.getFileName().toString())
                    .filter(name -> name.endsWith(".tmp")).toList();
        }
    }

    @TestFactory
    Stream<DynamicTest> aFailedOrKilledPublishLeavesWebWhole() {
        List<DynamicTest> tests = new ArrayList<>();
        int turn = 0;
        for (ApplyMatrix.Call point : points) {
            String error = point.name().startsWith("rename")
                    ? List.of("EACCES", "EXDEV", "EPERM").get(turn++ % 3)
                    : point.name().startsWith("unlink") ? "EACCES"
                    : List.of("ENOSPC", "EIO").get(turn++ % 2);
            for (String action : List.of("error=" + error, "signal=SIGKILL")) {
                tests.add(DynamicTest.dynamicTest(action + " at " + point.shape(), () -> {
                    Path home = copy();
                    byte[] old = Files.readAllBytes(home.resolve("web/manifest.patch"));
                    ApplyMatrix.Run run = publish(home, "-e",
                            ApplyMatrix.inject(point, action));
                    assertNotEquals(0, run.status(), run.out());
                    if (action.startsWith("error")) {
                        assertTrue(run.err().startsWith("Patch stopped: "), run.err());
                        assertEquals(List.of(), temporaries(home));
                    }
                    assertWhole(home, old);
                    Publisher.publish(home, URL, null, new PrintStream(
                            new ByteArrayOutputStream(), true, StandardCharsets.UTF_8));
                    assertWhole(home, old);
                    TestSupport.deleteTree(home);
                }));
            }
        }
        return tests.stream();
    }
}
