// The launcher's platform on Windows, through Win32 alone. run is the process runner of
// process_windows.hpp and makeTempFolder the temporary folder of temp_folder_windows.hpp; each
// header states how it keeps the contract of platform.hpp.
#pragma once

#include "platform.hpp"

namespace quorlin {

// The resource id of the embedded patcher archive (RCDATA).
inline constexpr int ARCHIVE_RESOURCE = 101;

class WindowsPlatform : public Platform {
 public:
  Result<std::string> executablePath() override;
  std::optional<std::string> finalPath(const std::string& path) override;
  FileKind fileKind(const std::string& path) override;
  std::string environment(const std::string& name) override;
  std::optional<std::vector<std::string>> listFolder(const std::string& folder) override;
  bool ansiSafe(const std::string& text) override;
  std::optional<std::string> shortPath(const std::string& path) override;
  Result<std::unique_ptr<TempFolder>> makeTempFolder(const std::string& prefix) override;
  Result<std::string_view> patcherArchive() override;
  ProcessResult run(const std::string& program, const std::vector<std::string>& arguments,
                    const std::string& workingFolder,
                    std::optional<std::chrono::milliseconds> timeLimit) override;
  void errorBox(const std::optional<std::string>& text, const std::string& caption) override;
};

}  // namespace quorlin
