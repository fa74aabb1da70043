package quorlin.patch;

import java.nio.file.AccessDeniedException;
import java.nio.file.DirectoryNotEmptyException;
import java.nio.file.FileAlreadyExistsException;
import java.nio.file.FileSystemException;
import java.nio.file.NoSuchFileException;
import java.nio.file.NotDirectoryException;

/** How a failure reads for the user: one finished sentence. */
final class Failures {
    private Failures() {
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
