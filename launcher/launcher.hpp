// The launcher: finds the player kit and a Java 17+ runtime, writes the embedded patcher
// archive into a fresh temporary folder and runs it, turning any failure into one error box.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "platform.hpp"

namespace quorlin {

inline constexpr const char* CAPTION = "Quorlin Fernshade Echoes Patch";
inline constexpr const char* KIT_FILE = "feed.properties";
inline constexpr const char* TEMP_PREFIX = "quorlin-fernshade-patch-";
inline constexpr const char* ARCHIVE_NAME = "Quorlin-Fernshade-Patch.jar";
inline constexpr const char* DIRECTORY_PROPERTY = "-Dquorlin.patch.launcherDirectory=";
inline constexpr const char* KIT_MISSING =
    "Place feed.properties from your player kit in the same folder as this launcher.";
inline constexpr const char* NO_JAVA =
    "The patcher needs Java 17 or newer. Install Java 21, then open the patcher again.";
inline constexpr const char* KIT_FOLDER_NAME =
    "Java cannot read the name of this launcher's folder: move the player kit to a folder whose "
    "name uses only characters of your system's language, then open the patcher again.";
inline constexpr const char* TEMP_FOLDER_NAME =
    "Java cannot read the name of your temporary folder: point the TEMP and TMP environment "
    "variables to a folder whose name uses only characters of your system's language, then open "
    "the patcher again.";
inline constexpr int LOWEST_JAVA = 17;
inline constexpr auto PROBE_LIMIT = std::chrono::seconds(5);

// The whole process: launch, and on failure report and end with status 1.
int main(Platform& platform);
// The hand-over to the patcher; nothing on success.
std::optional<Failure> launch(Platform& platform);
// The form of an existing path that reaches a Java runtime unchanged through its command line:
// the path itself, or else its short (8.3) form; nothing when neither does.
std::optional<std::string> javaReadablePath(Platform& platform, const std::string& path);
// One modal error box with the launcher's caption.
void report(Platform& platform, const std::string& text);

// The javaw.exe of the first Java 17+ runtime found.
Result<std::string> findJava(Platform& platform);
// The java.exe files under the usual install folders of Java and of the Minecraft launchers.
std::vector<std::string> platformJava(Platform& platform);
// The javaw.exe beside the given java.exe.
std::string javaGui(const std::string& java);
// Whether a probe's output reports a specification version of 17 or more.
bool compatible(const std::string& probeOutput);

}  // namespace quorlin
