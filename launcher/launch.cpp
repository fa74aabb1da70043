// The hand-over: own folder, player kit, runtime, temporary folder, archive, run, wait, clean up.
#include "launcher.hpp"
#include "paths.hpp"
#include "text.hpp"

namespace quorlin {

namespace {

// Removes the temporary folder when it goes out of scope, so that the removal is the very last
// action of every way out once the folder exists.
class RemovedLast {
 public:
  explicit RemovedLast(TempFolder& folder) : folder_(folder) {}
  RemovedLast(const RemovedLast&) = delete;
  RemovedLast& operator=(const RemovedLast&) = delete;
  ~RemovedLast() { folder_.remove(); }

 private:
  TempFolder& folder_;
};

std::string describe(const ProcessResult& result) {
  if (result.ending == ProcessResult::Ending::exited) {
    return "exit status " + std::to_string(result.exitStatus);
  }
  return result.error;
}

// Writes the archive into the temporary folder (which the caller removes afterwards), runs the
// patcher from it and waits for it to end. The kit folder comes twice: as the patcher's working
// folder, and in the form Java can read for the property.
std::optional<Failure> writeAndRun(Platform& platform, TempFolder& temp, const std::string& folder,
                                   const std::string& kitForJava, const std::string& javaw) {
  Result<std::string_view> bytes = platform.patcherArchive();
  if (!bytes.ok()) return Failure{"could not open the patcher's Java files: " + bytes.failure()};
  if (std::optional<Failure> failed = temp.writeFile(ARCHIVE_NAME, bytes.value())) {
    return Failure{"could not open the patcher's Java files: " + failed->message};
  }
  const std::string archive = joinPath(temp.path(), ARCHIVE_NAME);
  const std::optional<std::string> archiveForJava = javaReadablePath(platform, archive);
  if (!archiveForJava) return Failure{TEMP_FOLDER_NAME};

  const ProcessResult result = platform.run(
      javaw, {DIRECTORY_PROPERTY + kitForJava, "-jar", *archiveForJava}, folder, std::nullopt);
  if (result.ending == ProcessResult::Ending::exited && result.exitStatus == 0) {
    return std::nullopt;
  }
  const std::string_view said = strip(result.output);
  if (!said.empty()) return Failure{std::string(said)};
  return Failure{"could not launch the patcher: " + describe(result)};
}

}  // namespace

std::optional<Failure> launch(Platform& platform) {
  Result<std::string> executable = platform.executablePath();
  if (!executable.ok()) return Failure{"could not locate the patcher: " + executable.failure()};
  const std::string real = platform.finalPath(executable.value()).value_or(executable.value());
  const std::string folder = folderOf(real);

  if (platform.fileKind(joinPath(folder, KIT_FILE)) != FileKind::regular) {
    return Failure{KIT_MISSING};
  }
  const std::optional<std::string> kitForJava = javaReadablePath(platform, folder);
  if (!kitForJava) return Failure{KIT_FOLDER_NAME};

  Result<std::string> javaw = findJava(platform);
  if (!javaw.ok()) return Failure{javaw.failure()};

  Result<std::unique_ptr<TempFolder>> made = platform.makeTempFolder(TEMP_PREFIX);
  if (!made.ok()) return Failure{"could not open a temporary folder: " + made.failure()};
  TempFolder& temp = *made.value();
  const RemovedLast removal(temp);
  return writeAndRun(platform, temp, folder, *kitForJava, javaw.value());
}

std::optional<std::string> javaReadablePath(Platform& platform, const std::string& path) {
  // The Windows Java launcher reads its command line in the ANSI code page (JDK-8124977), so a
  // name outside it arrives mangled; a short alias names the same place in plain characters.
  if (platform.ansiSafe(path)) return path;
  std::optional<std::string> alias = platform.shortPath(path);
  if (alias && platform.ansiSafe(*alias)) return alias;
  return std::nullopt;
}

void report(Platform& platform, const std::string& text) {
  // A NUL cannot travel in a NUL-terminated text; the box still shows its caption and icon.
  std::optional<std::string> shown;
  if (text.find('\0') == std::string::npos) shown = text;
  platform.errorBox(shown, CAPTION);
}

int main(Platform& platform) {
  if (std::optional<Failure> failure = launch(platform)) {
    report(platform, failure->message);
    return 1;
  }
  return 0;
}

}  // namespace quorlin
