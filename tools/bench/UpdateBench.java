package quorlin.patch;

import java.io.IOException;
import java.io.OutputStream;
import java.lang.management.ManagementFactory;
import java.lang.management.ThreadMXBean;
import java.net.URI;
import java.nio.ByteBuffer;
import java.nio.channels.FileChannel;
import java.nio.charset.StandardCharsets;
import java.nio.file.Files;
import java.nio.file.Path;
import java.security.KeyPair;
import java.security.MessageDigest;
import java.security.NoSuchAlgorithmException;
import java.util.ArrayList;
import java.util.List;
import java.util.SplittableRandom;

/**
 * Speed and memory figures of the player's update, each as a ratio against a reference tool
 * measured in the same run on the same files: hashing against openssl (with the bare read of
 * the same files beside it), an up-to-date check against openssl over the same files (these
 * taken in turn with their reference, round by round), a fresh check against curl fetching the
 * same objects, and a 512 MiB download in a 64 MiB heap. Run through tools/bench-update.
 */
final class UpdateBench {
    private static int jars = 400;
    private static int configs = 4000;
    private static long gib = 1L << 30;

    private UpdateBench() {
    }

    public static void main(String[] args) throws Exception {
        Path work = Files.createDirectories(Path.of(args[0]));
        String jar = args[1];
        int rounds = Integer.parseInt(args.length > 2 ? args[2] : "3");
        // A divisor for a quick trial run; figures are only meaningful at full size (1).
        int scale = Integer.parseInt(args.length > 3 ? args[3] : "1");
        jars /= scale;
        configs /= scale;
        gib /= scale;
        System.out.printf("work folder %s, best of %d rounds%n", work, rounds);

        // 1. hash of one 1 GiB file against openssl dgst -sha256
        Path big = work.resolve("one-gib.bin");
        fill(big, gib, 1);
        Digests.hash(big); // JIT and page cache warm-up
        readAll(List.of(big));
        // In turn, round by round, so that other work on the machine weighs on all alike.
        double[] bigTimes = bestInTurn(rounds, () -> Digests.hash(big),
                () -> run(List.of("openssl", "dgst", "-sha256", big.toString())),
                () -> readAll(List.of(big)));
        double ours = bigTimes[0];
        double openssl = bigTimes[2];
        System.out.printf("hash of %d MiB: ours %.3f s (%.0f MB/s), openssl %.3f s (%.0f MB/s), "
                + "throughput ratio %.2f (target >= 0.85)%n", gib >> 20, ours, gib / ours / 1e6,
                openssl, gib / openssl / 1e6, openssl / ours);
        System.out.printf("read of the same %d MiB without a digest: %.3f s (%.0f MB/s), so "
                + "%.3f s of ours is the digest%n", gib >> 20, bigTimes[4],
                gib / bigTimes[4] / 1e6, ours - bigTimes[4]);
        Files.delete(big);

        // A release of 400 jars (1 GiB together) and 4,000 small config files.
        Path web = Files.createDirectories(work.resolve("web"));
        Path objects = Files.createDirectories(web.resolve("files"));
        Path installed = Files.createDirectories(work.resolve("installed").resolve("mods"))
                .getParent();
        List<FileEntry> entries = new ArrayList<>();
        List<String> installedFiles = new ArrayList<>();
        List<String> objectNames = new ArrayList<>();
        long jarSize = gib / jars;
        for (int i = 0; i < jars + configs; i++) {
            String path = i < jars ? "mods/mod-" + i + ".jar"
                    : "config/pack/setting-" + i + ".toml";
            Path file = installed.resolve(path);
            Files.createDirectories(file.getParent());
            fill(file, i < jars ? jarSize : 500 + i % 1500, 100 + i);
            String sha = Digests.hash(file);
            entries.add(new FileEntry(path, sha, Files.size(file), List.of()));
            installedFiles.add(file.toString());
            Path object = objects.resolve(ReleaseManifest.objectName(sha));
            Files.createLink(object, file);
            objectNames.add("files/" + ReleaseManifest.objectName(sha));
        }
        KeyPair keys = Releases.keys();
        Files.write(web.resolve("manifest.patch"),
                Releases.manifest(keys.getPrivate(), Releases.body(1, entries)));
        try (TlsServer server = TlsServer.serve(web)) {
            URI feed = server.url("/manifest.patch");
            Path kit = Files.createDirectories(work.resolve("kit"));
            Releases.feed(kit, feed, keys);
            List<String> java = new ArrayList<>(List.of(
                    Path.of(System.getProperty("java.home"), "bin", "java").toString(),
                    "-D" + PatcherHome.LAUNCHER_DIRECTORY + "=" + kit));
            java.addAll(TlsServer.trustOptions());

            // 2. check of the up-to-date profile against openssl over the same files
            List<String> check = new ArrayList<>(java);
            check.addAll(List.of("-jar", jar, "check", installed.toString()));
            run(check);
            List<String> dgst = new ArrayList<>(List.of("openssl", "dgst", "-sha256"));
            dgst.addAll(installedFiles);
            run(dgst);
            double[] processes = bestInTurn(rounds, () -> run(check), () -> run(dgst));
            double upToDate = processes[0];
            double dgstTime = processes[2];
            UpdateTransaction.update(installed, kit, e -> { }); // JIT warm-up, as for the hash
            List<Path> installedPaths = installedFiles.stream().map(Path::of).toList();
            hashAll(installedPaths);
            readAll(installedPaths);
            double[] inTurn = bestInTurn(rounds,
                    () -> UpdateTransaction.update(installed, kit, e -> { }),
                    () -> hashAll(installedPaths), () -> readAll(installedPaths),
                    () -> run(dgst));
            double inProcess = inTurn[0];
            double hashSame = inTurn[2];
            double readSame = inTurn[4];
            // The dgst run in turn with the in-process steps, for their ratios.
            double dgstInTurn = inTurn[6];
            System.out.printf("up-to-date check of %d files (%d MiB): patcher process %.3f s, "
                    + "in-process update %.3f s, openssl dgst %.3f s; ratio %.2f process, "
                    + "%.2f in-process (target <= 1.4 process, <= 1.1 in-process)%n",
                    jars + configs, gib >> 20, upToDate, inProcess, dgstTime,
                    upToDate / dgstTime, inProcess / dgstInTurn);
            // How much of hashing these files is reading them and how much the digest.
            System.out.printf("hash of the same %d files in one JVM: %.3f s, openssl dgst %.3f s, "
                    + "ratio %.2f; read of the same files without a digest %.3f s (%.0f %% of "
                    + "the hash), so %.3f s is the digest%n", jars + configs, hashSame,
                    dgstInTurn, hashSame / dgstInTurn, readSame, readSame / hashSame * 100,
                    hashSame - readSame);
            // What the check spends beyond reading and hashing the bytes: the manifest's
            // download, signature and parse, the path checks and status reads, the record.
            int files = jars + configs;
            // The checking thread's processor time as well: the server's share is left out,
            // and it swings less than the wall clock when others load the machine.
            System.out.printf("up-to-date check's own time beyond hashing: in-process update "
                    + "%.3f s - hash of the same %d files %.3f s = %.1f us per file "
                    + "(target < 60); thread CPU %.3f s - %.3f s = %.1f us per file%n",
                    inProcess, files, hashSame, (inProcess - hashSame) / files * 1e6,
                    inTurn[1], inTurn[3], (inTurn[1] - inTurn[3]) / files * 1e6);
            System.out.printf("patcher process's fixed cost: process %.3f s - in-process "
                    + "update %.3f s = %.3f s (JVM start, class loading, cold code)%n",
                    upToDate, inProcess, upToDate - inProcess);

            // 3. check of a fresh profile against curl fetching the same objects in turn
            Path curlConfig = work.resolve("curl.config");
            Path fetched = Files.createDirectories(work.resolve("fetched"));
            StringBuilder config = new StringBuilder();
            for (int i = 0; i < objectNames.size(); i++) {
                config.append("url = \"").append(server.url("/" + objectNames.get(i)))
                        .append("\"\noutput = \"").append(fetched.resolve("o" + i)).append("\"\n");
            }
            Files.writeString(curlConfig, config, StandardCharsets.UTF_8);
            String pem = TlsServer.certificate().toString();
            List<String> curl = List.of("curl", "-sSf", "--cacert", pem, "-K",
                    curlConfig.toString());
            List<String> curlClose = List.of("curl", "-sSf", "--cacert", pem,
                    "-H", "Connection: close", "-K", curlConfig.toString());
            Path fresh = work.resolve("fresh");
            List<String> freshCheck = new ArrayList<>(java);
            freshCheck.addAll(List.of("-jar", jar, "check", fresh.toString()));
            double freshTime = best(rounds, () -> {
                deleteTree(fresh);
                Files.createDirectories(fresh.resolve("mods"));
                run(freshCheck);
            });
            double curlTime = best(rounds, () -> run(curl));
            double curlCloseTime = best(rounds, () -> run(curlClose));
            System.out.printf("fresh check of %d files (%d MiB) over loopback TLS: patcher "
                    + "process %.3f s, curl %.3f s (one connection), curl %.3f s (a connection "
                    + "per object, as the patcher does); ratio %.2f and %.2f (target <= 1.5)%n",
                    jars + configs, gib >> 20, freshTime, curlTime, curlCloseTime,
                    freshTime / curlTime, freshTime / curlCloseTime);
            deleteTree(fresh);
            deleteTree(fetched);
        }
        deleteTree(web);
        deleteTree(installed);

        // 4. a 512 MiB download (divided like the rest) with the heap limited to 64 MiB
        long large = ReleaseManifest.FILE_LIMIT / scale;
        Path largeWeb = Files.createDirectories(work.resolve("large-web"));
        Path source = work.resolve("large.jar");
        fill(source, large, 7);
        String sha = Digests.hash(source);
        Files.createDirectories(largeWeb.resolve("files"));
        Files.move(source, largeWeb.resolve("files").resolve(ReleaseManifest.objectName(sha)));
        Files.write(largeWeb.resolve("manifest.patch"), Releases.manifest(keys.getPrivate(),
                Releases.body(1, List.of(new FileEntry("mods/large.jar", sha, large,
                        List.of())))));
        try (TlsServer server = TlsServer.serve(largeWeb)) {
            Path kit = Files.createDirectories(work.resolve("large-kit"));
            Releases.feed(kit, server.url("/manifest.patch"), keys);
            Path profile = Files.createDirectories(work.resolve("large-profile").resolve("mods"))
                    .getParent();
            List<String> command = new ArrayList<>(List.of(
                    Path.of(System.getProperty("java.home"), "bin", "java").toString(),
                    "-Xmx64m", "-D" + PatcherHome.LAUNCHER_DIRECTORY + "=" + kit));
            command.addAll(TlsServer.trustOptions());
            command.addAll(List.of("-jar", jar, "check", profile.toString()));
            double seconds = best(1, () -> run(command));
            boolean same = sha.equals(Digests.hash(profile.resolve("mods/large.jar")));
            System.out.printf("%d MiB download with -Xmx64m: %s in %.3f s (%.0f MB/s)%n",
                    large >> 20, same ? "completed and verified" : "FAILED", seconds,
                    large / seconds / 1e6);
            if (!same) {
                throw new IOException("The large download did not arrive intact.");
            }
        }
    }

    interface Step {
        void run() throws Exception;
    }

    /** The shortest of several runs, in seconds. */
    private static double best(int rounds, Step step) throws Exception {
        double best = Double.MAX_VALUE;
        for (int i = 0; i < rounds; i++) {
            long start = System.nanoTime();
            step.run();
            best = Math.min(best, (System.nanoTime() - start) / 1e9);
        }
        return best;
    }

    /**
     * SHA-256 of each file in turn with one digest and one buffer, straight on the JDK: what
     * reading and hashing these bytes costs in this JVM, whatever the patcher's build.
     */
    private static void hashAll(List<Path> files) throws IOException {
        MessageDigest digest;
        try {
            digest = MessageDigest.getInstance("SHA-256");
        } catch (NoSuchAlgorithmException e) {
            throw new IllegalStateException(e);
        }
        readAll(files, digest);
    }

    /**
     * The same reads as hashAll, into the same buffer, with no digest: how much of hashing the
     * files is reading them.
     */
    private static void readAll(List<Path> files) throws IOException {
        readAll(files, null);
    }

    /** Reads each file whole into one 64 KiB heap buffer, feeding the digest if there is one. */
    private static void readAll(List<Path> files, MessageDigest digest) throws IOException {
        ByteBuffer buffer = ByteBuffer.allocate(1 << 16);
        for (Path file : files) {
            try (FileChannel channel = FileChannel.open(file)) {
                long position = 0;
                int read;
                while ((read = channel.read(buffer.clear(), position)) >= 0) {
                    if (digest != null) {
                        digest.update(buffer.array(), 0, read);
                    }
                    position += read;
                }
            }
            if (digest != null) {
                digest.digest();
            }
        }
    }

    /**
     * Steps run in turn (A B C, A B C, ...) for several rounds: the best wall time and the best
     * processor time of this thread of each, in seconds (first wall, first CPU, second wall,
     * second CPU, ...). A step that runs a process has only its wall time to go by.
     */
    private static double[] bestInTurn(int rounds, Step... steps) throws Exception {
        ThreadMXBean threads = ManagementFactory.getThreadMXBean();
        double[] best = new double[2 * steps.length];
        java.util.Arrays.fill(best, Double.MAX_VALUE);
        for (int i = 0; i < rounds; i++) {
            for (int j = 0; j < steps.length; j++) {
                long cpu = threads.getCurrentThreadCpuTime();
                long start = System.nanoTime();
                steps[j].run();
                best[2 * j] = Math.min(best[2 * j], (System.nanoTime() - start) / 1e9);
                best[2 * j + 1] = Math.min(best[2 * j + 1],
                        (threads.getCurrentThreadCpuTime() - cpu) / 1e9);
            }
        }
        return best;
    }

    private static void run(List<String> command) throws IOException, InterruptedException {
        Process process = new ProcessBuilder(command)
                .redirectOutput(ProcessBuilder.Redirect.DISCARD)
                .redirectError(ProcessBuilder.Redirect.INHERIT).start();
        if (process.waitFor() != 0) {
            throw new IOException("Failed: " + String.join(" ", command.subList(0,
                    Math.min(6, command.size()))));
        }
    }

    /** Writes a file of pseudo-random bytes. */
    private static void fill(Path file, long size, long seed) throws IOException {
        SplittableRandom random = new SplittableRandom(seed);
        byte[] buffer = new byte[1 << 20];
        try (OutputStream out = Files.newOutputStream(file)) {
            for (long left = size; left > 0; ) {
                int n = (int) Math.min(buffer.length, left);
                for (int i = 0; i < n; i += 8) {
                    long value = random.nextLong();
                    for (int j = 0; j < 8 && i + j < n; j++) {
                        buffer[i + j] = (byte) (value >>> (8 * j));
                    }
                }
                out.write(buffer, 0, n);
                left -= n;
            }
        }
    }

    private static void deleteTree(Path root) throws IOException {
        if (!Files.exists(root)) {
            return;
        }
        try (var walk = Files.walk(root)) {
            for (Path path : walk.sorted(java.util.Comparator.reverseOrder()).toList()) {
                Files.delete(path);
            }
        }
    }
}
