package quorlin.patch;

import java.io.File;
import java.io.IOException;
import java.nio.charset.Charset;
import java.nio.charset.StandardCharsets;
import java.nio.file.AccessDeniedException;
import java.nio.file.DirectoryNotEmptyException;
import java.nio.file.FileAlreadyExistsException;
import java.nio.file.FileSystemException;
import java.nio.file.Files;
import java.nio.file.InvalidPathException;
import java.nio.file.LinkOption;
import java.nio.file.NoSuchFileException;
import java.nio.file.NotDirectoryException;
import java.nio.file.Path;
import java.security.InvalidAlgorithmParameterException;
import java.security.KeyManagementException;
import java.util.ArrayList;
import java.util.List;

/** How a failure reads for the user, and how it ends the process. */
final class Failures {
    /** The exit status of a patcher that stopped; one that finishes or is closed ends with 0. */
    static final int STOPPED = 1;
    /** How deep a failure's causes are searched; a chain is never longer in practice. */
    private static final int CAUSES_LOOKED_AT = 16;

    private Failures() {
    }

    /**
     * Ends the process with {@link #STOPPED} after one line on standard error: from the entry,
     * and from where no caller is left to report to (the GUI thread).
     */
    static void exit(String line) {
        System.err.println(line);
        System.exit(STOPPED);
    }

    /** The line a console shows for a failure that stopped the patcher. */
    static String stopped(Throwable failure) {
        return "Patch stopped: " + errorMessage(failure);
    }

    /**
     * Closes what a failure leaves open (or deletes what it left half-made): a second failure
     * of that close is added to the first as suppressed, never in its place.
     */
    static void closeAfter(Throwable failure, AutoCloseable resource) {
        try {
            resource.close();
        } catch (Exception second) {
            failure.addSuppressed(second);
        }
    }

    /** The failure's message, or the short name of its type when it carries none. */
    static String errorMessage(Throwable failure) {
        String untrusting = untrusting(failure);
        if (untrusting != null) {
            return untrusting;
        }
        if (failure instanceof FileSystemException e && e.getReason() == null
                && e.getFile() != null) {
            // The JDK gives only the path for these; a player needs to know what is wrong.
            String files = e.getOtherFile() == null ? e.getFile()
                    : e.getFile() + " -> " + e.getOtherFile();
            if (e instanceof NoSuchFileException) {
                return "This file or folder does not exist: " + files;
            } else if (e instanceof AccessDeniedException) {
                return "Access was denied to " + files + ownership(e);
            } else if (e instanceof FileAlreadyExistsException) {
                return "Something already stands at " + files;
            } else if (e instanceof NotDirectoryException) {
                return "This is not a folder: " + files;
            } else if (e instanceof DirectoryNotEmptyException) {
                return "This folder is not empty: " + files;
            }
        }
        if (failure instanceof InvalidPathException e && !nameable(e.getInput())) {
            return unnameable(e.getInput());
        }
        String message = failure.getMessage();
        return message != null ? message : failure.getClass().getSimpleName();
    }

    /**
     * Who stands in the way, on Linux and macOS, where a check run once as root leaves files
     * that a server's own user may not change: ": it belongs to root, and the patcher runs as
     * minecraft." when the denied file belongs to another user, else the same with "its folder"
     * when the folder it lies in does. Empty where owners do not explain it: on Windows, for
     * root, whom owners do not stop, and when everything belongs to the running user.
     */
    private static String ownership(FileSystemException e) {
        String user = System.getProperty("user.name", "");
        if (File.separatorChar != '/' || user.isEmpty() || user.equals("root")) {
            return "";
        }
        List<Path> candidates = new ArrayList<>();
        for (String name : new String[] {e.getFile(), e.getOtherFile()}) {
            try {
                Path file = name == null ? null : Path.of(name).toAbsolutePath();
                if (file != null) {
                    candidates.add(file);
                    if (file.getParent() != null) {
                        candidates.add(file.getParent());
                    }
                }
            } catch (InvalidPathException unnamed) {
                // nothing to look at
            }
        }
        for (Path candidate : candidates) {
            try {
                String owner = Files.getOwner(candidate, LinkOption.NOFOLLOW_LINKS).getName();
                if (!owner.equals(user)) {
                    // One file named: "it" or "its folder"; two: the path itself.
                    String what = e.getOtherFile() != null ? candidate.toString()
                            : candidate == candidates.get(0) ? "it" : "its folder";
                    return ": " + belongs(what, owner, user) + ".";
                }
            } catch (IOException | RuntimeException unknown) {
                // absent, or its owner cannot be told: the next candidate
            }
        }
        return "";
    }

    /** Whose a file is, beside whom the patcher runs as. */
    private static String belongs(String what, String owner, String user) {
        return what + " belongs to " + owner + ", and the patcher runs as " + user;
    }

    /**
     * The warning a check prints before it starts when it runs as root, on Linux or macOS,
     * over a profile folder of another user; null otherwise. What the check makes there would
     * be root's, which that user then may not change; the access failure that says so comes
     * only in the owner's next check, too late to choose another way.
     */
    static String rootWarning(Path profile) {
        String user = System.getProperty("user.name", "");
        if (File.separatorChar != '/' || !user.equals("root")) {
            return null;
        }
        try {
            return rootWarning(profile.toString(), Files.getOwner(profile).getName(), user);
        } catch (IOException | RuntimeException unknown) {
            // absent, or its owner cannot be told: the check itself will say what is wrong
            return null;
        }
    }

    /** The warning for a folder of this owner checked by this user, or null when none is due. */
    static String rootWarning(String folder, String owner, String user) {
        if (!user.equals("root") || owner.equals(user)) {
            return null;
        }
        return "Warning: " + belongs(folder, owner, user) + ": files this check creates will"
                + " belong to root, so " + owner + "'s later checks and the game can fail on"
                + " them. Run the check as " + owner + " instead, for example with \"sudo -u "
                + owner + "\" before the java command.";
    }

    /**
     * The sentence for a Java runtime that can trust no host, or null for another failure. Its
     * trust store is empty (a known fault of some Linux Java packages, or what a
     * javax.net.ssl.trustStore setting naming an empty store gives) or cannot be read (a
     * setting naming an empty file or no store at all); the runtime says so only deep in the
     * failure's causes, as "Unexpected error: …" or "Error constructing implementation …".
     */
    private static String untrusting(Throwable failure) {
        Throwable cause = failure;
        for (int depth = 0; cause != null && depth < CAUSES_LOOKED_AT; depth++) {
            String text = cause.getMessage();
            if (text != null && (cause instanceof InvalidAlgorithmParameterException
                    && text.contains("trustAnchors") || cause instanceof KeyManagementException
                    && text.contains("trust store"))) {
                return "This Java runtime has no trusted certificates (" + text + "), so it"
                        + " cannot check the update host. Install your system's CA certificates"
                        + " package (ca-certificates-java on Debian and Ubuntu), use another"
                        + " Java, or remove a javax.net.ssl.trustStore setting (in"
                        + " JAVA_TOOL_OPTIONS, for example) that names a wrong file or password.";
            }
            cause = cause.getCause();
        }
        return null;
    }

    /**
     * The sentence for a file that the locale's charset cannot name. Java names files in the
     * charset of the locale it started with (LANG=C, as a service gets by default, allows ASCII
     * alone), and cannot change it while it runs.
     */
    static String unnameable(String name) {
        return "This system's language setting cannot name the file or folder " + name
                + "; set " + localeVariable() + "=C.UTF-8 (or another UTF-8 locale) and try again.";
    }

    /**
     * The sentence for a file whose name came back from the file system unreadable (with
     * U+FFFD in place of letters): under a locale that is not UTF-8 that is the locale's doing.
     */
    static String unreadable(String name) {
        Charset names = Charset.forName(System.getProperty("sun.jnu.encoding", "UTF-8"));
        return names.equals(StandardCharsets.UTF_8)
                ? "This file name is not valid UTF-8: " + name : unnameable(name);
    }

    /**
     * Whether a Unix file system can name the text in the charset this JVM names files in.
     * Windows names files in UTF-16 whatever its language, so there nothing is unnameable.
     */
    private static boolean nameable(String text) {
        if (text == null || File.separatorChar != '/') {
            return true;
        }
        try {
            return Charset.forName(System.getProperty("sun.jnu.encoding")).newEncoder()
                    .canEncode(text);
        } catch (IllegalArgumentException | UnsupportedOperationException e) {
            return true;
        }
    }

    /** The variable that chose that charset: LC_ALL over LC_CTYPE over LANG, as in C. */
    private static String localeVariable() {
        for (String name : new String[] {"LC_ALL", "LC_CTYPE"}) {
            String value = System.getenv(name);
            if (value != null && !value.isEmpty()) {
                return name;
            }
        }
        return "LANG";
    }
}
