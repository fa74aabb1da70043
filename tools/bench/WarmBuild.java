package quorlin.patch;

import java.nio.file.FileVisitResult;
import java.nio.file.Files;
import java.nio.file.Path;
import java.nio.file.SimpleFileVisitor;
import java.nio.file.attribute.BasicFileAttributes;

/**
 * The patch list build inside one warm JVM, without the runtime's start-up, beside a bare JDK
 * walk of the same folders that does nothing with what it finds. Run by tools/bench-publish,
 * compiled against the patcher archive into its package. Arguments: publisher folder, instance
 * folder, rounds; prints "best_build_ms best_walk_ms".
 */
public final class WarmBuild {
    private WarmBuild() {
    }

    public static void main(String[] args) throws Exception {
        Path home = Path.of(args[0]);
        Path instance = Path.of(args[1]);
        long bestBuild = Long.MAX_VALUE;
        long bestWalk = Long.MAX_VALUE;
        for (int i = 0; i < Integer.parseInt(args[2]); i++) {
            long start = System.nanoTime();
            PatchList.build(home, instance);
            bestBuild = Math.min(bestBuild, System.nanoTime() - start);
            start = System.nanoTime();
            for (String folder : new String[] {"config", "mods"}) {
                Files.walkFileTree(instance.resolve(folder), new SimpleFileVisitor<>() {
                    @Override
                    public FileVisitResult visitFile(Path file, BasicFileAttributes attributes) {
                        return FileVisitResult.CONTINUE;
                    }
                });
            }
            bestWalk = Math.min(bestWalk, System.nanoTime() - start);
        }
        System.out.println(Math.max(1, bestBuild / 1_000_000) + " "
                + Math.max(1, bestWalk / 1_000_000));
    }
}
