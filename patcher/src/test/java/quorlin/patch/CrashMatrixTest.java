package quorlin.patch;

import static org.junit.jupiter.api.Assertions.assertEquals;
import static org.junit.jupiter.api.Assertions.assertNotEquals;
import static org.junit.jupiter.api.Assertions.assertNotNull;
import static org.junit.jupiter.api.Assertions.assertTrue;

import java.nio.file.Path;
import java.util.ArrayList;
import java.util.List;
import java.util.Map;
import java.util.TreeMap;
import java.util.stream.Stream;
import org.junit.jupiter.api.AfterAll;
import org.junit.jupiter.api.Assumptions;
import org.junit.jupiter.api.BeforeAll;
import org.junit.jupiter.api.DynamicTest;
import org.junit.jupiter.api.TestFactory;
import org.junit.jupiter.api.io.TempDir;

/**
 * Kills the real patcher process with SIGKILL at each rename, delete, folder creation and write
 * of its installation; whatever moment the player's machine dies at, the profile holds the old
 * or the new release of every file, and the next check finishes the job and removes what the
 * killed run left in the updater folder.
 *
 * <p>The short run kills at every call of the apply phase up to the release record, and at the
 * first and last call of the clean-up after it; QUORLIN_LONG_RUN=1 kills at every call of the
 * whole installation, downloads and backups included.
 */
class CrashMatrixTest {
    @TempDir
    static Path root;
    static ApplyMatrix matrix;
    static List<ApplyMatrix.Call> points;
    static final Map<String, Integer> reached = new TreeMap<>();
    static final Map<String, Integer> tried = new TreeMap<>();

    @BeforeAll
    static void traceOneWholeUpdate() throws Exception {
        Assumptions.assumeTrue(ApplyMatrix.straceWorks(), "strace cannot trace a child here");
        matrix = ApplyMatrix.create(root);
        points = select(matrix.traceOneUpdate());
    }

    /** The apply phase starts with the first download moved into the profile. */
    static List<ApplyMatrix.Call> select(List<ApplyMatrix.Call> calls) {
        if (TestSupport.longRun()) {
            return calls;
        }
        int start = -1;
        int record = -1;
        for (int i = 0; i < calls.size(); i++) {
            ApplyMatrix.Call call = calls.get(i);
            if (start < 0 && call.name().startsWith("rename")
                    && call.arguments().contains("/download-")) {
                start = i;
            }
            if (call.renamesOntoTheRecord()) {
                record = i;
            }
        }
        assertTrue(start >= 0 && record > start, "no apply phase found in the trace");
        // Moving a download into place is the same step 25 times over: the short run keeps the
        // first two, the middle one and the last two.
        List<ApplyMatrix.Call> moves = calls.subList(start, record).stream()
                .filter(call -> call.name().startsWith("rename")).toList();
        List<ApplyMatrix.Call> kept = List.of(moves.get(0), moves.get(1),
                moves.get(moves.size() / 2), moves.get(moves.size() - 2),
                moves.get(moves.size() - 1));
        List<ApplyMatrix.Call> selected = new ArrayList<>(calls.subList(start, record + 1));
        selected.removeIf(call -> moves.contains(call) && !kept.contains(call));
        if (record + 1 < calls.size()) {
            selected.add(calls.get(record + 1));
            selected.add(calls.get(calls.size() - 1));
        }
        return selected;
    }

    @TestFactory
    Stream<DynamicTest> killedAtEachPointTheProfileIsOldOrNewAndTheNextCheckFinishes() {
        return points.stream().map(point -> DynamicTest.dynamicTest(point.shape(), () -> {
            long started = System.nanoTime();
            Path profile = matrix.freshProfile();
            ApplyMatrix.Run run = matrix.check(profile,
                    "-e", ApplyMatrix.inject(point, "signal=SIGKILL"));
            long killed = System.nanoTime();
            ApplyMatrix.Call stopped = ApplyMatrix.lastCall(run, profile, point.name());
            assertNotNull(stopped, "the run never reached a " + point.name());
            assertNotEquals(0, run.status(), "the patcher was not killed: " + run.out());
            tried.merge(point.name(), 1, Integer::sum);
            if (stopped.shape().equals(point.shape())) {
                reached.merge(point.name(), 1, Integer::sum);
            }
            matrix.assertOldOrNew(profile, "killed at " + point.shape());
            matrix.assertNextChecksFinish(profile, "after a kill at " + point.shape());
            // The killed run's installation folder went with the next successful check.
            assertEquals(List.of("lock", "release"), ApplyMatrix.updaterEntries(profile),
                    "after a kill at " + point.shape());
            TestSupport.deleteTree(profile);
            System.out.printf("killed at %s: %d ms under strace, %d ms in all%n", point.shape(),
                    (killed - started) / 1_000_000, (System.nanoTime() - started) / 1_000_000);
        }));
    }

    @AfterAll
    static void report() {
        if (matrix == null) {
            return;
        }
        matrix.close();
        System.out.println("Kill points reached, by call: " + reached + " of " + tried
                + (TestSupport.longRun() ? " (whole installation)" : " (apply phase)"));
        assertEquals(tried, reached, "some kills landed elsewhere than planned");
    }
}
