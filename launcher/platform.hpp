// The operating-system seam of the launcher. Texts and paths cross it as UTF-8; paths are in
// Windows form. The Win32 implementation lives in platform_windows.cpp, with the process runner in
// process_windows.cpp and the temporary folder in temp_folder_windows.cpp; the tests use a fake.
#pragma once

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

namespace quorlin {

// One finished sentence for the player, or for the caller to build one from.
struct Failure {
  std::string message;
};

// A value, or the failure that stands in for it.
template <typename T>
class Result {
 public:
  Result(T value) : state_(std::move(value)) {}
  Result(Failure failure) : state_(std::move(failure)) {}

  bool ok() const { return state_.index() == 0; }
  const T& value() const { return std::get<0>(state_); }
  const std::string& failure() const { return std::get<1>(state_).message; }

 private:
  std::variant<T, Failure> state_;
};

enum class FileKind { missing, regular, folder, other };

// The limits of Platform::run's output. How much of it is kept, from its start: a runtime's probe
// prints a few kilobytes (tens with a long PATH), its version among the first lines; a failing
// patcher's words go into an error box, which shows far less.
inline constexpr std::size_t OUTPUT_LIMIT = 1 << 20;
// How long the output is still read once the program has ended: a process it started may hold
// it open.
inline constexpr auto DRAIN_LIMIT = std::chrono::seconds(2);

struct ProcessResult {
  enum class Ending { exited, notStarted, timedOut, waitFailed };
  Ending ending = Ending::notStarted;
  unsigned long exitStatus = 0;  // meaningful when the process exited
  std::string output;            // standard output and error together, in the order written
  std::string error;             // the system's description when it did not start or wait
};

// A folder the launcher made for itself in the user's temporary folder, held open from its making
// to its removal in a way that lets files inside be used but, where the system enforces it, keeps
// anyone from renaming or removing the folder itself.
class TempFolder {
 public:
  // Lets go of the folder as it is: only remove() removes anything.
  virtual ~TempFolder() = default;
  // The folder's full path.
  virtual const std::string& path() const = 0;
  // Creates a file of that name in the folder, readable and writable by its owner only, as one
  // that remove() takes along. A name that is taken, by a link or anything else, fails.
  virtual std::optional<Failure> writeFile(const std::string& name, std::string_view bytes) = 0;
  // Removes the files writeFile made, then the folder, and nothing else, and only while the
  // folder is still the very one made, a plain folder and not a link or another reparse point;
  // a file goes only while it is still the one written. No link is followed. Anything else found
  // inside stays, and with it the folder. Errors are ignored.
  virtual void remove() = 0;
};

class Platform {
 public:
  virtual ~Platform() = default;

  // The full path of the running executable, as the system gives it.
  virtual Result<std::string> executablePath() = 0;
  // The path with every symbolic link resolved, or nothing when that fails.
  virtual std::optional<std::string> finalPath(const std::string& path) = 0;
  // What lies at the path, following links.
  virtual FileKind fileKind(const std::string& path) = 0;
  // An unset variable reads as empty.
  virtual std::string environment(const std::string& name) = 0;
  // The names in a folder (without "." and ".."), in no particular order; nothing when the
  // folder cannot be listed.
  virtual std::optional<std::vector<std::string>> listFolder(const std::string& folder) = 0;
  // Whether the text comes back unchanged through the system's ANSI code page, in which a
  // program with narrow arguments (the Java launcher among them) reads its command line.
  virtual bool ansiSafe(const std::string& text) = 0;
  // The path of an existing file or folder with each component that has a short (8.3) alias
  // given by that alias; nothing when the system cannot tell. A component without an alias
  // stays as it is.
  virtual std::optional<std::string> shortPath(const std::string& path) = 0;
  // A new folder in the user's temporary folder whose name is the prefix and random digits,
  // open to the current user alone, and so is everything created in it; held until removed.
  virtual Result<std::unique_ptr<TempFolder>> makeTempFolder(const std::string& prefix) = 0;
  // The patcher archive compiled into the executable.
  virtual Result<std::string_view> patcherArchive() = 0;
  // Runs a program with a hidden window, no console and the null device as input, collecting
  // the first OUTPUT_LIMIT bytes of its output. An empty working folder keeps the launcher's own;
  // without a time limit it waits as long as the program runs, with one it kills the program when
  // the limit is reached, whatever the program writes. Once the program has ended, what a process
  // it started writes into the same output is read for DRAIN_LIMIT at most.
  virtual ProcessResult run(const std::string& program, const std::vector<std::string>& arguments,
                            const std::string& workingFolder,
                            std::optional<std::chrono::milliseconds> timeLimit) = 0;
  // A modal error box with no owner: the error icon, the text and a single OK button; no text
  // shows an empty box.
  virtual void errorBox(const std::optional<std::string>& text, const std::string& caption) = 0;
};

}  // namespace quorlin
