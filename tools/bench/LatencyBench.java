package quorlin.patch;

import java.io.IOException;
import java.net.URI;
import java.nio.charset.StandardCharsets;
import java.nio.file.Files;
import java.nio.file.Path;
import java.security.KeyPair;
import java.util.ArrayList;
import java.util.Arrays;
import java.util.List;
import java.util.SplittableRandom;

/**
 * The fresh check over a far host: a real HTTPS server on loopback (nginx, started by
 * tools/bench-latency) reached through {@link DelayProxy} at several round trips, beside curl
 * with a connection per object, curl on one kept-alive connection, and the floor of three round
 * trips per object (TCP, TLS 1.3, the request). Prints seconds and round trips per object and
 * what 2,000 objects would take at 30 ms and 100 ms, from a straight line through the measured
 * round trips. Medians of the rounds.
 *
 * <p>Arguments: work folder (holding web/, served by nginx), patcher archive, nginx's port, the
 * server certificate as PEM, a trust store holding it, objects, rounds, round trips in ms.
 */
final class LatencyBench {
    private static final int[] TARGETS = {30, 100};
    private static final int TARGET_OBJECTS = 2000;

    private LatencyBench() {
    }

    public static void main(String[] args) throws Exception {
        Path work = Path.of(args[0]);
        String jar = args[1];
        int port = Integer.parseInt(args[2]);
        String pem = args[3];
        String trustStore = args[4];
        int objects = Integer.parseInt(args[5]);
        int rounds = Integer.parseInt(args[6]);
        double[] trips = Arrays.stream(args, 7, args.length).mapToDouble(Double::parseDouble)
                .toArray();
        if (trips.length < 2) {
            throw new IllegalArgumentException("Give two round trips or more.");
        }

        // A release of small files (configs, small mods), and one of its first file alone for
        // the fixed cost of a run: the JVM, the manifest, one object and the record.
        Path web = work.resolve("web");
        KeyPair keys = Releases.keys();
        List<FileEntry> entries = new ArrayList<>();
        List<String> paths = new ArrayList<>(List.of("/pack/manifest.patch"));
        SplittableRandom random = new SplittableRandom(7);
        for (int i = 0; i < objects; i++) {
            byte[] content = new byte[512 + random.nextInt(32 * 1024)];
            random.nextBytes(content);
            Releases.object(web.resolve("pack"), content);
            FileEntry entry = Releases.entry(i % 10 == 0 ? "mods/mod-" + i + ".jar"
                    : "config/pack/setting-" + i + ".toml", content);
            entries.add(entry);
            paths.add("/pack/files/" + entry.sha() + ".bin");
        }
        Files.write(web.resolve("pack/manifest.patch"),
                Releases.manifest(keys.getPrivate(), Releases.body(1, entries)));
        Files.createDirectories(web.resolve("one/files"));
        Files.write(web.resolve("one/manifest.patch"),
                Releases.manifest(keys.getPrivate(), Releases.body(1, entries.subList(0, 1))));
        Files.createLink(web.resolve("one/files/" + entries.get(0).sha() + ".bin"),
                web.resolve("pack/files/" + entries.get(0).sha() + ".bin"));

        System.out.printf("fresh check of %d objects (and the manifest) through a loopback proxy "
                + "that delays each direction by half a round trip; nginx over TLS; median of %d "
                + "rounds; the patcher's own fixed cost is a check of a release of one object%n",
                objects, rounds);
        double[] start = new double[trips.length];
        double[] perObject = new double[trips.length];
        double[] curlClose = new double[trips.length];
        double[] curlKept = new double[trips.length];
        for (int t = 0; t < trips.length; t++) {
            double rtt = trips[t] / 1000;
            try (DelayProxy proxy = new DelayProxy(port, trips[t])) {
                URI base = URI.create("https://127.0.0.1:" + proxy.port());
                Path pack = kit(work.resolve("kit-pack"), base.resolve("/pack/manifest.patch"),
                        keys);
                Path one = kit(work.resolve("kit-one"), base.resolve("/one/manifest.patch"),
                        keys);
                Path config = work.resolve("curl.config");
                StringBuilder list = new StringBuilder();
                for (int i = 0; i < paths.size(); i++) {
                    list.append("url = \"").append(base.resolve(paths.get(i)))
                            .append("\"\noutput = \"").append(work.resolve("fetched/o" + i))
                            .append("\"\n");
                }
                Files.writeString(config, list, StandardCharsets.UTF_8);
                List<String> curl = List.of("curl", "-sSf", "--create-dirs", "--cacert", pem,
                        "-K", config.toString());
                List<String> curlEach = List.of("curl", "-sSf", "--create-dirs", "--cacert", pem,
                        "-H", "Connection: close", "-K", config.toString());

                double[][] fixed = new double[2][rounds];
                double[][] fresh = new double[2][rounds];
                double[][] close = new double[2][rounds];
                double[][] kept = new double[2][rounds];
                int connections = 0;
                for (int r = 0; r < rounds; r++) {
                    run(check(trustStore, one, jar, profile(work)), fixed, r);
                    int before = proxy.connections();
                    run(check(trustStore, pack, jar, profile(work)), fresh, r);
                    connections = proxy.connections() - before;
                    run(curlEach, close, r);
                    run(curl, kept, r);
                }
                int requests = paths.size();
                start[t] = median(fixed[0]);
                perObject[t] = (median(fresh[0]) - start[t]) / (objects - 1);
                curlClose[t] = median(close[0]) / requests;
                curlKept[t] = median(kept[0]) / requests;
                double cpu = (median(fresh[1]) - median(fixed[1])) / (objects - 1);
                System.out.printf("round trip %.0f ms%n", trips[t]);
                System.out.printf("  %-24s %8.3f s  %6.1f ms, %.2f round trips and %4.1f ms of "
                        + "CPU per object beyond the fixed %.3f s (%d connections)%n",
                        "patcher, fresh check", median(fresh[0]), perObject[t] * 1000,
                        perObject[t] / rtt, cpu * 1000, start[t], connections);
                System.out.printf("  %-24s %8.3f s  %6.1f ms, %.2f round trips and %4.1f ms of "
                        + "CPU per object%n", "curl, connection each", median(close[0]),
                        curlClose[t] * 1000, curlClose[t] / rtt,
                        median(close[1]) / requests * 1000);
                System.out.printf("  %-24s %8.3f s  %6.1f ms, %.2f round trips and %4.1f ms of "
                        + "CPU per object%n", "curl, one kept alive", median(kept[0]),
                        curlKept[t] * 1000, curlKept[t] / rtt, median(kept[1]) / requests * 1000);
                System.out.printf("  %-24s %8.3f s  %6.1f ms, 3.00 round trips per object%n",
                        "floor", 3 * rtt * requests, 3 * rtt * 1000);
            }
        }
        for (int target : TARGETS) {
            double rtt = target / 1000.0;
            double patcher = line(trips, start, target)
                    + (TARGET_OBJECTS - 1) * line(trips, perObject, target);
            double each = TARGET_OBJECTS * line(trips, curlClose, target);
            double kept = TARGET_OBJECTS * line(trips, curlKept, target);
            double floor = TARGET_OBJECTS * 3 * rtt;
            System.out.printf("latency: %,d objects at %d ms round trip: patcher %.0f s, "
                    + "curl %.0f s (a connection each), %.0f s (one kept alive), floor %.0f s; ratio to the "
                    + "floor %.2f, to curl with a connection each %.2f (target <= 1.10 at 30 ms)%n",
                    TARGET_OBJECTS, target, patcher, each, kept, floor, patcher / floor,
                    patcher / each);
        }
    }

    /** A player kit folder whose feed names this manifest. */
    private static Path kit(Path folder, URI manifest, KeyPair keys) throws IOException {
        Files.createDirectories(folder);
        Releases.feed(folder, manifest, keys);
        return folder;
    }

    /** A new empty profile. */
    private static Path profile(Path work) throws IOException {
        Path profiles = Files.createDirectories(work.resolve("profiles"));
        Path profile = Files.createTempDirectory(profiles, "profile-");
        Files.createDirectory(profile.resolve("mods"));
        return profile;
    }

    private static List<String> check(String trustStore, Path kit, String jar, Path profile) {
        return List.of(Path.of(System.getProperty("java.home"), "bin", "java").toString(),
                "-Djavax.net.ssl.trustStore=" + trustStore,
                "-Djavax.net.ssl.trustStoreType=PKCS12",
                "-D" + UpdateTransaction.LAUNCHER_DIRECTORY + "=" + kit,
                "-jar", jar, "check", profile.toString());
    }

    /**
     * Runs a command to its successful end and notes its time and its CPU time (user and
     * system, which bash's times reports for the children it waited for), in seconds, as round
     * r of the two rows.
     */
    private static void run(List<String> command, double[][] rows, int r)
            throws IOException, InterruptedException {
        List<String> line = new ArrayList<>(List.of("bash", "-c",
                "\"$@\" >/dev/null && times", "bash"));
        line.addAll(command);
        long begin = System.nanoTime();
        Process process = new ProcessBuilder(line)
                .redirectError(ProcessBuilder.Redirect.INHERIT).start();
        String times = new String(process.getInputStream().readAllBytes(),
                StandardCharsets.US_ASCII).trim();
        // The second line: the children's user and system time.
        times = times.substring(times.lastIndexOf('\n') + 1);
        if (process.waitFor() != 0) {
            throw new IOException("Failed: " + String.join(" ", command));
        }
        rows[0][r] = (System.nanoTime() - begin) / 1e9;
        rows[1][r] = 0;
        for (String part : times.split("\\s+")) {
            // "1m2.345s": minutes and seconds
            int m = part.indexOf('m');
            rows[1][r] += Integer.parseInt(part.substring(0, m)) * 60
                    + Double.parseDouble(part.substring(m + 1, part.length() - 1));
        }
    }

    private static double median(double[] values) {
        double[] sorted = values.clone();
        Arrays.sort(sorted);
        int n = sorted.length;
        return n % 2 == 1 ? sorted[n / 2] : (sorted[n / 2 - 1] + sorted[n / 2]) / 2;
    }

    /** The value at x on the straight line through the first and last measured points. */
    private static double line(double[] xs, double[] ys, double x) {
        int last = xs.length - 1;
        return ys[0] + (ys[last] - ys[0]) * (x - xs[0]) / (xs[last] - xs[0]);
    }
}
