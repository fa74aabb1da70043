package quorlin.patch;

import static org.junit.jupiter.api.Assertions.assertEquals;
import static org.junit.jupiter.api.Assertions.assertFalse;
import static org.junit.jupiter.api.Assertions.assertNotNull;
import static org.junit.jupiter.api.Assertions.assertTrue;

import java.io.IOException;
import java.nio.charset.StandardCharsets;
import java.nio.file.Files;
import java.nio.file.Path;
import java.util.ArrayList;
import java.util.HashMap;
import java.util.HashSet;
import java.util.List;
import java.util.Map;
import java.util.Set;
import java.util.SortedMap;
import java.util.stream.Stream;
import org.junit.jupiter.api.AfterAll;
import org.junit.jupiter.api.Assumptions;
import org.junit.jupiter.api.BeforeAll;
import org.junit.jupiter.api.DynamicTest;
import org.junit.jupiter.api.Test;
import org.junit.jupiter.api.TestFactory;
import org.junit.jupiter.api.io.TempDir;

/**
 * Fails one file call of the real patcher's installation at a time (a rename refused, a disk
 * full, an I/O error), the way a running game holding a mod, a full disk or a dying drive
 * would: the profile ends byte for byte as it was, the player reads why, and no temporary
 * file is left behind. When putting things back fails too, the backups stay and the message
 * names their folder.
 *
 * <p>The short run fails each point of the apply phase with one error (taken in turn); with
 * QUORLIN_LONG_RUN=1 every point gets every error that fits its call.
 */
class ApplyFaultTest {
    private static final String APPLY =
            "Patch stopped: Could not apply the patch. Close Minecraft and try again. ";
    private static final Map<String, String> ERRORS = Map.of(
            "EACCES", "", // reported by the platform as the two paths, without a reason
            "EPERM", "Operation not permitted",
            "EXDEV", "Invalid cross-device link",
            "EIO", "Input/output error",
            "ENOSPC", "No space left on device");

    /** One planned failure: the call, the error, and whether every later call fails too. */
    record Fault(ApplyMatrix.Call point, String error, boolean onward) {
        String option() {
            return "inject=" + point.name() + ":error=" + error + ":when=" + point.ordinal()
                    + (onward ? "+" : "");
        }

        @Override
        public String toString() {
            return error + (onward ? " from " : " at ") + point.shape();
        }
    }

    @TempDir
    static Path root;
    static ApplyMatrix matrix;
    static List<Fault> faults = new ArrayList<>();
    static ApplyMatrix.Call restorePoint;
    static Set<String> reached = new HashSet<>();

    @BeforeAll
    static void traceOneWholeUpdate() throws Exception {
        Assumptions.assumeTrue(ApplyMatrix.straceWorks(), "strace cannot trace a child here");
        matrix = ApplyMatrix.create(root);
        List<ApplyMatrix.Call> calls = matrix.traceOneUpdate();

        List<ApplyMatrix.Call> apply = CrashMatrixTest.select(calls);
        boolean all = TestSupport.longRun();
        List<ApplyMatrix.Call> moves = apply.stream().filter(call -> call.name()
                .startsWith("rename") && call.arguments().contains("/download-")).toList();
        if (!all) {
            // The first, middle and last move stand for the rest.
            apply = apply.stream().filter(call -> !moves.contains(call)
                    || call.equals(moves.get(0)) || call.equals(moves.get(moves.size() / 2))
                    || call.equals(moves.get(moves.size() - 1))).toList();
        }
        int turn = 0;
        for (ApplyMatrix.Call point : apply) {
            if (point.name().startsWith("rename")) {
                List<String> errors = List.of("EACCES", "EPERM", "EXDEV");
                for (String error : all ? errors : List.of(errors.get(turn++ % 3))) {
                    faults.add(new Fault(point, error, false));
                }
            } else if (point.name().equals("write")) {
                faults.add(new Fault(point, "EIO", false));
                faults.add(new Fault(point, "ENOSPC", false));
            } else if (point.name().equals("unlink") && !point.arguments().contains(
                    ApplyMatrix.UPDATER + "/patch-")) {
                for (String error : all ? List.of("EACCES", "EPERM")
                        : List.of(turn++ % 2 == 0 ? "EACCES" : "EPERM")) {
                    faults.add(new Fault(point, error, false));
                }
            } else if (point.name().equals("mkdir")) {
                // Creating folders retries from the top after any failure, so only a failure
                // that lasts stops it.
                faults.add(new Fault(point, "EACCES", true));
            }
        }
        // Before the apply phase: a full disk while downloading, a bad sector while backing up.
        calls.stream().filter(call -> call.name().equals("write")
                && call.arguments().contains("/download-")).findFirst()
                .ifPresent(call -> faults.add(new Fault(call, "ENOSPC", false)));
        calls.stream().filter(call -> call.name().equals("sendfile")).findFirst()
                .ifPresent(call -> faults.add(new Fault(call, "EIO", false)));
        // Before the downloads, the installation folder cannot be made (the long run
        // has this point already).
        calls.stream().filter(ApplyFaultTest::makesTheInstallationFolder).findFirst()
                .map(call -> new Fault(call, "EACCES", true))
                .filter(fault -> faults.stream().noneMatch(f -> f.toString().equals(
                        fault.toString())))
                .ifPresent(faults::add);
        restorePoint = moves.get(moves.size() / 2);
    }

    static boolean makesTheInstallationFolder(ApplyMatrix.Call call) {
        return call.name().equals("mkdir")
                && call.arguments().contains(ApplyMatrix.UPDATER + "/patch-");
    }

    @TestFactory
    Stream<DynamicTest> aFailedCallLeavesTheProfileAsItWasWithTheReason() {
        return faults.stream().map(fault -> DynamicTest.dynamicTest(fault.toString(), () -> {
            Path profile = matrix.freshProfile();
            ApplyMatrix.Run run = matrix.check(profile, "-e", fault.option());
            ApplyMatrix.Call failed = ApplyMatrix.lastFailed(run, profile);
            assertNotNull(failed, "no call failed: " + run.out() + run.err());
            assertEquals(fault.point().shape(), failed.shape());
            reached.add(fault.toString());

            assertEquals(1, run.status(), run.out());
            String reason = ERRORS.get(fault.error());
            if (fault.point().arguments().contains("/download-")
                    && fault.point().name().equals("write")
                    || fault.point().name().equals("sendfile")
                    || makesTheInstallationFolder(fault.point())) {
                // The installation folder, downloads and backups fail before any profile file
                // changes: the platform's own message.
                assertTrue(run.err().startsWith("Patch stopped: "), run.err());
                assertTrue(run.err().contains(reason), run.err());
                if (makesTheInstallationFolder(fault.point())) {
                    assertTrue(run.err().startsWith("Patch stopped: Access was denied to "
                            + profile.resolve(ApplyMatrix.UPDATER).resolve("patch-")), run.err());
                }
            } else {
                assertTrue(run.err().startsWith(APPLY), run.err());
                assertTrue(run.err().contains(reason), run.err());
                assertFalse(Text.isBlank(run.err().substring(APPLY.length())), run.err());
            }
            assertEquals(matrix.before(), ApplyMatrix.files(profile));
            assertEquals(List.of("lock", "release"), ApplyMatrix.updaterEntries(profile));
            assertEquals("1", ApplyMatrix.record(profile));
            matrix.assertNextChecksFinish(profile, fault.toString());
            TestSupport.deleteTree(profile);
        }));
    }

    @TestFactory
    Stream<DynamicTest> whenPuttingBackFailsTooTheBackupsStayInTheNamedFolder() {
        return Stream.of(DynamicTest.dynamicTest("EACCES from " + restorePoint.shape(), () -> {
            Path profile = matrix.freshProfile();
            ApplyMatrix.Run run = matrix.check(profile, "-e",
                    new Fault(restorePoint, "EACCES", true).option());
            assertBackupsKeptAndIndexed(profile, run, "after a failed restore");
        }));
    }

    @Test
    void anErrorOfTheRuntimeAsTheIndexIsWrittenLeavesTheBackupsIndexed() throws Exception {
        Path profile = matrix.freshProfile();
        ApplyMatrix.Run run = matrix.checkFailingAt(profile, UpdaterFolder.class, "writeIndex",
                "-e", new Fault(restorePoint, "EACCES", true).option());
        assertBackupsKeptAndIndexed(profile, run, "after an error while writing the index");
    }

    /**
     * The run ended with the kept-backups message naming the one folder left, which holds the
     * old content of every file that the update replaced, and an index that names the profile
     * file of each; the next checks finish the update and leave that folder.
     */
    private static void assertBackupsKeptAndIndexed(Path profile, ApplyMatrix.Run run,
            String where) throws Exception {
        assertEquals(1, run.status(), run.out());
        List<String> kept = ApplyMatrix.updaterEntries(profile).stream()
                .filter(name -> name.startsWith("patch-")).toList();
        assertEquals(1, kept.size(), kept.toString());
        Path folder = profile.resolve(ApplyMatrix.UPDATER).resolve(kept.get(0));
        assertEquals("Patch stopped: Could not fully restore the profile. Backups are in "
                + folder + System.lineSeparator(), run.err());
        assertEquals("1", ApplyMatrix.record(profile));

        // Every file the update replaced has its old content among the kept backups.
        matrix.assertOldOrNew(profile, where);
        Set<String> backups = new HashSet<>();
        try (Stream<Path> files = Files.list(folder)) {
            for (Path file : (Iterable<Path>) files::iterator) {
                backups.add(Releases.sha(Files.readAllBytes(file)));
            }
        }
        SortedMap<String, String> now = ApplyMatrix.files(profile);
        int replaced = 0;
        for (Map.Entry<String, byte[]> old : matrix.oldFiles.entrySet()) {
            if (!Releases.sha(old.getValue()).equals(now.get(old.getKey()))) {
                assertTrue(backups.contains(Releases.sha(old.getValue())), old.getKey());
                replaced++;
            }
        }
        assertTrue(replaced > 0, "nothing was replaced before the failure");

        // The index names the profile file of each backup: its old content, and every
        // replaced file among them.
        Map<String, String> index = new HashMap<>();
        for (String line : Files.readAllLines(folder.resolve(
                UpdaterFolder.RESTORE_INDEX), StandardCharsets.UTF_8)) {
            String[] fields = line.split("\t", -1);
            assertEquals(2, fields.length, line);
            index.put(fields[1], fields[0]);
            assertEquals(matrix.before().get(fields[1]),
                    Releases.sha(Files.readAllBytes(folder.resolve(fields[0]))), line);
        }
        for (Map.Entry<String, byte[]> old : matrix.oldFiles.entrySet()) {
            if (!Releases.sha(old.getValue()).equals(now.get(old.getKey()))) {
                assertTrue(index.containsKey(old.getKey()), old.getKey());
            }
        }

        // The player can still finish with the next check; the backups are not thrown away.
        matrix.assertNextChecksFinish(profile, where);
        assertTrue(Files.isDirectory(folder));
        TestSupport.deleteTree(profile);
    }

    @AfterAll
    static void report() throws IOException {
        if (matrix != null) {
            matrix.close();
            System.out.println("Failed calls reached: " + reached.size() + " of "
                    + faults.size());
        }
    }
}
