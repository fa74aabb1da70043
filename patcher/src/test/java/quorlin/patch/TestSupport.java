package quorlin.patch;

import static org.junit.jupiter.api.Assertions.assertEquals;
import static org.junit.jupiter.api.Assertions.assertTrue;

import java.io.File;
import java.io.IOException;
import java.io.OutputStream;
import java.net.InetAddress;
import java.net.ServerSocket;
import java.net.URI;
import java.net.URISyntaxException;
import java.nio.charset.StandardCharsets;
import java.nio.file.Files;
import java.nio.file.Path;
import java.util.ArrayList;
import java.util.Comparator;
import java.util.List;
import java.util.Map;
import java.util.concurrent.TimeUnit;
import java.util.stream.Stream;

/**
 * What tests take from their surroundings, in one place: the built patcher archive and the
 * source tree (both named by the build on the test's command line), this JVM's java and the
 * command lines of child JVMs, the long-run switch, whole folder trees, and waiting for another
 * process.
 */
final class TestSupport {
    /** The patcher archive the build made. */
    static final Path JAR = Path.of(System.getProperty("quorlin.test.jar"));
    /** The root of the source tree (docs/, kit/, launcher/, patcher/). */
    static final Path SOURCE = Path.of(System.getProperty("quorlin.test.source"));
    /** The window closer the build made of src/test/programs/close_window.cpp. */
    static final Path CLOSE_WINDOW = Path.of(System.getProperty("quorlin.test.closeWindow"));

    /** Only a broken run waits this long for another process. */
    private static final long PATIENCE_SECONDS = 60;

    private TestSupport() {
    }

    /** This JVM's java launcher, for child JVMs. */
    static String java() {
        return Path.of(System.getProperty("java.home"), "bin", "java").toString();
    }

    /**
     * The build's scratch folder for files that outlive one test (test certificates, pictures of
     * the screen), or the temporary folder outside the build.
     */
    static Path work() {
        String work = System.getProperty("quorlin.test.work");
        return Path.of(work != null ? work : System.getProperty("java.io.tmpdir"));
    }

    /** A fresh folder in {@link #work}, its name the prefix and random digits. */
    static Path scratchFolder(String prefix) throws IOException {
        return Files.createTempDirectory(Files.createDirectories(work()), prefix);
    }

    /** Whether the long run was asked for (QUORLIN_LONG_RUN=1 or -Dquorlin.test.long=true). */
    static boolean longRun() {
        return "1".equals(System.getenv("QUORLIN_LONG_RUN"))
                || Boolean.getBoolean("quorlin.test.long");
    }

    /**
     * Runs a system command to its end, its output discarded; whether it succeeded. Tests that
     * need root or a feature of this machine (chattr, mount) skip when it does not.
     */
    static boolean succeeds(String... command) throws IOException, InterruptedException {
        Process process = new ProcessBuilder(command).redirectErrorStream(true).start();
        process.getInputStream().readAllBytes();
        return process.waitFor() == 0;
    }

    /**
     * Runs a system command that the test cannot do without (mounting, setting a file's
     * attribute); it fails the test, with what the command printed, unless it succeeds.
     */
    static void run(String... command) throws IOException, InterruptedException {
        Process process;
        try {
            process = new ProcessBuilder(command).redirectErrorStream(true).start();
        } catch (IOException e) {
            throw new IOException(command[0] + " is missing: run tools/install-deps.", e);
        }
        String output = new String(process.getInputStream().readAllBytes(),
                StandardCharsets.UTF_8);
        int status = process.waitFor();
        assertEquals(0, status, () -> String.join(" ", command) + " failed: " + output);
    }

    /** Downloads one content object into a file, as an update streams it into its own. */
    static void download(URI address, Path destination, FileEntry entry) throws IOException {
        try (OutputStream out = Files.newOutputStream(destination)) {
            Transport.downloadFile(address, out, entry);
        }
    }

    /** Copies the patcher archive into the folder under its shipped name. */
    static Path copyJar(Path folder) throws IOException {
        return Files.copy(JAR, folder.resolve(PublisherFolder.PATCHER));
    }

    /** Copies a folder tree to a new place, entry by entry. */
    static Path copyTree(Path source, Path target) throws IOException {
        try (Stream<Path> walk = Files.walk(source)) {
            for (Path from : (Iterable<Path>) walk::iterator) {
                Path to = target.resolve(source.relativize(from).toString());
                if (Files.isDirectory(from)) {
                    Files.createDirectories(to);
                } else {
                    Files.copy(from, to);
                }
            }
        }
        return target;
    }

    /** Deletes a file or a whole folder tree, deepest entries first. */
    static void deleteTree(Path path) throws IOException {
        try (Stream<Path> walk = Files.walk(path)) {
            for (Path entry : walk.sorted(Comparator.reverseOrder()).toList()) {
                Files.delete(entry);
            }
        }
    }

    /** A condition another process brings about. */
    interface Condition {
        boolean holds() throws Exception;
    }

    /** Waits until the condition holds; the limit only keeps a broken run finite. */
    static void await(String what, Condition condition) throws Exception {
        long end = System.nanoTime() + TimeUnit.SECONDS.toNanos(PATIENCE_SECONDS);
        while (!condition.holds()) {
            assertTrue(System.nanoTime() < end, "Gave up waiting for " + what);
            Thread.sleep(20);
        }
    }

    /** Makes rclone, started with this environment, trust the certificate of a test server. */
    static void rcloneTrusts(Map<String, String> environment, Path certificate) {
        environment.put("SSL_CERT_FILE", certificate.toString());
        // rclone 1.60 cannot start its S3 client at all while this variable is set.
        environment.remove("AWS_CA_BUNDLE");
    }

    /**
     * The child's locale is these assignments alone ("LANG=C", "LC_ALL=POSIX"): every locale
     * variable of this process is taken out of its environment first, so that only the
     * assignments choose the charset Java names files in.
     */
    static ProcessBuilder locale(ProcessBuilder child, String... assignments) {
        Map<String, String> environment = child.environment();
        environment.keySet().removeIf(key -> key.startsWith("LC_") || key.equals("LANG")
                || key.equals("LANGUAGE"));
        for (String assignment : assignments) {
            String[] parts = assignment.split("=", 2);
            environment.put(parts[0], parts[1]);
        }
        return child;
    }

    /** The command line of a child JVM: this JVM's java and the given options, in order. */
    static ChildJvm childJvm(String... options) {
        return new ChildJvm().options(List.of(options));
    }

    /** Builds a child JVM's command line; each call adds its options after those before it. */
    static final class ChildJvm {
        private final List<String> command = new ArrayList<>(List.of(java()));

        private ChildJvm() {
        }

        ChildJvm options(List<String> options) {
            command.addAll(options);
            return this;
        }

        /** English messages and UTF-8 text, whatever this machine's locale. */
        ChildJvm english() {
            return options(List.of("-Duser.language=en", "-Duser.country=US",
                    "-Dfile.encoding=UTF-8"));
        }

        /** The player kit's folder, as the launcher names it to the patcher. */
        ChildJvm kit(Path kit) {
            return options(List.of("-D" + PatcherHome.LAUNCHER_DIRECTORY + "=" + kit));
        }

        /** Trusts the test certificate of {@link TlsServer}, as this JVM does. */
        ChildJvm trusting() throws IOException {
            return options(TlsServer.trustOptions());
        }

        /** Runs the archive with the arguments. */
        List<String> jar(Path jar, String... arguments) {
            List<String> line = new ArrayList<>(command);
            line.addAll(List.of("-jar", jar.toString()));
            line.addAll(List.of(arguments));
            return line;
        }

        /** Runs a main class of the tests with the patcher archive on the class path. */
        List<String> main(Class<?> main, String... arguments) {
            return main(JAR, main, arguments);
        }

        /** Runs a main class of the tests with this patcher archive on the class path. */
        List<String> main(Path jar, Class<?> main, String... arguments) {
            List<String> line = new ArrayList<>(command);
            line.addAll(List.of("-cp", testClasses() + File.pathSeparator + jar, main.getName()));
            line.addAll(List.of(arguments));
            return line;
        }
    }

    /** Where the test classes were loaded from. */
    private static Path testClasses() {
        try {
            return Path.of(TestSupport.class.getProtectionDomain().getCodeSource().getLocation()
                    .toURI());
        } catch (URISyntaxException e) {
            throw new IllegalStateException(e);
        }
    }

    /** An address on loopback where nothing listens: a port just taken and let go again. */
    static URI refusingAddress() throws IOException {
        try (ServerSocket free = new ServerSocket(0, 1, InetAddress.getLoopbackAddress())) {
            return URI.create("https://127.0.0.1:" + free.getLocalPort() + "/pack/manifest.patch");
        }
    }
}
