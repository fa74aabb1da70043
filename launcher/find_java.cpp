// Runtime discovery: candidates from JAVA_HOME, PATH and the usual install folders, each probed
// in turn for its specification version.
#include <set>

#include "launcher.hpp"
#include "paths.hpp"
#include "text.hpp"

namespace quorlin {

namespace {

// The first PATH entry that holds the file. Only absolute entries count: a relative one would
// be resolved against whatever folder the launcher was started from.
std::optional<std::string> searchPath(Platform& platform, const std::string& file) {
  const std::string path = platform.environment("PATH");
  for (std::size_t at = 0; at <= path.size();) {
    std::size_t end = path.find(';', at);
    if (end == std::string::npos) end = path.size();
    std::string entry = path.substr(at, end - at);
    at = end + 1;
    std::erase(entry, '"');  // Windows reads quotes in PATH entries as grouping only
    if (!isAbsolute(entry)) continue;
    std::string candidate = joinPath(entry, file);
    if (platform.fileKind(candidate) == FileKind::regular) return candidate;
  }
  return std::nullopt;
}

}  // namespace

Result<std::string> findJava(Platform& platform) {
  std::vector<std::string> candidates;
  const std::string home = platform.environment("JAVA_HOME");
  if (isAbsolute(home)) candidates.push_back(joinPath(home, "bin\\java.exe"));
  if (std::optional<std::string> onPath = searchPath(platform, "java.exe")) {
    candidates.push_back(*onPath);
  }
  for (std::string& found : platformJava(platform)) candidates.push_back(std::move(found));

  std::set<std::string> seen;
  for (const std::string& java : candidates) {
    if (!isAbsolute(java) || !seen.insert(java).second) continue;
    const std::string gui = javaGui(java);
    if (platform.fileKind(gui) == FileKind::missing) continue;
    const ProcessResult probe =
        platform.run(java, {"-XshowSettings:properties", "-version"}, "", PROBE_LIMIT);
    if (probe.ending == ProcessResult::Ending::exited && probe.exitStatus == 0 &&
        compatible(probe.output)) {
      return gui;
    }
  }
  return Failure{NO_JAVA};
}

std::vector<std::string> platformJava(Platform& platform) {
  std::vector<std::string> patterns;
  for (const char* root : {"ProgramFiles", "ProgramFiles(x86)", "ProgramW6432"}) {
    const std::string value = platform.environment(root);
    if (!isAbsolute(value)) continue;
    for (const char* tail :
         {"\\Eclipse Adoptium\\jdk*\\bin\\java.exe", "\\Java\\jdk*\\bin\\java.exe",
          "\\Microsoft\\jdk*\\bin\\java.exe", "\\Amazon Corretto\\jdk*\\bin\\java.exe",
          "\\Zulu\\jdk*\\bin\\java.exe",
          "\\Minecraft Launcher\\runtime\\*\\windows-*\\*\\bin\\java.exe"}) {
      patterns.push_back(value + tail);
    }
  }
  const std::pair<const char*, const char*> launchers[] = {
      {"APPDATA", "\\.minecraft\\runtime\\*\\windows-*\\*\\bin\\java.exe"},
      {"LOCALAPPDATA",
       "\\Packages\\Microsoft.4297127D64EC6_*\\LocalCache\\Local\\runtime\\*\\windows-*\\*\\bin"
       "\\java.exe"},
      {"USERPROFILE", "\\curseforge\\minecraft\\Install\\runtime\\*\\windows-*\\*\\bin\\java.exe"},
  };
  for (const auto& [name, tail] : launchers) {
    const std::string value = platform.environment(name);
    if (isAbsolute(value)) patterns.push_back(value + tail);
  }

  std::vector<std::string> found;
  for (const std::string& pattern : patterns) {
    for (std::string& match : expandPattern(platform, pattern)) found.push_back(std::move(match));
  }
  return found;
}

std::string javaGui(const std::string& java) { return joinPath(folderOf(java), "javaw.exe"); }

bool compatible(const std::string& probeOutput) {
  const std::string_view text = probeOutput;
  for (std::size_t at = 0; at <= text.size();) {
    std::size_t end = text.find('\n', at);
    if (end == std::string_view::npos) end = text.size();
    const std::string_view line = text.substr(at, end - at);
    at = end + 1;
    const std::size_t equals = line.find('=');
    if (equals == std::string_view::npos ||
        strip(line.substr(0, equals)) != "java.specification.version") {
      continue;
    }
    const std::optional<int> version = leadingInteger(strip(line.substr(equals + 1)));
    return version && *version >= LOWEST_JAVA;
  }
  return false;
}

}  // namespace quorlin
