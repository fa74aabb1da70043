package quorlin.patch;

import java.lang.management.ManagementFactory;
import java.lang.management.MemoryPoolMXBean;
import java.lang.management.MemoryType;
import java.nio.charset.StandardCharsets;
import java.nio.file.Files;
import java.nio.file.Path;

/**
 * Time and memory of reading a manifest body of n entries, for the performance report: one JVM
 * per size (started by tools/bench-report), best of several parses after a warm-up. Prints
 * "n best_ms ns_per_entry heap_peak_mib rss_peak_mib".
 */
public final class FeedScale {
    private FeedScale() {
    }

    public static void main(String[] args) throws Exception {
        int n = Integer.parseInt(args[0]);
        int rounds = args.length > 1 ? Integer.parseInt(args[1]) : 7;
        StringBuilder text = new StringBuilder("#release\npack=" + ReleaseManifest.PACK
                + "\nsequence=42\ncount=" + n + "\n");
        for (int i = 0; i < n; i++) {
            String path = i % 10 == 0 ? "mods/mod number " + i + ".jar"
                    : "config/mod " + (i / 100) + "/setting " + i + ".toml";
            text.append("file.").append(i).append(".path=").append(path)
                    .append("\nfile.").append(i).append(".sha=")
                    .append(String.format("%064x", (long) i * 2_654_435_761L))
                    .append("\nfile.").append(i).append(".bytes=").append(1000 + i)
                    .append("\nfile.").append(i).append(".retire=\n");
        }
        byte[] body = text.toString().getBytes(StandardCharsets.ISO_8859_1);
        text = null;
        for (int i = 0; i < 3; i++) {
            ReleaseManifest.parseFeed(body);
        }
        System.gc();
        for (MemoryPoolMXBean pool : ManagementFactory.getMemoryPoolMXBeans()) {
            pool.resetPeakUsage();
        }
        long best = Long.MAX_VALUE;
        for (int i = 0; i < rounds; i++) {
            long start = System.nanoTime();
            Feed feed = ReleaseManifest.parseFeed(body);
            best = Math.min(best, System.nanoTime() - start);
            if (feed.entries().size() != n) {
                throw new IllegalStateException("parsed " + feed.entries().size());
            }
        }
        long heap = 0;
        for (MemoryPoolMXBean pool : ManagementFactory.getMemoryPoolMXBeans()) {
            if (pool.getType() == MemoryType.HEAP) {
                heap += pool.getPeakUsage().getUsed();
            }
        }
        long rss = 0;
        for (String line : Files.readAllLines(Path.of("/proc/self/status"))) {
            if (line.startsWith("VmHWM:")) {
                rss = Long.parseLong(line.replaceAll("[^0-9]", "")) << 10;
            }
        }
        System.out.printf("%d %.2f %.0f %.1f %.1f%n", n, best / 1e6, (double) best / n,
                heap / 1048576.0, rss / 1048576.0);
    }
}
