package quorlin.patch;

import static org.junit.jupiter.api.Assertions.assertDoesNotThrow;
import static org.junit.jupiter.api.Assertions.assertEquals;
import static org.junit.jupiter.api.Assertions.assertSame;
import static org.junit.jupiter.api.Assertions.assertThrows;

import java.io.IOException;
import java.nio.file.Files;
import java.nio.file.NoSuchFileException;
import java.nio.file.Path;
import java.util.stream.Stream;
import org.junit.jupiter.api.Test;
import org.junit.jupiter.api.io.TempDir;
import org.junit.jupiter.params.ParameterizedTest;
import org.junit.jupiter.params.provider.Arguments;
import org.junit.jupiter.params.provider.CsvSource;
import org.junit.jupiter.params.provider.MethodSource;

class PatchPathsTest {
    private static final String OK = "";
    private static final String UNSUPPORTED = "Unsupported modpack path: ";
    private static final String UNSAFE = "Unsafe modpack path: ";
    private static final String MODS = "The mods folder accepts only named JAR files.";

    /** Path, expected failure prefix in patch mode, in scope mode ("" = accepted). */
    static Stream<Arguments> paths() {
        String max = "a/".repeat(119) + "bc"; // 240 code units
        String segment160 = "s".repeat(160);
        return Stream.of(
                Arguments.of("config/a.toml", OK, OK),
                Arguments.of("", UNSAFE, UNSAFE),
                Arguments.of("config/a//b.toml", UNSAFE, UNSAFE),
                Arguments.of("/config/a.toml", UNSAFE, UNSAFE),
                Arguments.of("config/", UNSAFE, UNSAFE),
                // device names by the text before the first dot, trailing spaces dropped
                Arguments.of("config/con.json", UNSAFE, UNSAFE),
                Arguments.of("config/CON.json", UNSAFE, UNSAFE),
                Arguments.of("config/nul.tar.gz", UNSAFE, UNSAFE),
                Arguments.of("config/lpt9", UNSAFE, UNSAFE),
                Arguments.of("config/con .json", UNSAFE, UNSAFE),
                Arguments.of("config/con\u2003.json", UNSAFE, UNSAFE),
                Arguments.of("config/conin$.txt", UNSAFE, UNSAFE),
                Arguments.of("config/CONOUT$", UNSAFE, UNSAFE),
                Arguments.of("config/conout$   .txt", UNSAFE, UNSAFE),
                Arguments.of("config/conout$1.txt", OK, OK),
                Arguments.of("config/con\u00A0.json", OK, OK),
                Arguments.of("config/console.json", OK, OK),
                Arguments.of("config/com0.txt", OK, OK),
                Arguments.of("config/lpt10", OK, OK),
                Arguments.of("config/com\u00B9", OK, OK),
                // leading and trailing dots and spaces
                Arguments.of("config/a.", UNSAFE, UNSAFE),
                Arguments.of("config/ a", UNSAFE, UNSAFE),
                Arguments.of("config/a /b", UNSAFE, UNSAFE),
                Arguments.of("config/./a", UNSUPPORTED, UNSAFE),
                Arguments.of("config/../a", UNSUPPORTED, UNSAFE),
                Arguments.of(".git/config", UNSUPPORTED, UNSAFE),
                // forbidden characters anywhere in a segment
                Arguments.of("config/a:b", UNSAFE, UNSAFE),
                Arguments.of("C:/config", UNSAFE, UNSAFE),
                Arguments.of("config\\a.toml", UNSAFE, UNSAFE),
                Arguments.of("config/what?.txt", UNSAFE, UNSAFE),
                Arguments.of("config/a\tb", UNSAFE, UNSAFE),
                Arguments.of("config/a\nb", UNSAFE, UNSAFE),
                Arguments.of("config/a\u007Fb", UNSAFE, UNSAFE),
                Arguments.of("config/<a>|\"*", UNSAFE, UNSAFE),
                Arguments.of("config/ünïcødé 100% #1 =x.toml", OK, OK),
                // lengths in UTF-16 code units
                Arguments.of(max, OK, OK),
                Arguments.of(max + "d", UNSUPPORTED, UNSUPPORTED),
                Arguments.of("config/" + segment160, OK, OK),
                Arguments.of("config/" + segment160 + "x", UNSAFE, UNSAFE),
                Arguments.of("config/" + "\uD83D\uDE00".repeat(80), OK, OK),
                Arguments.of("config/" + "\uD83D\uDE00".repeat(80) + "x", UNSAFE, UNSAFE),
                // protection comes before the segment rules, in patch mode only
                Arguments.of("logs/latest.log", UNSUPPORTED, OK),
                Arguments.of("saves/World/level.dat", UNSUPPORTED, OK),
                Arguments.of("logs//x", UNSUPPORTED, UNSAFE),
                // the mods folder takes only named JAR files directly inside it
                Arguments.of("mods/example.jar", OK, OK),
                Arguments.of("MODS/Example.JAR", OK, OK),
                Arguments.of("mods/sub/x.jar", MODS, OK),
                Arguments.of("mods/readme.txt", MODS, OK),
                Arguments.of("mods", MODS, OK),
                Arguments.of("mods/sub", MODS, OK),
                Arguments.of("mods/con.jar", UNSAFE, UNSAFE));
    }

    @ParameterizedTest
    @MethodSource("paths")
    void checksPathsInBothModes(String path, String patchFailure, String scopeFailure) {
        expect(patchFailure, path, () -> assertSame(path, PatchPaths.checkedPath(path)));
        expect(scopeFailure, path, () -> PatchPaths.checkedScopePath(path));
    }

    private static void expect(String failure, String path, Check check) {
        if (failure.isEmpty()) {
            assertDoesNotThrow(check::run, path);
            return;
        }
        IOException e = assertThrows(IOException.class, check::run, path);
        assertEquals(failure.equals(MODS) ? MODS : failure + path, e.getMessage());
    }

    private interface Check {
        void run() throws IOException;
    }

    // --- safeTarget against real files, folders and links ---

    @TempDir
    Path temp;

    private Path profile() throws IOException {
        Path profile = Files.createDirectories(temp.resolve("pro file %#=é"));
        Files.createDirectories(profile.resolve("mods"));
        return profile.toRealPath();
    }

    @Test
    void safeTargetReturnsTheJoinedPathWhetherOrNotItExists() throws IOException {
        Path profile = profile();
        assertEquals(profile.resolve("config").resolve("a.toml"),
                PatchPaths.safeTarget(profile, "config/a.toml"));
        Files.createDirectories(profile.resolve("config"));
        Files.writeString(profile.resolve("config/a.toml"), "x");
        assertEquals(profile.resolve("config").resolve("a.toml"),
                PatchPaths.safeTarget(profile, "config/a.toml"));
    }

    @Test
    void safeTargetRefusesAFileWhereAFolderBelongs() throws IOException {
        Path profile = profile();
        Files.writeString(profile.resolve("config"), "x");
        assertFailure("Unexpected file or link: " + profile.resolve("config"), profile);
    }

    @Test
    void safeTargetRefusesAFolderOrALinkAsTheFile() throws IOException {
        Path profile = profile();
        Path target = Files.createDirectories(profile.resolve("config/a.toml"));
        assertFailure("Unexpected file or link: " + target, profile);

        Files.delete(target);
        Files.writeString(profile.resolve("config/b.toml"), "inside");
        Files.createSymbolicLink(target, profile.resolve("config/b.toml"));
        assertFailure("Unexpected file or link: " + target, profile);

        Files.delete(target);
        Files.createSymbolicLink(target, profile.resolve("config/missing"));
        assertFailure("Unexpected file or link: " + target, profile);
    }

    @Test
    void safeTargetRefusesALinkedFolderEvenInsideTheProfile() throws IOException {
        Path profile = profile();
        Path elsewhere = Files.createDirectories(profile.resolve("other"));
        Files.createSymbolicLink(profile.resolve("config"), elsewhere);
        assertFailure("Unexpected file or link: " + profile.resolve("config"), profile);
    }

    @Test
    void safeTargetComparesRealPathsWithTheProfile() throws IOException {
        // Windows junctions, which read as plain folders, cannot be made here. A profile given
        // through a link exercises the same comparison: every existing folder resolves elsewhere.
        Path profile = profile();
        Files.createDirectories(profile.resolve("config"));
        Path viaLink = Files.createSymbolicLink(temp.resolve("linked profile"), profile);
        assertFailure("A patch path points outside the profile.", viaLink);
    }

    /**
     * The status mappedTarget keeps is the file's own: its size when it is there, none when it
     * is missing, whatever folders above it exist.
     */
    @ParameterizedTest(name = "{0}")
    @CsvSource(delimiter = ';', nullValues = "NONE", value = {
        "a file;                          config/a.toml;      3",
        "no file in a folder;             config/b.toml;      NONE",
        "no folder below a folder;        config/deep/a.toml; NONE",
        "no folder below the profile;     other/a.toml;       NONE",
        "no file at the top;              options.txt;        NONE"})
    void mappedTargetKeepsTheStatusOfTheFileItselfOrNone(String what, String path, Long size)
            throws IOException {
        Path profile = profile();
        Files.createDirectories(profile.resolve("config"));
        Files.writeString(profile.resolve("config/a.toml"), "a=1");

        PatchPaths.Target target = PatchPaths.mappedTarget(profile, profile, path);
        assertEquals(profile.resolve(path), target.path());
        assertEquals(size, target.attributes() == null ? null : target.attributes().size());
    }

    private static void assertFailure(String message, Path profile) {
        IOException e = assertThrows(IOException.class,
                () -> PatchPaths.safeTarget(profile, "config/a.toml"));
        assertEquals(message, e.getMessage());
    }

    // --- relative ---

    @Test
    void relativeUsesForwardSlashesAndIsEmptyForTheBaseItself() throws IOException {
        Path instance = profile();
        assertEquals("", PatchPaths.relative(instance, instance));
        assertEquals("config/a b/c.toml",
                PatchPaths.relative(instance, instance.resolve("config").resolve("a b")
                        .resolve("c.toml")));
    }

    // --- validProfile ---

    @Test
    void validProfileResolvesALinkedFolder() throws IOException {
        Path profile = profile();
        Path link = Files.createSymbolicLink(temp.resolve("link"), profile);
        assertEquals(profile, PatchPaths.validProfile(link));
    }

    @Test
    void validProfileNeedsAPlainModsFolder() throws IOException {
        Path profile = Files.createDirectories(temp.resolve("p"));
        String message = "Choose the Minecraft profile folder containing the mods folder.";
        assertEquals(message, assertThrows(IOException.class,
                () -> PatchPaths.validProfile(profile)).getMessage());
        Files.writeString(profile.resolve("mods"), "");
        assertEquals(message, assertThrows(IOException.class,
                () -> PatchPaths.validProfile(profile)).getMessage());
        Files.delete(profile.resolve("mods"));
        Files.createSymbolicLink(profile.resolve("mods"),
                Files.createDirectories(temp.resolve("m")));
        assertEquals(message, assertThrows(IOException.class,
                () -> PatchPaths.validProfile(profile)).getMessage());
        assertThrows(NoSuchFileException.class,
                () -> PatchPaths.validProfile(temp.resolve("missing")));
    }
}
