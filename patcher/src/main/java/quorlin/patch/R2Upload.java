package quorlin.patch;

import java.io.IOException;
import java.io.Writer;
import java.net.URI;
import java.nio.channels.Channels;
import java.nio.charset.StandardCharsets;
import java.nio.file.Files;
import java.nio.file.Path;
import java.util.ArrayList;
import java.util.LinkedHashSet;
import java.util.List;
import java.util.Map;
import java.util.Set;
import java.util.concurrent.TimeUnit;

/**
 * The upload target and credentials of a watch. The secret stays in the caller's buffer, which
 * the caller wipes; it is copied only into the environment of each rclone child.
 */
record R2Upload(String bucket, URI endpoint, String accessKey, char[] secret) {
    private static final String SECRET_VARIABLE = "RCLONE_CONFIG_PATCH_SECRET_ACCESS_KEY";

    /** Uploads a release's content objects, then, only if they all arrived, its manifest. */
    void upload(Path web, Feed release) throws IOException, InterruptedException {
        Set<String> names = new LinkedHashSet<>();
        for (FileEntry entry : release.entries()) {
            names.add(ReleaseManifest.objectName(entry.sha()));
        }
        Path objectList = SafeFiles.createFilled(
                Path.of(System.getProperty("java.io.tmpdir")), "quorlin-patch-objects-", ".txt",
                true, channel -> {
                    Writer writer = Channels.newWriter(channel, StandardCharsets.UTF_8);
                    for (String name : names) {
                        writer.write(name);
                        writer.write(System.lineSeparator());
                    }
                    writer.flush(); // the channel under it is closed by createFilled
                });
        // Ctrl+C during rclone ends the process before the finally below can run.
        objectList.toFile().deleteOnExit();
        try {
            // The bucket is laid out as web/ is.
            run(List.of("copy", web.resolve(PublisherFolder.OBJECTS).toString(),
                    "patch:" + bucket + "/" + PublisherFolder.OBJECTS,
                    "--files-from-raw", objectList.toString(), "--checksum", "--progress"));
            run(List.of("copyto", web.resolve(PublisherFolder.MANIFEST).toString(),
                    "patch:" + bucket + "/" + PublisherFolder.MANIFEST, "--ignore-times",
                    "--progress"));
        } finally {
            Files.deleteIfExists(objectList);
        }
    }

    /** Runs rclone once in the patcher's console, with the remote "patch" defined for it alone. */
    private void run(List<String> arguments) throws IOException, InterruptedException {
        List<String> command = new ArrayList<>();
        command.add("rclone");
        command.addAll(arguments);
        ProcessBuilder builder = new ProcessBuilder(command).inheritIO();
        Map<String, String> environment = builder.environment();
        environment.put("RCLONE_CONFIG_PATCH_TYPE", "s3");
        environment.put("RCLONE_CONFIG_PATCH_PROVIDER", "Cloudflare");
        environment.put("RCLONE_CONFIG_PATCH_NO_CHECK_BUCKET", "true");
        environment.put("RCLONE_CONFIG_PATCH_ENDPOINT", endpoint.toString());
        environment.put("RCLONE_CONFIG_PATCH_STORAGE_CLASS", "STANDARD");
        environment.put("RCLONE_CONFIG_PATCH_ACCESS_KEY_ID", accessKey);
        environment.put(SECRET_VARIABLE, new String(secret));
        // Ctrl+C or a closed console ends the patcher; the upload must not outlive it. The
        // safeguard is in place before the start, and waits for the start to finish.
        Object starting = new Object();
        Process[] started = new Process[1];
        Thread safeguard = new Thread(() -> {
            synchronized (starting) {
                if (started[0] != null) {
                    stop(started[0]);
                }
            }
        }, "rclone safeguard");
        Runtime.getRuntime().addShutdownHook(safeguard);
        try {
            synchronized (starting) {
                try {
                    started[0] = builder.start();
                } finally {
                    environment.remove(SECRET_VARIABLE);
                }
            }
            Process child = started[0];
            try {
                if (child.waitFor() != 0) {
                    throw new IOException("R2 upload failed during " + arguments.get(0) + ".");
                }
            } finally {
                if (child.isAlive()) {
                    child.destroyForcibly();
                }
            }
        } finally {
            try {
                Runtime.getRuntime().removeShutdownHook(safeguard);
            } catch (IllegalStateException shuttingDown) {
                // The safeguard is already running and ends the child itself.
            }
        }
    }

    private static void stop(Process child) {
        child.destroy();
        try {
            if (!child.waitFor(5, TimeUnit.SECONDS)) {
                child.destroyForcibly();
            }
        } catch (InterruptedException e) {
            child.destroyForcibly();
        }
    }

    @Override
    public String toString() {
        return "R2Upload[bucket=" + bucket + ", endpoint=" + endpoint + "]";
    }
}
