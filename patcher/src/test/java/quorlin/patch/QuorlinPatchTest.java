package quorlin.patch;

import static java.nio.charset.StandardCharsets.UTF_8;
import static org.junit.jupiter.api.Assertions.assertEquals;
import static org.junit.jupiter.api.Assertions.assertThrows;
import static org.junit.jupiter.api.Assertions.assertTrue;

import java.io.ByteArrayInputStream;
import java.io.ByteArrayOutputStream;
import java.io.IOException;
import java.io.PrintStream;
import java.nio.file.Path;
import java.util.List;
import org.junit.jupiter.api.Test;
import org.junit.jupiter.api.io.TempDir;
import org.junit.jupiter.params.ParameterizedTest;
import org.junit.jupiter.params.provider.ValueSource;

class QuorlinPatchTest {
    private static final String USAGE = "Use init, build-list [instance folder], "
            + "publish <HTTPS manifest URL>, watch <bucket> <S3 endpoint>, "
            + "or check <profile folder>.";

    @TempDir
    Path folder;

    /** A patcher started from an empty folder, which no refused command may touch. */
    private PatcherHome home() {
        return new PatcherHome(folder, folder, folder);
    }

    @ParameterizedTest(name = "[{0}]")
    @ValueSource(strings = {
        "unknown", "init|extra", "check", "check|a|b", "watch|bucket", "watch|a|b|c",
        "build-list|a|b", "publish|a|b", "Check|folder", "INIT", "", "help",
    })
    void refusesAnyOtherCommandLineWithTheUsage(String joined) {
        List<String> args = List.of(joined.split("\\|", -1));
        IOException e = assertThrows(IOException.class,
                () -> QuorlinPatch.run(home(), args, new ByteArrayInputStream(new byte[0]),
                        new PrintStream(new ByteArrayOutputStream(), true, UTF_8), System.err));
        assertEquals(USAGE, e.getMessage());
    }

    @Test
    void theArchiveReportsAFailureOnStandardErrorWithStatusOne() throws Exception {
        ProcessRun result = runJar("frobnicate");
        assertEquals(1, result.status());
        assertEquals("Patch stopped: " + USAGE + System.lineSeparator(), result.err());
        assertEquals("", result.out());
    }

    @Test
    void anInvalidFolderArgumentFailsWithTheParsersMessage() {
        // A NUL cannot travel through a real command line, so this one runs in process.
        Exception e = assertThrows(Exception.class, () -> QuorlinPatch.run(home(),
                List.of("build-list", "bad\u0000folder"), new ByteArrayInputStream(new byte[0]),
                new PrintStream(new ByteArrayOutputStream(), true, UTF_8), System.err));
        assertTrue(Failures.errorMessage(e).startsWith("Nul character not allowed"),
                Failures.errorMessage(e));
    }

    static ProcessRun runJar(String... args) throws IOException, InterruptedException {
        return ProcessRun.of(TestSupport.childJvm().jar(TestSupport.JAR, args));
    }
}
