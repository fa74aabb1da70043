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
import java.util.Map;
import java.util.SplittableRandom;
import java.util.TreeMap;

/**
 * The fresh check over a far host: a real HTTPS server on loopback (nginx, started by
 * tools/bench-latency) reached through {@link DelayProxy} at several round trips, beside curl
 * with a connection per object, curl on one kept-alive connection, and the floor of three round
 * trips per object (TCP, TLS 1.3, the request). Medians of the rounds.
 *
 * <p>The patcher runs twice per round: on the whole release and on its first half. The line
 * through the two sizes gives its cost per object with much of the JVM's warm-up left out, as in
 * a long update (a longer release leaves out more), and what it costs before the first object.
 * Straight lines through the measured round trips then give what 2,000 objects would take at
 * 30 ms and 100 ms; with one round trip given, at that one (so "2000 1 30" measures it). The
 * proxy also measures each client's own time on the wire's critical path (see
 * {@link DelayProxy}).
 *
 * <p>Arguments: work folder (holding web/, served by nginx), patcher archive, nginx's port, the
 * server certificate as PEM, a trust store holding it, objects, rounds, round trips in ms.
 */
final class LatencyBench {
    private static final double[] TARGETS = {30, 100};
    private static final int TARGET_OBJECTS = 2000;

    private LatencyBench() {
    }

    /** Times of one kind of run over the rounds: wall and CPU seconds, own time on the wire. */
    private static final class Runs {
        final double[] wall;
        final double[] cpu;
        final double[] own;
        final Map<String, Double> ownByAct = new TreeMap<>();
        int connections;

        Runs(int rounds) {
            wall = new double[rounds];
            cpu = new double[rounds];
            own = new double[rounds];
        }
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
        if (trips.length < 1 || objects < 4) {
            throw new IllegalArgumentException("Give 4 objects or more and a round trip.");
        }

        // A release of small files (configs, small mods), and one of its first half.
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
            paths.add("/pack/files/" + ReleaseManifest.objectName(entry.sha()));
        }
        Files.write(web.resolve("pack/manifest.patch"),
                Releases.manifest(keys.getPrivate(), Releases.body(1, entries)));
        int half = objects / 2;
        Files.createDirectories(web.resolve("half/files"));
        Files.write(web.resolve("half/manifest.patch"), Releases.manifest(keys.getPrivate(),
                Releases.body(1, entries.subList(0, half))));
        for (FileEntry entry : entries.subList(0, half)) {
            Files.createLink(web.resolve("half/files/" + ReleaseManifest.objectName(entry.sha())),
                    web.resolve("pack/files/" + ReleaseManifest.objectName(entry.sha())));
        }

        System.out.printf("fresh check of %d objects and the manifest from nginx over TLS 1.3, "
                + "through a loopback proxy that delays each direction by half a round trip; "
                + "median of %d rounds%n", objects, rounds);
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
                Path part = kit(work.resolve("kit-half"), base.resolve("/half/manifest.patch"),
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

                Runs small = new Runs(rounds);
                Runs fresh = new Runs(rounds);
                Runs close = new Runs(rounds);
                Runs kept = new Runs(rounds);
                for (int r = 0; r < rounds; r++) {
                    run(proxy, check(trustStore, part, jar, profile(work)), small, r);
                    run(proxy, check(trustStore, pack, jar, profile(work)), fresh, r);
                    run(proxy, curlEach, close, r);
                    run(proxy, curl, kept, r);
                }
                int requests = paths.size();
                perObject[t] = (median(fresh.wall) - median(small.wall)) / (objects - half);
                start[t] = median(fresh.wall) - objects * perObject[t];
                curlClose[t] = median(close.wall) / requests;
                curlKept[t] = median(kept.wall) / requests;
                double cpu = (median(fresh.cpu) - median(small.cpu)) / (objects - half);
                System.out.printf("round trip %.0f ms%n", trips[t]);
                System.out.printf("  %-22s %7.3f s  %6.1f ms, %.2f round trips, %4.1f ms CPU per "
                        + "object, and %.3f s before the first (%d connections)%n",
                        "patcher, fresh check", median(fresh.wall), perObject[t] * 1000,
                        perObject[t] / rtt, cpu * 1000, start[t], fresh.connections);
                System.out.printf("  %-22s %7.3f s  %6.1f ms, %.2f round trips, %4.1f ms CPU per "
                        + "object%n", "curl, connection each", median(close.wall),
                        curlClose[t] * 1000, curlClose[t] / rtt,
                        median(close.cpu) / requests * 1000);
                System.out.printf("  %-22s %7.3f s  %6.1f ms, %.2f round trips, %4.1f ms CPU per "
                        + "object%n", "curl, one kept alive", median(kept.wall),
                        curlKept[t] * 1000, curlKept[t] / rtt, median(kept.cpu) / requests * 1000);
                System.out.printf("  %-22s %7.3f s  %6.1f ms, 3.00 round trips per object%n",
                        "floor", 3 * rtt * requests, 3 * rtt * 1000);
                own("patcher, fresh check", fresh, requests);
                own("curl, connection each", close, requests);
            }
        }
        // With one round trip measured, the figures are for that one alone.
        for (double target : trips.length > 1 ? TARGETS : trips) {
            double rtt = target / 1000;
            double patcher = line(trips, start, target)
                    + TARGET_OBJECTS * line(trips, perObject, target);
            double each = TARGET_OBJECTS * line(trips, curlClose, target);
            double kept = TARGET_OBJECTS * line(trips, curlKept, target);
            double floor = TARGET_OBJECTS * 3 * rtt;
            System.out.printf("latency: %,d objects at %.0f ms round trip: patcher %.0f s, "
                    + "curl %.0f s (a connection each), %.0f s (one kept alive), floor %.0f s; "
                    + "ratio to the floor %.2f, to curl with a connection each %.2f "
                    + "(target <= 1.10 at 30 ms)%n",
                    TARGET_OBJECTS, target, patcher, each, kept, floor, patcher / floor,
                    patcher / each);
        }
    }

    /** Prints a client's own time on the critical path per request, by the act that ended it. */
    private static void own(String name, Runs runs, int requests) {
        StringBuilder acts = new StringBuilder();
        for (Map.Entry<String, Double> act : runs.ownByAct.entrySet()) {
            acts.append(acts.length() == 0 ? "" : ", ").append(act.getKey()).append(' ')
                    .append(String.format("%.2f", act.getValue() / runs.wall.length / requests
                            * 1000));
        }
        System.out.printf("  %-22s own time between the wire's events %.2f ms per request (%s)%n",
                name, median(runs.own) / requests * 1000, acts);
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
                "-D" + PatcherHome.LAUNCHER_DIRECTORY + "=" + kit,
                "-jar", jar, "check", profile.toString());
    }

    /**
     * Runs a command to its successful end and notes, as round r, its time, its CPU time (user
     * and system, which bash's times reports for the children it waited for) and its own time
     * on the proxy's time line.
     */
    private static void run(DelayProxy proxy, List<String> command, Runs runs, int r)
            throws IOException, InterruptedException {
        List<String> line = new ArrayList<>(List.of("bash", "-c",
                "\"$@\" >/dev/null && times", "bash"));
        line.addAll(command);
        proxy.resetTimeline();
        int connections = proxy.connections();
        long begin = System.nanoTime();
        Process process = new ProcessBuilder(line)
                .redirectError(ProcessBuilder.Redirect.INHERIT).start();
        String times = new String(process.getInputStream().readAllBytes(),
                StandardCharsets.US_ASCII).trim();
        if (process.waitFor() != 0) {
            throw new IOException("Failed: " + String.join(" ", command));
        }
        runs.wall[r] = (System.nanoTime() - begin) / 1e9;
        runs.connections = proxy.connections() - connections;
        // The second line: the children's user and system time, such as "0m1.234s 0m0.056s".
        for (String part : times.substring(times.lastIndexOf('\n') + 1).split("\\s+")) {
            int m = part.indexOf('m');
            runs.cpu[r] += Integer.parseInt(part.substring(0, m)) * 60
                    + Double.parseDouble(part.substring(m + 1, part.length() - 1));
        }
        // The last events reach the proxy's threads a moment after the client has ended.
        Thread.sleep(50);
        for (Map.Entry<String, Long> act : proxy.ownTime().entrySet()) {
            runs.own[r] += act.getValue() / 1e9;
            runs.ownByAct.merge(act.getKey(), act.getValue() / 1e9, Double::sum);
        }
    }

    private static double median(double[] values) {
        double[] sorted = values.clone();
        Arrays.sort(sorted);
        int n = sorted.length;
        return n % 2 == 1 ? sorted[n / 2] : (sorted[n / 2 - 1] + sorted[n / 2]) / 2;
    }

    /**
     * The value at x on the straight line through the first and last measured points, or the
     * only one.
     */
    private static double line(double[] xs, double[] ys, double x) {
        int last = xs.length - 1;
        if (last == 0) {
            return ys[0];
        }
        return ys[0] + (ys[last] - ys[0]) * (x - xs[0]) / (xs[last] - xs[0]);
    }
}
