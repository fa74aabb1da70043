package quorlin.patch;

import static org.junit.jupiter.api.Assertions.assertEquals;

import java.io.IOException;
import java.net.SocketException;
import java.nio.file.AccessDeniedException;
import java.nio.file.FileSystemException;
import java.nio.file.InvalidPathException;
import java.nio.file.NoSuchFileException;
import java.security.InvalidAlgorithmParameterException;
import java.security.KeyManagementException;
import java.security.NoSuchAlgorithmException;
import java.util.stream.Stream;
import javax.net.ssl.SSLException;
import org.junit.jupiter.api.Test;
import org.junit.jupiter.params.ParameterizedTest;
import org.junit.jupiter.params.provider.Arguments;
import org.junit.jupiter.params.provider.CsvSource;
import org.junit.jupiter.params.provider.MethodSource;

class FailuresTest {
    @Test
    void errorMessageIsTheMessageOrTheShortTypeName() {
        assertEquals("Disk full.", Failures.errorMessage(new IOException("Disk full.")));
        assertEquals("", Failures.errorMessage(new IOException("")));
        assertEquals("NoSuchFileException",
                Failures.errorMessage(new NoSuchFileException(null)));
        assertEquals("This file or folder does not exist: /p/mods",
                Failures.errorMessage(new NoSuchFileException("/p/mods")));
        assertEquals("Access was denied to /p/a -> /p/b",
                Failures.errorMessage(new AccessDeniedException("/p/a", "/p/b", null)));
        assertEquals("/p/a: Read-only file system", Failures.errorMessage(
                new FileSystemException("/p/a", null, "Read-only file system")));
        // A name the file system's charset holds is refused for what it is, not the locale.
        assertEquals("Illegal char <<> at index 1: x<y", Failures.errorMessage(
                new InvalidPathException("x<y", "Illegal char <<> at index 1")));
    }

    private static Throwable causedBy(Throwable failure, Throwable cause) {
        failure.initCause(cause);
        return failure;
    }

    /**
     * The chains of causes in which the runtime reports a trust store it cannot use (as a
     * child JVM gives them in CheckCommandTest), and failures that only look alike.
     */
    static Stream<Arguments> trustFailures() {
        String empty = "the trustAnchors parameter must be non-empty";
        return Stream.of(
                Arguments.of("an empty store", causedBy(new SSLException("Unexpected error: "
                        + "java.security.InvalidAlgorithmParameterException: " + empty),
                        causedBy(new RuntimeException("Unexpected error"),
                                new InvalidAlgorithmParameterException(empty))), empty),
                Arguments.of("a store that cannot be read", causedBy(new SocketException(
                        "java.security.NoSuchAlgorithmException: Error constructing"),
                        causedBy(new NoSuchAlgorithmException("Error constructing"),
                                new KeyManagementException("problem accessing trust store"))),
                        "problem accessing trust store"),
                Arguments.of("another parameter", new InvalidAlgorithmParameterException(
                        "the key size is not supported"), null),
                Arguments.of("another key failure", new KeyManagementException(
                        "problem accessing key store"), null));
    }

    @ParameterizedTest(name = "{0}")
    @MethodSource("trustFailures")
    void aRuntimeThatCanTrustNoHostSaysSoAndHowToMendIt(String name, Throwable failure,
            String platform) {
        assertEquals(platform == null ? failure.getMessage()
                : "This Java runtime has no trusted certificates (" + platform + "), so it"
                        + " cannot check the update host. Install your system's CA certificates"
                        + " package (ca-certificates-java on Debian and Ubuntu), use another"
                        + " Java, or remove a javax.net.ssl.trustStore setting (in"
                        + " JAVA_TOOL_OPTIONS, for example) that names a wrong file.",
                Failures.errorMessage(failure));
    }

    /**
     * Only root over another user's folder is warned: whose folder it is, what the check will
     * cause and how to run it instead. The whole road, with a real second user, is in
     * ServiceUserTest.
     */
    @ParameterizedTest(name = "{1} checks a folder of {0}")
    @CsvSource({
        "ann, root, true",
        "root, root, false",
        "ann, ann, false",
        "root, ann, false",
        "minecraft, ann, false"})
    void rootIsWarnedBeforeCheckingAnotherUsersFolder(String owner, String user,
            boolean warned) {
        assertEquals(warned ? "Warning: /srv/quorlin/server belongs to " + owner + ", and the"
                + " patcher runs as root: files this check creates will belong to root, so "
                + owner + "'s later checks and the game will fail on them. Run the check as "
                + owner + " instead, for example with \"sudo -u " + owner + "\" before the java"
                + " command." : null,
                Failures.rootWarning("/srv/quorlin/server", owner, user));
    }
}
