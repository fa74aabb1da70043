package quorlin.patch;

import static org.junit.jupiter.api.Assertions.assertEquals;

import org.junit.jupiter.params.ParameterizedTest;
import org.junit.jupiter.params.provider.CsvSource;

/** The window's percentage as an event gives it, without a window. */
class UpdateProgressTest {
    @ParameterizedTest(name = "{0} of {1}, installing {2}: {3}%")
    @CsvSource({
        "0,      -1,     false, 0",
        "4,      -1,     true,  0",
        "0,      0,      false, 0",
        "0,      0,      true,  100",
        "0,      3,      false, 0",
        "1,      3,      false, 33",
        "2,      3,      false, 67",
        "1,      200,    false, 1",
        "1,      201,    false, 0",
        "199,    200,    false, 99",
        "199,    200,    true,  99",
        "200,    200,    true,  100",
        "200,    200,    false, 100",
        "1,      1000,   false, 0",
        "5,      1000,   false, 1",
        "19999,  20000,  false, 99",
        "2147483646, 2147483647, false, 99",
        "1073741824, 2147483647, false, 50"})
    void percentRoundsHalfUpAndReaches100OnlyWithTheLastFile(int completed, int total,
            boolean installing, int percent) {
        assertEquals(percent,
                new UpdateProgress("Verified mods/a.jar", completed, total, installing).percent());
    }
}
