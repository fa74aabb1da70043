package quorlin.patch;

import static org.junit.jupiter.api.Assertions.assertEquals;
import static org.junit.jupiter.api.Assertions.assertTrue;
import static org.junit.jupiter.api.Assertions.fail;

import com.sun.jdi.Bootstrap;
import com.sun.jdi.ClassObjectReference;
import com.sun.jdi.ClassType;
import com.sun.jdi.Method;
import com.sun.jdi.ObjectReference;
import com.sun.jdi.ThreadReference;
import com.sun.jdi.VMDisconnectedException;
import com.sun.jdi.Value;
import com.sun.jdi.VirtualMachine;
import com.sun.jdi.connect.Connector;
import com.sun.jdi.connect.ListeningConnector;
import com.sun.jdi.event.BreakpointEvent;
import com.sun.jdi.event.ClassPrepareEvent;
import com.sun.jdi.event.Event;
import com.sun.jdi.event.EventSet;
import com.sun.jdi.event.VMDisconnectEvent;
import com.sun.jdi.request.BreakpointRequest;
import com.sun.jdi.request.ClassPrepareRequest;
import com.sun.jdi.request.EventRequest;
import com.sun.jdi.request.EventRequestManager;
import java.nio.charset.StandardCharsets;
import java.nio.file.Files;
import java.nio.file.Path;
import java.util.ArrayDeque;
import java.util.Deque;
import java.util.HashMap;
import java.util.List;
import java.util.Map;
import java.util.concurrent.TimeUnit;
import org.junit.jupiter.api.AfterAll;
import org.junit.jupiter.api.BeforeAll;
import org.junit.jupiter.api.Test;
import org.junit.jupiter.api.io.TempDir;
import org.junit.jupiter.params.ParameterizedTest;
import org.junit.jupiter.params.provider.CsvSource;

/**
 * Raises errors of the runtime itself (a stack overflow, an exhausted heap, a class that fails
 * to link) inside the real patcher's apply phase: the profile is restored before the error goes
 * on, the console names its kind, and no backup is deleted before it was put back.
 *
 * <p>strace can fail a system call but cannot raise a Java error, so the patcher runs under the
 * JDK's debugger interface, which stops at the n-th call of a method made from a given caller
 * and throws the error in the patcher's own thread there.
 */
class ApplyErrorTest {
    @TempDir
    static Path root;
    static ApplyMatrix matrix;

    /** Throws the error at the n-th call of SafeFiles.method made from the caller. */
    record Fault(String error, String method, String caller, int n) {
    }

    @BeforeAll
    static void release() throws Exception {
        matrix = ApplyMatrix.create(root);
    }

    @AfterAll
    static void stop() {
        if (matrix != null) {
            matrix.close();
        }
    }

    @ParameterizedTest(name = "{0} at {1} #{3} from {2}")
    @CsvSource({
        "StackOverflowError, move, apply, 1",
        "OutOfMemoryError, move, apply, 13",
        "NoClassDefFoundError, atomicWriteShared, writeRecord, 1",
    })
    void anErrorWhileApplyingRestoresTheProfileAndStopsWithItsName(String error, String method,
            String caller, int n) throws Exception {
        Path profile = matrix.freshProfile();
        ProcessRun run = checkWithErrors(profile, new Fault(error, method, caller, n));

        assertEquals("Patch stopped: " + error + System.lineSeparator(), run.err());
        assertEquals(1, run.status(), run.out());
        assertEquals(matrix.before(), ApplyMatrix.files(profile));
        assertEquals("1", ApplyMatrix.record(profile));
        assertEquals(List.of("lock", "release"), ApplyMatrix.updaterEntries(profile));
        matrix.assertNextChecksFinish(profile, error);
        TestSupport.deleteTree(profile);
    }

    @Test
    void anErrorWhilePuttingBackKeepsTheBackupsWithTheirIndex() throws Exception {
        Path profile = matrix.freshProfile();
        ProcessRun run = checkWithErrors(profile,
                new Fault("StackOverflowError", "move", "apply", 13),
                new Fault("OutOfMemoryError", "move", "restore", 2));

        List<String> kept = ApplyMatrix.updaterEntries(profile).stream()
                .filter(name -> name.startsWith("patch-")).toList();
        assertEquals(1, kept.size(), kept.toString());
        Path folder = profile.resolve(ApplyMatrix.UPDATER).resolve(kept.get(0));
        assertEquals(1, run.status(), run.out());
        assertEquals("Patch stopped: Could not fully restore the profile. Backups are in "
                + folder + System.lineSeparator(), run.err());
        assertEquals("1", ApplyMatrix.record(profile));
        matrix.assertOldOrNew(profile, "after a failed restore");

        // Of the twelve files replaced, the eleven put back are old again; the one whose
        // restore failed is new, and its old content waits in the backup the index names.
        Map<String, String> now = ApplyMatrix.files(profile);
        List<String> stillNew = matrix.oldFiles.keySet().stream()
                .filter(path -> !matrix.before().get(path).equals(now.get(path))).toList();
        assertEquals(1, stillNew.size(), stillNew.toString());
        Map<String, String> index = new HashMap<>();
        for (String line : Files.readAllLines(folder.resolve(UpdaterFolder.RESTORE_INDEX),
                StandardCharsets.UTF_8)) {
            String[] fields = line.split("\t", -1);
            index.put(fields[1], fields[0]);
        }
        assertTrue(index.containsKey(stillNew.get(0)), index.toString());
        assertEquals(matrix.before().get(stillNew.get(0)), Releases.sha(Files.readAllBytes(
                folder.resolve(index.get(stillNew.get(0))))));

        matrix.assertNextChecksFinish(profile, "after a failed restore");
        assertTrue(Files.isRegularFile(folder.resolve(UpdaterFolder.RESTORE_INDEX)));
        TestSupport.deleteTree(profile);
    }

    /**
     * Runs `check` on the profile in the patcher archive under the debugger and throws each
     * error, in order, where its fault says; fails when the run ends before all were thrown.
     */
    static ProcessRun checkWithErrors(Path profile, Fault... faults) throws Exception {
        ListeningConnector connector = Bootstrap.virtualMachineManager().listeningConnectors()
                .stream().filter(c -> c.name().equals("com.sun.jdi.SocketListen")).findFirst()
                .orElseThrow();
        Map<String, Connector.Argument> arguments = connector.defaultArguments();
        arguments.get("localAddress").setValue("127.0.0.1");
        arguments.get("port").setValue("0");
        arguments.get("timeout").setValue("60000");
        String address = connector.startListening(arguments);
        Path out = Files.createTempFile(root, "out-", ".txt");
        Path err = Files.createTempFile(root, "err-", ".txt");
        List<String> command = TestSupport.childJvm(
                "-agentlib:jdwp=transport=dt_socket,server=n,suspend=y,address=" + address)
                .english().kit(matrix.kit).trusting()
                .jar(TestSupport.JAR, "check", profile.toString());
        Process process = new ProcessBuilder(command).redirectOutput(out.toFile())
                .redirectError(err.toFile()).start();
        try {
            VirtualMachine vm;
            try {
                vm = connector.accept(arguments);
            } finally {
                connector.stopListening(arguments);
            }
            Deque<Fault> pending = new ArrayDeque<>(List.of(faults));
            throwAt(vm, pending);
            if (!process.waitFor(120, TimeUnit.SECONDS)) {
                fail("the patcher under the debugger did not end within two minutes");
            }
            assertTrue(pending.isEmpty(), "the run ended before " + pending);
            return new ProcessRun(process.exitValue(),
                    Files.readString(out, StandardCharsets.UTF_8),
                    Files.readString(err, StandardCharsets.UTF_8));
        } finally {
            process.destroyForcibly().waitFor();
            Files.delete(out);
            Files.delete(err);
        }
    }

    /** The class of java.lang.{name} in the debugged runtime, loaded there if it is not yet. */
    private static ClassType errorType(VirtualMachine vm, ThreadReference thread, String name)
            throws Exception {
        ClassType classes = (ClassType) vm.classesByName("java.lang.Class").get(0);
        Value loaded = classes.invokeMethod(thread, classes.concreteMethodByName("forName",
                "(Ljava/lang/String;)Ljava/lang/Class;"), List.of(vm.mirrorOf("java.lang." + name)),
                ClassType.INVOKE_SINGLE_THREADED);
        return (ClassType) ((ClassObjectReference) loaded).reflectedType();
    }

    /** Drives the debugged run to its end, throwing the pending errors as their calls come. */
    private static void throwAt(VirtualMachine vm, Deque<Fault> pending) throws Exception {
        EventRequestManager requests = vm.eventRequestManager();
        ClassPrepareRequest prepare = requests.createClassPrepareRequest();
        prepare.addClassFilter("quorlin.patch.SafeFiles");
        prepare.enable();
        Map<String, Integer> calls = new HashMap<>();
        try {
            while (true) {
                EventSet events = vm.eventQueue().remove(120_000);
                if (events == null) {
                    fail("no debugger event within two minutes");
                }
                for (Event event : events) {
                    if (event instanceof VMDisconnectEvent) {
                        return;
                    } else if (event instanceof ClassPrepareEvent prepared) {
                        for (Fault fault : pending) {
                            for (Method method : prepared.referenceType()
                                    .methodsByName(fault.method())) {
                                BreakpointRequest stop =
                                        requests.createBreakpointRequest(method.location());
                                stop.setSuspendPolicy(EventRequest.SUSPEND_EVENT_THREAD);
                                stop.enable();
                            }
                        }
                    } else if (event instanceof BreakpointEvent hit) {
                        ThreadReference thread = hit.thread();
                        String method = hit.location().method().name();
                        String caller = thread.frame(1).location().method().name();
                        int n = calls.merge(method + " from " + caller, 1, Integer::sum);
                        Fault next = pending.peek();
                        if (next != null && next.method().equals(method)
                                && next.caller().equals(caller) && next.n() == n) {
                            ClassType type = errorType(vm, thread, next.error());
                            ObjectReference error = type.newInstance(thread,
                                    type.concreteMethodByName("<init>", "()V"), List.of(),
                                    ClassType.INVOKE_SINGLE_THREADED);
                            error.disableCollection();
                            thread.stop(error);
                            pending.remove();
                        }
                    }
                }
                events.resume();
            }
        } catch (VMDisconnectedException ended) {
            // the patcher has exited
        }
    }
}
