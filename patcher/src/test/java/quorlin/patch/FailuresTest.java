package quorlin.patch;

import static org.junit.jupiter.api.Assertions.assertEquals;

import java.io.IOException;
import java.net.SocketException;
import java.nio.file.AccessDeniedException;
import java.nio.file.FileSystemException;
import java.nio.file.Files;
import java.nio.file.InvalidPathException;
import java.nio.file.LinkOption;
import java.nio.file.NoSuchFileException;
import java.nio.file.Path;
import java.nio.file.attribute.UserPrincipal;
import java.security.InvalidAlgorithmParameterException;
import java.security.KeyManagementException;
import java.security.NoSuchAlgorithmException;
import java.util.stream.Stream;
import javax.net.ssl.SSLException;
import org.junit.jupiter.api.Test;
import org.junit.jupiter.api.io.TempDir;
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

    /**
     * The owner hint after a denied access, from the real owners of real files and the name the
     * patcher runs under (user.name, which a service's start gives it): this JVM is told the
     * name, so that neither root nor a second user is needed. The files belong to their maker,
     * or to nobody when that is root, so that no owner here is root.
     */
    @ParameterizedTest(name = "{0}")
    @CsvSource(delimiter = ';', value = {
        "another user's file;               minecraft; lock;     ;"
                + " : it belongs to {owner}, and the patcher runs as minecraft.",
        "no file in another user's folder;  minecraft; missing;  ;"
                + " : its folder belongs to {owner}, and the patcher runs as minecraft.",
        "two paths, the first another's;    minecraft; lock;     release;"
                + " : {lock} belongs to {owner}, and the patcher runs as minecraft.",
        "two paths, only a folder there;    minecraft; missing;  gone;"
                + " : {folder} belongs to {owner}, and the patcher runs as minecraft.",
        "the user's own file;               {owner};   lock;     ;       ''",
        "the user's own folder;             {owner};   missing;  ;       ''",
        "root, whom owners do not stop;     root;      lock;     ;       ''",
        "no name to compare with;           '';        lock;     ;       ''"})
    void aDeniedAccessNamesTheOwnerOnlyWhenAnotherUserStandsInTheWay(String what, String user,
            String file, String otherFile, String hint, @TempDir Path temp) throws IOException {
        Path folder = Files.createDirectories(temp.resolve("updater folder"));
        Path lock = Files.writeString(folder.resolve("lock"), "");
        Files.writeString(folder.resolve("release"), "3");
        UserPrincipal maker = Files.getOwner(lock);
        if (maker.getName().equals("root")) {
            UserPrincipal nobody = temp.getFileSystem().getUserPrincipalLookupService()
                    .lookupPrincipalByName("nobody");
            for (Path path : new Path[] {folder, lock, folder.resolve("release")}) {
                Files.setOwner(path, nobody);
            }
        }
        String owner = Files.getOwner(lock, LinkOption.NOFOLLOW_LINKS).getName();
        String first = folder.resolve(file).toString();
        String second = otherFile == null ? null : folder.resolve(otherFile).toString();

        String running = System.getProperty("user.name");
        String message;
        try {
            System.setProperty("user.name", user.replace("{owner}", owner));
            message = Failures.errorMessage(new AccessDeniedException(first, second, null));
        } finally {
            System.setProperty("user.name", running);
        }
        assertEquals("Access was denied to " + first + (second == null ? "" : " -> " + second)
                + hint.replace("{owner}", owner).replace("{lock}", first)
                        .replace("{folder}", folder.toString()), message);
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
                        + " JAVA_TOOL_OPTIONS, for example) that names a wrong file or password.",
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
                + owner + "'s later checks and the game can fail on them. Run the check as "
                + owner + " instead, for example with \"sudo -u " + owner + "\" before the java"
                + " command." : null,
                Failures.rootWarning("/srv/quorlin/server", owner, user));
    }
}
