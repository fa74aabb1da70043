package quorlin.patch;

import java.util.ArrayList;
import java.util.LinkedHashMap;
import java.util.List;
import java.util.Map;

/**
 * Which jars that left mods/ may be the same mods as jars that came: a mod without Fabric
 * metadata is known by its file name alone, so a new version under a new name is a new mod to
 * the list, and players would keep both jars unless a row names the old one.
 */
final class ModRenames {
    /** Where the maker's guide tells how a row names the old file of a renamed mod. */
    static final String OLD_NAMES_SECTION = "section 6, \"Mods: renames and ids\"";
    /** What may stand between a mod's name and its version in a file name. */
    private static final String VERSION_SEPARATORS = "-_+. ";

    private ModRenames() {
    }

    /**
     * Warnings for jars that left mods/ while others came: a mod keyed by its file name is not
     * followed across a rename, so players would keep both jars, which usually stops the game.
     * A gone and a new jar whose names share the stem before the version are named as one mod;
     * the others, when some are gone and some new, are named together as perhaps one mod. Each
     * list holds destinations; files outside mods/ are passed over.
     */
    static List<String> renameWarnings(List<String> gone, List<String> added) {
        Map<String, List<String>> goneByStem = byStem(gone);
        Map<String, List<String>> addedByStem = byStem(added);
        List<String> warnings = new ArrayList<>();
        List<String> otherGone = new ArrayList<>();
        for (Map.Entry<String, List<String>> stem : goneByStem.entrySet()) {
            List<String> same = addedByStem.get(stem.getKey());
            if (same != null && same.size() == 1 && stem.getValue().size() == 1) {
                addedByStem.remove(stem.getKey());
                String before = stem.getValue().get(0);
                warnings.add("Warning: " + same.get(0) + " looks like a new version of " + before
                        + ", so players will keep both unless its row in patch-list.txt gives "
                        + PatchPaths.fileName(before) + " as an old name (maker's guide, "
                        + OLD_NAMES_SECTION + ").");
            } else {
                otherGone.addAll(stem.getValue());
            }
        }
        List<String> otherAdded = new ArrayList<>();
        addedByStem.values().forEach(otherAdded::addAll);
        if (!otherGone.isEmpty() && !otherAdded.isEmpty()) {
            warnings.add("Warning: " + Text.someNames(otherAdded) + " (new) may be the same mod as "
                    + Text.someNames(otherGone) + " (gone); if so, players will keep both unless"
                    + " the new jar's row in patch-list.txt gives the old file name as an old"
                    + " name (maker's guide, " + OLD_NAMES_SECTION + ").");
        }
        return warnings;
    }

    /** The jars among the destinations, by {@link #stem}, each stem's in their order. */
    private static Map<String, List<String>> byStem(List<String> destinations) {
        Map<String, List<String>> jars = new LinkedHashMap<>();
        for (String destination : destinations) {
            if (destination.startsWith("mods/")) {
                jars.computeIfAbsent(stem(PatchPaths.fileName(destination)),
                        stem -> new ArrayList<>()).add(destination);
            }
        }
        return jars;
    }

    /**
     * A jar's name before its version, folded: "forgeful" for Forgeful-3.1.jar, for
     * forgeful_v3.2.jar and for forgeful.jar. The version begins at a separator followed by a
     * digit, or by "v" or "mc" and a digit; a name without one is its own stem.
     */
    static String stem(String name) {
        String folded = Text.fold(name);
        String base = folded.endsWith(".jar") ? folded.substring(0, folded.length() - 4) : folded;
        for (int i = 1; i < base.length() - 1; i++) {
            if (VERSION_SEPARATORS.indexOf(base.charAt(i)) >= 0
                    && versionAt(base, i + 1)) {
                return base.substring(0, i);
            }
        }
        return base;
    }

    private static boolean versionAt(String text, int at) {
        int digit = text.startsWith("mc", at) ? at + 2 : text.startsWith("v", at) ? at + 1 : at;
        return digit < text.length() && Character.isDigit(text.charAt(digit));
    }
}
