package quorlin.patch;

import java.nio.file.AccessDeniedException;
import java.nio.file.DirectoryNotEmptyException;
import java.nio.file.FileAlreadyExistsException;
import java.nio.file.FileSystemException;
import java.nio.file.NoSuchFileException;
import java.nio.file.NotDirectoryException;

/** How a failure reads for the user, and how it ends the process. */
final class Failures {
    /** The exit status of a patcher that stopped; one that finishes or is closed ends with 0. */
    static final int STOPPED = 1;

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

    /** The failure's message, or the short name of its type when it carries none. */
    static String errorMessage(Throwable failure) {
        if (failure instanceof FileSystemException e && e.getReason() == null
                && e.getFile() != null) {
            // The JDK gives only the path for these; a player needs to know what is wrong.
            String files = e.getOtherFile() == null ? e.getFile()
                    : e.getFile() + " -> " + e.getOtherFile();
            if (e instanceof NoSuchFileException) {
                return "This file or folder does not exist: " + files;
            } else if (e instanceof AccessDeniedException) {
                return "Access was denied to " + files;
            } else if (e instanceof FileAlreadyExistsException) {
                return "Something already stands at " + files;
            } else if (e instanceof NotDirectoryException) {
                return "This is not a folder: " + files;
            } else if (e instanceof DirectoryNotEmptyException) {
                return "This folder is not empty: " + files;
            }
        }
        String message = failure.getMessage();
        return message != null ? message : failure.getClass().getSimpleName();
    }
}
