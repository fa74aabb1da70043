package quorlin.patch;

import java.nio.file.Path;

/**
 * One profile file that an installation replaces, creates or deletes, with its backup copy in
 * the installation folder; when the file did not exist, the copy is an empty placeholder.
 */
record Backup(Path file, Path copy, boolean existed) {
}
