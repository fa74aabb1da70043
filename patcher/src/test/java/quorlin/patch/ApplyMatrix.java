package quorlin.patch;

import static org.junit.jupiter.api.Assertions.assertEquals;
import static org.junit.jupiter.api.Assertions.assertTrue;
import static org.junit.jupiter.api.Assertions.fail;

import com.sun.jdi.Bootstrap;
import com.sun.jdi.ClassType;
import com.sun.jdi.ThreadReference;
import com.sun.jdi.VMDisconnectedException;
import com.sun.jdi.VirtualMachine;
import com.sun.jdi.connect.Connector;
import com.sun.jdi.connect.ListeningConnector;
import com.sun.jdi.event.BreakpointEvent;
import com.sun.jdi.event.ClassPrepareEvent;
import com.sun.jdi.event.Event;
import com.sun.jdi.event.EventSet;
import com.sun.jdi.event.VMDisconnectEvent;
import com.sun.jdi.request.ClassPrepareRequest;
import com.sun.jdi.request.EventRequestManager;
import java.io.ByteArrayOutputStream;
import java.io.IOException;
import java.io.PrintStream;
import java.nio.charset.StandardCharsets;
import java.nio.file.Files;
import java.nio.file.LinkOption;
import java.nio.file.Path;
import java.security.KeyPair;
import java.util.ArrayList;
import java.util.HashMap;
import java.util.LinkedHashMap;
import java.util.List;
import java.util.Map;
import java.util.Random;
import java.util.SortedMap;
import java.util.TreeMap;
import java.util.concurrent.Callable;
import java.util.concurrent.FutureTask;
import java.util.concurrent.TimeUnit;
import java.util.function.Function;
import java.util.regex.Matcher;
import java.util.regex.Pattern;
import java.util.stream.Stream;

/**
 * A real signed release of 20 replaced files, 5 new ones and 3 retired mods, served over TLS,
 * and a profile at the release before it; runs the patcher archive as a child process under
 * strace, which lists every file-system call of the update and can kill the patcher or fail
 * one call at a chosen point.
 *
 * <p>strace counts the calls of each system call per thread; the patcher does all its file work
 * on one thread, so the n-th call seen in a plain traced run is the n-th call of the next run.
 */
final class ApplyMatrix implements AutoCloseable {
    /** The system calls that change files, which are the points a run can be stopped at. */
    static final String TRACED = "rename,renameat,renameat2,unlink,unlinkat,rmdir,mkdir,write,"
            + "sendfile";
    static final String UPDATER = UpdaterFolder.UPDATER_FOLDER;
    private static final Pattern CALL = Pattern.compile("^(\\d+) +(\\w+)\\((.*)$");
    private static final Pattern RANDOM_NAME =
            Pattern.compile("(download-|previous-|patch-)-?\\d+");
    /** A file descriptor number as strace -y shows it, before its path. */
    private static final Pattern FILE_NUMBER = Pattern.compile("\\b\\d+<");
    /** What strace shows an in-out argument became (sendfile's offset), known only after. */
    private static final Pattern UPDATED = Pattern.compile(" => \\[\\d+\\]");
    /** A call's result, or the mark of a call the process never returned from. */
    private static final Pattern UNFINISHED =
            Pattern.compile("( <unfinished \\.\\.\\.>|\\) += .*)$");

    /** One traced system call: its thread, name, arguments and its number on that thread. */
    record Call(String thread, String name, String arguments, int ordinal) {
        /** The call with the random parts of temporary names blanked, comparable across runs. */
        String shape() {
            String call = UNFINISHED.matcher(arguments).replaceAll("");
            call = FILE_NUMBER.matcher(call).replaceAll("fd<");
            call = UPDATED.matcher(call).replaceAll("");
            return name + "(" + RANDOM_NAME.matcher(call).replaceAll("$1*");
        }

        /** Whether the call changed nothing because its folder already existed. */
        boolean existed() {
            return arguments.contains("= -1 EEXIST");
        }

        boolean renamesOntoTheRecord() {
            return name.startsWith("rename") && arguments.contains(UPDATER + "/release\"");
        }
    }

    /** One finished patcher run: exit status, output, error output and its traced calls. */
    record Run(int status, String out, String err, List<Call> calls) {
    }

    final Path root;
    final TlsServer server;
    final Path kit;
    final Path template;
    final Map<String, byte[]> oldFiles = new LinkedHashMap<>();
    final Map<String, byte[]> newFiles = new LinkedHashMap<>();
    final Map<String, byte[]> retired = new LinkedHashMap<>();
    final Map<String, byte[]> unrelated = new LinkedHashMap<>();
    private int profiles;

    private ApplyMatrix(Path root) throws IOException {
        this.root = root;
        Path web = Files.createDirectories(root.resolve("web"));
        server = TlsServer.serve(web);
        kit = Files.createDirectories(root.resolve("kit %"));
        template = Files.createDirectories(root.resolve("template"));
        KeyPair keys = Releases.keys();
        Random random = new Random(20_25_03);

        List<FileEntry> entries = new ArrayList<>();
        for (int i = 0; i < 20; i++) {
            String path = i % 2 == 0 ? "mods/replaced #" + i + " \u00fc.jar"
                    : "config/setting=" + i + "%.toml";
            oldFiles.put(path, content(random, path + " old"));
            newFiles.put(path, content(random, path + " new"));
        }
        for (int i = 0; i < 5; i++) {
            newFiles.put("config/new folder \u00e9/new " + i + ".txt",
                    content(random, "new " + i));
        }
        for (int i = 0; i < 3; i++) {
            retired.put("mods/retired " + i + ".jar", content(random, "retired " + i));
        }
        unrelated.put("options.txt", content(random, "options"));
        unrelated.put("saves/world \u00fc/level.dat", content(random, "level"));
        unrelated.put("mods/player's own #1.jar", content(random, "own"));
        unrelated.put("config/keep 100%.toml", content(random, "keep"));

        List<String> retiredPaths = new ArrayList<>(retired.keySet());
        int n = 0;
        for (Map.Entry<String, byte[]> file : newFiles.entrySet()) {
            Releases.object(web, file.getValue());
            // Mods 0, 2 and 4 each retire an old mod.
            entries.add(n < 6 && n % 2 == 0 ? Releases.entry(file.getKey(), file.getValue(),
                    retiredPaths.get(n / 2)) : Releases.entry(file.getKey(), file.getValue()));
            n++;
        }
        Files.write(web.resolve("manifest.patch"),
                Releases.manifest(keys.getPrivate(), Releases.body(2, entries)));
        Releases.feed(kit, server.url("/manifest.patch"), keys);

        Map<String, byte[]> before = new LinkedHashMap<>(oldFiles);
        before.putAll(retired);
        before.putAll(unrelated);
        for (Map.Entry<String, byte[]> file : before.entrySet()) {
            Path target = template.resolve(file.getKey());
            Files.createDirectories(target.getParent());
            Files.write(target, file.getValue());
        }
        // The profile was brought to release 1 by an earlier update.
        Path updater = Files.createDirectories(template.resolve(UPDATER));
        Files.write(updater.resolve("lock"), new byte[0]);
        Files.writeString(updater.resolve("release"), "1", StandardCharsets.US_ASCII);
    }

    /** Builds the release and the profile template under the folder, and serves the release. */
    static ApplyMatrix create(Path root) throws IOException {
        return new ApplyMatrix(root);
    }

    private static byte[] content(Random random, String label) {
        byte[] bytes = new byte[200 + random.nextInt(3000)];
        random.nextBytes(bytes);
        byte[] name = label.getBytes(StandardCharsets.UTF_8);
        System.arraycopy(name, 0, bytes, 0, Math.min(name.length, bytes.length));
        return bytes;
    }

    /** Whether strace can trace a child here (it needs ptrace, refused in some containers). */
    static boolean straceWorks() {
        try {
            Process probe = new ProcessBuilder("strace", "-f", "-qq", "-o", "/dev/null", "true")
                    .redirectErrorStream(true).start();
            probe.getInputStream().readAllBytes();
            return probe.waitFor() == 0;
        } catch (IOException e) {
            return false;
        } catch (InterruptedException e) {
            Thread.currentThread().interrupt();
            return false;
        }
    }

    /** A fresh copy of the profile at release 1, in a folder with a hostile ASCII name. */
    Path freshProfile() throws IOException {
        return TestSupport.copyTree(template, root.resolve("profile " + (++profiles) + " #%="));
    }

    /** Runs `check` on the profile in the patcher archive under strace with these options. */
    Run check(Path profile, String... straceOptions) throws IOException, InterruptedException {
        return checkTracing(profile, TRACED, straceOptions);
    }

    /** Runs `check` under strace, tracing these system calls. */
    Run checkTracing(Path profile, String systemCalls, String... straceOptions)
            throws IOException, InterruptedException {
        return tracing(systemCalls, TestSupport.JAR,
                List.of("-D" + PatcherHome.LAUNCHER_DIRECTORY + "=" + kit),
                List.of("check", profile.toString()), root, straceOptions);
    }

    /**
     * Runs `check` as check does, under a debugger that throws an OutOfMemoryError in the
     * patcher's thread the first time it enters the method of that class: the runtime failing
     * at that very point, which no real shortage of memory can be aimed at.
     */
    Run checkFailingAt(Path profile, Class<?> type, String method, String... straceOptions)
            throws Exception {
        Debugged<Run> debugged = underDebugger(agent -> () -> tracing(TRACED, TestSupport.JAR,
                List.of("-D" + PatcherHome.LAUNCHER_DIRECTORY + "=" + kit, agent),
                List.of("check", profile.toString()), root, straceOptions),
                vm -> failOnEntry(vm, type, method));
        assertTrue(debugged.done(), "the patcher never entered " + method + ": "
                + debugged.run().err());
        return debugged.run();
    }

    /** What a test does to a child JVM under the debugger; whether it got to do it. */
    interface Debugging {
        boolean debug(VirtualMachine vm) throws Exception;
    }

    /** A child's run under the debugger, and whether the debugging got to do its part. */
    record Debugged<T>(T run, boolean done) {
    }

    /**
     * Runs a child JVM under a debugger on loopback: the child is built with the agent's JVM
     * option, which holds it at its start until the debugging has attached; the child's run
     * once both have ended.
     */
    static <T> Debugged<T> underDebugger(Function<String, Callable<T>> child,
            Debugging debugging) throws Exception {
        ListeningConnector debugger = Bootstrap.virtualMachineManager().listeningConnectors()
                .stream().filter(connector -> connector.name().equals("com.sun.jdi.SocketListen"))
                .findFirst().orElseThrow();
        Map<String, Connector.Argument> listening = debugger.defaultArguments();
        listening.get("localAddress").setValue("127.0.0.1");
        listening.get("port").setValue("0");
        listening.get("timeout").setValue("60000");
        String address = debugger.startListening(listening);
        FutureTask<T> run = new FutureTask<>(child.apply(
                "-agentlib:jdwp=transport=dt_socket,server=n,suspend=y,address=" + address));
        new Thread(run, "patcher under a debugger").start();
        boolean done;
        try {
            done = debugging.debug(debugger.accept(listening));
        } finally {
            debugger.stopListening(listening);
        }
        return new Debugged<>(run.get(150, TimeUnit.SECONDS), done);
    }

    /** Throws the error when the method is first entered; whether it was, once the VM ends. */
    private static boolean failOnEntry(VirtualMachine vm, Class<?> type, String method)
            throws Exception {
        EventRequestManager requests = vm.eventRequestManager();
        ClassPrepareRequest prepared = requests.createClassPrepareRequest();
        prepared.addClassFilter(type.getName());
        prepared.enable();
        boolean struck = false;
        try {
            while (true) {
                EventSet events = vm.eventQueue().remove();
                for (Event event : events) {
                    if (event instanceof ClassPrepareEvent loaded) {
                        requests.createBreakpointRequest(loaded.referenceType()
                                .methodsByName(method).get(0).location()).enable();
                    } else if (event instanceof BreakpointEvent entered && !struck) {
                        ThreadReference thread = entered.thread();
                        ClassType error = (ClassType) vm.classesByName(
                                OutOfMemoryError.class.getName()).get(0);
                        thread.stop(error.newInstance(thread,
                                error.concreteMethodByName("<init>", "(Ljava/lang/String;)V"),
                                List.of(vm.mirrorOf("Java heap space")),
                                ClassType.INVOKE_SINGLE_THREADED));
                        struck = true;
                    } else if (event instanceof VMDisconnectEvent) {
                        return struck;
                    }
                }
                events.resume();
            }
        } catch (VMDisconnectedException ended) {
            return struck;
        }
    }

    /**
     * Runs one whole update of a fresh profile under strace, checks that it installed the
     * release, and gives the calls it made in the profile, in order; the profile goes after.
     */
    List<Call> traceOneUpdate() throws IOException, InterruptedException {
        Path profile = freshProfile();
        Run plain = check(profile);
        assertEquals(0, plain.status(), plain.err());
        assertTrue(plain.out().endsWith("Patch complete. Updated 25 file(s) and retired 3. You "
                + "can launch Minecraft." + System.lineSeparator()), plain.out());
        assertEquals(after(), files(profile));
        List<Call> calls = profileCalls(plain, profile);
        TestSupport.deleteTree(profile);
        return calls;
    }

    /**
     * Runs the patcher archive with the JVM options and arguments under strace with these
     * options; the log, output and error output go to temporary files in the scratch folder.
     */
    static Run traced(Path jar, List<String> jvmOptions, List<String> arguments, Path scratch,
            String... straceOptions) throws IOException, InterruptedException {
        return tracing(TRACED, jar, jvmOptions, arguments, scratch, straceOptions);
    }

    /** As traced, tracing these system calls (a comma-separated list) instead of TRACED. */
    static Run tracing(String systemCalls, Path jar, List<String> jvmOptions,
            List<String> arguments, Path scratch, String... straceOptions)
            throws IOException, InterruptedException {
        Path log = Files.createTempFile(scratch, "strace-", ".log");
        Path out = Files.createTempFile(scratch, "out-", ".txt");
        Path err = Files.createTempFile(scratch, "err-", ".txt");
        List<String> command = new ArrayList<>(List.of("strace", "-f", "-qq", "-y",
                "-e", "trace=" + systemCalls, "-o", log.toString()));
        command.addAll(List.of(straceOptions));
        command.addAll(TestSupport.childJvm("-XX:-UsePerfData", "-XX:TieredStopAtLevel=1",
                "-XX:+UseSerialGC").english().options(jvmOptions).trusting()
                .jar(jar, arguments.toArray(String[]::new)));
        Process process = new ProcessBuilder(command).redirectOutput(out.toFile())
                .redirectError(err.toFile()).start();
        if (!process.waitFor(120, TimeUnit.SECONDS)) {
            process.destroyForcibly().waitFor();
            fail("the patcher under strace did not end within two minutes");
        }
        Run run = new Run(process.exitValue(),
                Files.readString(out, StandardCharsets.UTF_8),
                Files.readString(err, StandardCharsets.UTF_8), calls(log));
        Files.delete(log);
        Files.delete(out);
        Files.delete(err);
        return run;
    }

    /** The traced calls in log order, numbered per thread and call as strace counts them. */
    private static List<Call> calls(Path log) throws IOException {
        List<Call> calls = new ArrayList<>();
        Map<String, Integer> counts = new HashMap<>();
        for (String line : Files.readAllLines(log, StandardCharsets.ISO_8859_1)) {
            Matcher call = CALL.matcher(line);
            if (call.matches()) {
                int ordinal = counts.merge(call.group(1) + " " + call.group(2), 1, Integer::sum);
                calls.add(new Call(call.group(1), call.group(2), call.group(3), ordinal));
            }
        }
        return calls;
    }

    /**
     * The calls of a run that touch the profile (its files, the updater folder, downloads),
     * with the profile's path written as "{profile}" so that runs on copies compare.
     */
    static List<Call> profileCalls(Run run, Path profile) {
        String prefix = profile.toString() + "/";
        return run.calls().stream().filter(call -> call.arguments().contains(prefix)
                && !call.existed()).map(call -> new Call(call.thread(), call.name(),
                        call.arguments().replace(prefix, "{profile}/"), call.ordinal()))
                .toList();
    }

    /** The strace option that applies the action (a signal or an error) at one call. */
    static String inject(Call call, String action) {
        return "inject=" + call.name() + ":" + action + ":when=" + call.ordinal();
    }

    /** The last profile call of a stopped run, which is where it was stopped. */
    static Call lastCall(Run run, Path profile, String name) {
        List<Call> calls = profileCalls(run, profile).stream()
                .filter(call -> call.name().equals(name)).toList();
        return calls.isEmpty() ? null : calls.get(calls.size() - 1);
    }

    /** The profile call that strace failed on purpose, if any. */
    static Call lastFailed(Run run, Path profile) {
        String prefix = profile.toString() + "/";
        return run.calls().stream().filter(call -> call.arguments().endsWith("(INJECTED)")
                && call.arguments().contains(prefix)).map(call -> new Call(call.thread(),
                        call.name(), call.arguments().replace(prefix, "{profile}/"),
                        call.ordinal())).findFirst().orElse(null);
    }

    /** The system calls that open files, for telling how each temporary file was written. */
    static final String OPENS = "open,openat,creat";
    /** A temporary file of the update or the publisher, written before one rename. */
    private static final Pattern TEMPORARY =
            Pattern.compile("/(\\.patch-|\\.publish-|download-|previous-)\\d+\\.(tmp|bak)$");
    /** The quoted path and the flags of an open call. */
    private static final Pattern OPENED =
            Pattern.compile("\"((?:[^\"\\\\]|\\\\.)*)\", (O_[A-Z_|]+)");

    /**
     * How a run traced with OPENS opened its temporary files: each path with the flags of every
     * open of it, in order. There must be at least one of each kind (a name's start) asked for.
     */
    static Map<String, List<String>> temporaryOpens(Run run, String... kinds) {
        Map<String, List<String>> opens = new TreeMap<>();
        for (Call call : run.calls()) {
            Matcher opened = OPENED.matcher(call.arguments());
            if (call.name().startsWith("open") && opened.find()
                    && TEMPORARY.matcher(opened.group(1)).find()) {
                opens.computeIfAbsent(opened.group(1), path -> new ArrayList<>())
                        .add(opened.group(2));
            }
        }
        for (String kind : kinds) {
            assertTrue(opens.keySet().stream().anyMatch(path -> path.substring(
                    path.lastIndexOf('/') + 1).startsWith(kind)), "no " + kind + " file in "
                    + opens.keySet());
        }
        return opens;
    }

    /** The profile's files outside the updater folder, by relative path, as SHA-256. */
    static SortedMap<String, String> files(Path profile) throws IOException {
        SortedMap<String, String> files = new TreeMap<>(ProfileTree.snapshot(profile));
        files.keySet().removeIf(name -> name.equals(UPDATER) || name.startsWith(UPDATER + "/"));
        files.values().removeIf(kind -> kind.equals("folder"));
        return files;
    }

    SortedMap<String, String> before() {
        SortedMap<String, String> files = new TreeMap<>();
        oldFiles.forEach((path, bytes) -> files.put(path, Releases.sha(bytes)));
        retired.forEach((path, bytes) -> files.put(path, Releases.sha(bytes)));
        unrelated.forEach((path, bytes) -> files.put(path, Releases.sha(bytes)));
        return files;
    }

    SortedMap<String, String> after() {
        SortedMap<String, String> files = new TreeMap<>();
        newFiles.forEach((path, bytes) -> files.put(path, Releases.sha(bytes)));
        unrelated.forEach((path, bytes) -> files.put(path, Releases.sha(bytes)));
        return files;
    }

    static String record(Path profile) throws IOException {
        Path record = profile.resolve(UPDATER).resolve("release");
        return Files.exists(record, LinkOption.NOFOLLOW_LINKS)
                ? Files.readString(record, StandardCharsets.US_ASCII) : null;
    }

    /**
     * What a patcher killed at any point may leave: the old record with every file old or new
     * (never gone, never torn, nothing else touched), or the new record with every file new.
     */
    void assertOldOrNew(Path profile, String where) throws IOException {
        SortedMap<String, String> files = files(profile);
        String record = record(profile);
        if ("2".equals(record)) {
            assertEquals(after(), files, where);
            return;
        }
        assertEquals("1", record, where);
        Map<String, String> allowed = new HashMap<>();
        for (Map.Entry<String, String> file : files.entrySet()) {
            String path = file.getKey();
            String sha = file.getValue();
            if (unrelated.containsKey(path) || retired.containsKey(path)) {
                assertEquals(before().get(path), sha, where + ": " + path);
            } else if (newFiles.containsKey(path)) {
                byte[] old = oldFiles.get(path);
                assertTrue(sha.equals(Releases.sha(newFiles.get(path)))
                        || old != null && sha.equals(Releases.sha(old)), where + ": " + path);
            } else {
                fail(where + ": a file outside the release appeared: " + path);
            }
            allowed.put(path, sha);
        }
        for (String path : unrelated.keySet()) {
            assertTrue(allowed.containsKey(path), where + ": lost " + path);
        }
        for (String path : oldFiles.keySet()) {
            assertTrue(allowed.containsKey(path), where + ": lost " + path);
        }
    }

    /**
     * Runs `check` in this JVM against the same host until the profile is current: the first
     * ends with "Patch complete…" (or "You're up to date…" when nothing was left to do), the
     * second with "You're up to date…", and the profile then holds exactly the new release.
     */
    void assertNextChecksFinish(Path profile, String where) throws Exception {
        String first = checkHere(profile);
        assertTrue(first.startsWith("Patch complete. Updated ")
                || first.equals(UpdateTransaction.UP_TO_DATE), where + ": " + first);
        assertEquals(UpdateTransaction.UP_TO_DATE, checkHere(profile), where);
        assertEquals(after(), files(profile), where);
        assertEquals("2", record(profile), where);
    }

    private String checkHere(Path profile) throws Exception {
        ByteArrayOutputStream bytes = new ByteArrayOutputStream();
        QuorlinPatch.run(new PatcherHome(kit, kit, kit), List.of("check", profile.toString()),
                System.in, new PrintStream(bytes, true, StandardCharsets.UTF_8), System.err);
        String[] lines = bytes.toString(StandardCharsets.UTF_8).split(System.lineSeparator());
        return lines[lines.length - 1];
    }

    /** The entries of the updater folder, by name. */
    static List<String> updaterEntries(Path profile) throws IOException {
        try (Stream<Path> entries = Files.list(profile.resolve(UPDATER))) {
            return entries.map(path -> path.getFileName().toString()).sorted().toList();
        }
    }

    @Override
    public void close() {
        server.close();
    }
}
