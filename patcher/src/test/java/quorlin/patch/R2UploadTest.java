package quorlin.patch;

import static java.nio.charset.StandardCharsets.UTF_8;
import static org.junit.jupiter.api.Assertions.assertEquals;
import static org.junit.jupiter.api.Assertions.assertFalse;
import static org.junit.jupiter.api.Assertions.assertTrue;

import java.io.IOException;
import java.nio.file.Files;
import java.nio.file.Path;
import java.nio.file.attribute.PosixFilePermissions;
import java.security.MessageDigest;
import java.util.ArrayList;
import java.util.HexFormat;
import java.util.List;
import java.util.Map;
import java.util.concurrent.TimeUnit;
import java.util.stream.Stream;
import org.junit.jupiter.api.Test;
import org.junit.jupiter.api.extension.RegisterExtension;
import org.junit.jupiter.api.io.TempDir;
import org.junit.jupiter.params.ParameterizedTest;
import org.junit.jupiter.params.provider.CsvSource;

/**
 * Uploads with Debian's real rclone to a real S3 server on loopback. Each upload runs in a child
 * JVM whose search path starts with a small recording script named rclone: it notes the
 * arguments, the object list and a digest of the secret it received, then runs the real rclone.
 */
class R2UploadTest {
    private static final String ACCESS_KEY = "test-access-key";
    // Spaces at both ends and signs: the secret must arrive exactly as typed.
    private static final String SECRET = "  Secr3t/+=%#&;$HOME \"quoted\"  ";
    private static final String A = "a".repeat(64);
    private static final String B = "b".repeat(64);
    private static final String C = "c".repeat(64);

    @RegisterExtension
    static final S3Server server = S3Server.forTestClass(ACCESS_KEY, SECRET,
            "bucket-one", "bucket-two", "bucket-three", "bucket-four");

    @TempDir
    Path root;

    @Test
    void uploadsTheListedObjectsOnceThenTheManifestWithTheSecretOnlyInTheEnvironment()
            throws Exception {
        Path web = webFolder();
        Files.writeString(web.resolve("files/stray.bin"), "not in this release");
        Child child = upload(web, "bucket-one", realRclone(), A, B, A, C);

        assertEquals(0, child.status(), Files.readString(child.err()));
        assertEquals(Map.of(
                "files/" + A + ".bin", "content a",
                "files/" + B + ".bin", "content b",
                "files/" + C + ".bin", "content c",
                "manifest.patch", "signed manifest"), server.objects("bucket-one"));

        List<String> puts = server.requests().stream()
                .filter(r -> r.startsWith("PUT /bucket-one/")).toList();
        assertEquals(4, puts.size(), puts.toString());
        assertEquals("PUT /bucket-one/manifest.patch 200", puts.get(3));

        List<String> calls = Files.readAllLines(child.log, UTF_8);
        String list = root.resolve("tmp").toString();
        assertEquals(List.of("copy", web.resolve("files").toString(), "patch:bucket-one/files",
                "--files-from-raw"), arguments(calls, 0).subList(0, 4));
        assertTrue(arguments(calls, 0).get(4).startsWith(list + "/quorlin-patch-objects-"));
        assertTrue(arguments(calls, 0).get(4).endsWith(".txt"));
        assertEquals(List.of("--checksum", "--progress"), arguments(calls, 0).subList(5, 7));
        assertEquals(List.of(A + ".bin", B + ".bin", C + ".bin"), prefixed(calls, 0, "list "));
        assertEquals(List.of("copyto", web.resolve("manifest.patch").toString(),
                "patch:bucket-one/manifest.patch", "--ignore-times", "--progress"),
                arguments(calls, 1));
        assertEquals(List.of(
                "RCLONE_CONFIG_PATCH_ACCESS_KEY_ID=" + ACCESS_KEY,
                "RCLONE_CONFIG_PATCH_ENDPOINT=" + server.endpoint,
                "RCLONE_CONFIG_PATCH_NO_CHECK_BUCKET=true",
                "RCLONE_CONFIG_PATCH_PROVIDER=Cloudflare",
                "RCLONE_CONFIG_PATCH_STORAGE_CLASS=STANDARD",
                "RCLONE_CONFIG_PATCH_TYPE=s3"), prefixed(calls, 1, "env "));
        assertEquals(List.of(sha256(SECRET)), prefixed(calls, 1, "secret "));

        assertNoSecretAnywhere(child);
        assertEquals(List.of(), objectLists());
    }

    @ParameterizedTest(name = "without {0}: fails during {1}")
    @CsvSource({
        // rclone really fails: a missing source folder, or a missing manifest.
        "files,          copy,   bucket-two,   0",
        "manifest.patch, copyto, bucket-three, 3",
    })
    void aFailingStepStopsTheUploadAndNamesTheStep(String missing, String step, String bucket,
            int objects) throws Exception {
        Path web = webFolder();
        TestSupport.deleteTree(web.resolve(missing));
        Child child = upload(web, bucket, realRclone(), A, B, C);

        assertEquals(1, child.status());
        assertEquals("R2 upload failed during " + step + "." + System.lineSeparator(),
                child.lastErrorLine());
        assertEquals(objects, server.objects(bucket).size());
        assertFalse(server.objects(bucket).containsKey("manifest.patch"));
        List<String> calls = Files.readAllLines(child.log, UTF_8);
        assertEquals(step.equals("copy") ? 1 : 2, calls.stream().filter("call"::equals).count(),
                "a failed copy must not be followed by copyto");
        assertNoSecretAnywhere(child);
        assertEquals(List.of(), objectLists());
    }

    @Test
    void stoppingThePatcherEndsARunningRcloneAndRemovesTheObjectList() throws Exception {
        // The real rclone cannot be made to hang on demand; this one waits until it is ended.
        String hanging = "#!/bin/sh\n"
                + "trap 'kill $! 2>/dev/null; echo terminated >> \"$RECORD_LOG\"; exit 143' TERM\n"
                + "echo started >> \"$RECORD_LOG\"\n"
                + "sleep 300 &\n"
                + "wait\n";
        Path web = webFolder();
        Child child = start(web, "bucket-four", hanging, A);
        TestSupport.await("rclone to start", () -> Files.readString(child.log).contains("started"));
        assertEquals(1, objectLists().size());

        child.process.destroy(); // SIGTERM to the patcher alone, as when its console closes
        assertTrue(child.process.waitFor(60, TimeUnit.SECONDS));
        TestSupport.await("rclone to end",
                () -> Files.readString(child.log).contains("terminated"));
        assertEquals(List.of(), objectLists());
        assertEquals(Map.of(), server.objects("bucket-four"));
    }

    // --- fixtures ---------------------------------------------------------------------------

    private Path webFolder() throws IOException {
        Path web = Files.createDirectories(root.resolve("pub lisher %=# é/web"));
        Files.createDirectories(web.resolve("files"));
        Files.writeString(web.resolve("files/" + A + ".bin"), "content a");
        Files.writeString(web.resolve("files/" + B + ".bin"), "content b");
        Files.writeString(web.resolve("files/" + C + ".bin"), "content c");
        Files.writeString(web.resolve("manifest.patch"), "signed manifest");
        return web;
    }

    private static String realRclone() throws IOException, InterruptedException {
        Process which = new ProcessBuilder("sh", "-c", "command -v rclone").start();
        String path = new String(which.getInputStream().readAllBytes(), UTF_8).trim();
        assertEquals(0, which.waitFor(), "rclone is not installed");
        return "#!/bin/sh\n"
                + "{\n"
                + "  echo call\n"
                + "  for a in \"$@\"; do printf 'arg %s\\n' \"$a\"; done\n"
                + "  printf %s \"$RCLONE_CONFIG_PATCH_SECRET_ACCESS_KEY\" | sha256sum"
                + " | sed 's/ .*//; s/^/secret /'\n"
                + "  env | grep '^RCLONE_CONFIG_PATCH_' | grep -v SECRET | sort | sed 's/^/env /'\n"
                + "  prev=; for a in \"$@\"; do\n"
                + "    [ \"$prev\" = --files-from-raw ] && sed 's/^/list /' \"$a\"; prev=$a\n"
                + "  done\n"
                + "} >> \"$RECORD_LOG\"\n"
                + "exec " + path + " \"$@\"\n";
    }

    record Child(Process process, Path log, Path out, Path err, Path tmp) {
        int status() throws InterruptedException {
            return process.waitFor();
        }

        String lastErrorLine() throws IOException {
            List<String> lines = Files.readAllLines(err, UTF_8);
            return lines.isEmpty() ? "" : lines.get(lines.size() - 1) + System.lineSeparator();
        }
    }

    private Child upload(Path web, String bucket, String rclone, String... digests)
            throws Exception {
        Child child = start(web, bucket, rclone, digests);
        assertTrue(child.process.waitFor(120, TimeUnit.SECONDS));
        return child;
    }

    private Child start(Path web, String bucket, String rclone, String... digests)
            throws Exception {
        Path bin = Files.createDirectories(root.resolve("bin"));
        Path script = bin.resolve("rclone");
        Files.writeString(script, rclone);
        Files.setPosixFilePermissions(script, PosixFilePermissions.fromString("rwxr-xr-x"));
        Path tmp = Files.createDirectories(root.resolve("tmp"));
        Path log = root.resolve("rclone-calls.log");
        Files.createFile(log);
        List<String> arguments = new ArrayList<>(List.of(
                web.toString(), bucket, server.endpoint.toString(), ACCESS_KEY));
        arguments.addAll(List.of(digests));
        ProcessBuilder builder = new ProcessBuilder(TestSupport.childJvm("-Djava.io.tmpdir=" + tmp)
                .main(UploadChild.class, arguments.toArray(String[]::new)))
                .redirectOutput(root.resolve("out.txt").toFile())
                .redirectError(root.resolve("err.txt").toFile());
        Map<String, String> environment = builder.environment();
        environment.put("PATH", bin + ":" + environment.get("PATH"));
        environment.put("RECORD_LOG", log.toString());
        TestSupport.rcloneTrusts(environment, server.certificate);
        Process process = builder.start();
        process.getOutputStream().write((SECRET + "\n").getBytes(UTF_8));
        process.getOutputStream().close();
        return new Child(process, log, root.resolve("out.txt"), root.resolve("err.txt"), tmp);
    }

    private static List<String> arguments(List<String> calls, int call) {
        return prefixed(calls, call, "arg ");
    }

    private static List<String> prefixed(List<String> calls, int call, String prefix) {
        List<String> result = new ArrayList<>();
        int seen = -1;
        for (String line : calls) {
            if (line.equals("call")) {
                seen++;
            } else if (seen == call && line.startsWith(prefix)) {
                result.add(line.substring(prefix.length()));
            }
        }
        return result;
    }

    private void assertNoSecretAnywhere(Child child) throws IOException {
        byte[] secret = SECRET.trim().getBytes(UTF_8);
        List<Path> files;
        try (Stream<Path> walk = Stream.concat(Files.walk(root), Files.walk(server.folder))) {
            files = walk.filter(Files::isRegularFile).toList();
        }
        assertTrue(files.contains(child.out) && files.contains(child.log), files.toString());
        for (Path file : files) {
            String content = new String(Files.readAllBytes(file), UTF_8);
            assertFalse(content.contains(new String(secret, UTF_8)), "secret found in " + file);
        }
    }

    private List<Path> objectLists() throws IOException {
        try (Stream<Path> list = Files.list(root.resolve("tmp"))) {
            return list.filter(p -> p.getFileName().toString().startsWith("quorlin-patch-objects-"))
                    .toList();
        }
    }

    private static String sha256(String text) throws Exception {
        return HexFormat.of().formatHex(
                MessageDigest.getInstance("SHA-256").digest(text.getBytes(UTF_8)));
    }
}
