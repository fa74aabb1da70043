// The process runner of the launcher's platform on Windows: Platform::run, through Win32 alone.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "platform.hpp"

namespace quorlin {

// Once the program has ended, a pause this long in its output ends the reading: everything the
// program itself wrote has arrived by then.
inline constexpr auto QUIET_SPELL = std::chrono::milliseconds(200);
// How long a program terminated at its time limit is waited for.
inline constexpr auto STOP_WAIT = std::chrono::seconds(5);

// Runs a program as Platform::run promises. The program starts through CreateProcessW with
// lpApplicationName and a command line quoted by the CommandLineToArgvW rules, a hidden window,
// no console (CREATE_NO_WINDOW) and the null device as input. Its output and error share one
// pipe, which keeps their order and is read with overlapped reads while the process is waited
// for, one read at a time, so that a time limit holds even against a program that writes without
// pause. The first OUTPUT_LIMIT bytes are kept, cut at a whole UTF-8 character
// (dropSplitCharacter); the rest is read and dropped, so that the program never blocks on a full
// pipe. When the program has ended the pipe is read until it closes, QUIET_SPELL passes without
// output or DRAIN_LIMIT is up, whichever comes first: a process it started may hold the pipe
// open. At the time limit the program is terminated and waited for up to STOP_WAIT. Output that is
// not valid UTF-8 is taken as the ANSI code page, as a Java runtime writes to a pipe, and returned
// as UTF-8. A program that does not start, or a wait that fails, gives the system's sentence in
// `error`.
ProcessResult runProcess(const std::string& program, const std::vector<std::string>& arguments,
                         const std::string& workingFolder,
                         std::optional<std::chrono::milliseconds> timeLimit);

}  // namespace quorlin
