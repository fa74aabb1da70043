package quorlin.patch;

import static java.nio.charset.StandardCharsets.UTF_8;
import static org.junit.jupiter.api.Assertions.assertEquals;
import static org.junit.jupiter.api.Assertions.assertFalse;
import static org.junit.jupiter.api.Assertions.assertThrows;
import static org.junit.jupiter.api.Assertions.assertTrue;

import java.io.ByteArrayInputStream;
import java.io.ByteArrayOutputStream;
import java.io.IOException;
import java.io.PrintStream;
import java.nio.file.Files;
import java.nio.file.Path;
import java.util.List;
import org.junit.jupiter.api.Test;
import org.junit.jupiter.api.io.TempDir;
import org.junit.jupiter.params.ParameterizedTest;
import org.junit.jupiter.params.provider.CsvSource;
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
        "publish|--after", "publish|a|--after|5", "publish|--after|5|a|b", "publish|a|b|c",
        "publish|--after|5|--after|6", "publish|--AFTER|5",
    })
    void refusesAnyOtherCommandLineWithTheUsage(String joined) {
        List<String> args = List.of(joined.split("\\|", -1));
        IOException e = assertThrows(IOException.class,
                () -> QuorlinPatch.run(home(), args, new ByteArrayInputStream(new byte[0]),
                        new PrintStream(new ByteArrayOutputStream(), true, UTF_8), System.err));
        assertEquals(USAGE, e.getMessage());
    }

    /**
     * A number for --after that is no plain decimal release number below the largest stops the
     * publish before it asks for the address or takes the lock; the largest accepted one and 0
     * go on to the address.
     */
    @ParameterizedTest(name = "[{0}] accepted: {1}")
    @CsvSource(delimiter = ';', value = {
        "16; true", "0; true", "007; true", "9223372036854775806; true",
        "9223372036854775807; false", "99999999999999999999; false", "; false", "-1; false",
        "+5; false", "' 5'; false", "1.0; false", "0x10; false", "1_000; false",
        // Digits of other scripts, which Long.parseLong would take.
        "\u0661\u0666; false", "\uff11\uff16; false",
    })
    void theAfterNumberIsPlainDigitsBelowTheLargestAndCheckedBeforeTheLock(String number,
            boolean accepted) {
        String text = number == null ? "" : number;
        ByteArrayOutputStream printed = new ByteArrayOutputStream();
        IOException e = assertThrows(IOException.class, () -> QuorlinPatch.run(home(),
                List.of("publish", "--after", text), new ByteArrayInputStream(new byte[0]),
                new PrintStream(printed, true, UTF_8), System.err));
        assertEquals(accepted ? FeedAddress.BAD_FEED_URL : "Give --after a release number in plain"
                + " digits below 9223372036854775807, for example --after 16.", e.getMessage());
        assertEquals(accepted ? "Public HTTPS URL for manifest.patch: " : "",
                printed.toString(UTF_8));
        assertFalse(Files.exists(folder.resolve(".publisher.lock")));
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
