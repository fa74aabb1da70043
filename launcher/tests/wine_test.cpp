// The real Windows launcher under Wine, end to end: fake runtimes built with MinGW (see
// windows/fake_runtime.cpp) stand in for Java, a starter gives the launcher the environment of
// each test, and Wine's relay trace of user32.MessageBoxW shows the error box's text, caption
// and type (without a display the box returns at once).
#include <fcntl.h>
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <iterator>
#include <map>
#include <optional>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "../platform.hpp"

extern char** environ;

namespace {

namespace fs = std::filesystem;
using Strings = std::vector<std::string>;
using Clock = std::chrono::steady_clock;

using namespace std::chrono_literals;

// The most memory the launcher may hold under Wine while a child floods its output: it needs
// about 11 MiB, and 20 with OUTPUT_LIMIT of a failing patcher's output to show; five seconds of
// flood kept whole come to over 100 MiB.
constexpr std::uint64_t PEAK_LIMIT = 48u << 20;
// A launch still running after this long is held by a fault: here one takes 10 seconds at most,
// a probe killed at its 5-second limit included.
constexpr auto HELD = 45s;

const std::string CAPTION = "Quorlin Fernshade Echoes Patch";
const std::string EXE_NAME = "Quorlin Fernshade Echoes Patch.exe";
const std::string ARCHIVE_NAME = "Quorlin-Fernshade-Patch.jar";

std::string read(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void write(const fs::path& path, const std::string& text) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << text;
}

Strings lines(const std::string& text) {
  Strings result;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) result.push_back(line);
  return result;
}

// Starts a Unix program with these words (the first names it) and environment (the test's own
// when empty): input from /dev/null, output into `out` and errors into `errors` (one file when
// they are the same), in `folder` when one is given. Returns its process id, or -1 when it could
// not start.
pid_t spawn(Strings words, Strings environment, const fs::path& out, const fs::path& errors,
            const fs::path& folder = {}) {
  std::vector<char*> argv;
  for (std::string& word : words) argv.push_back(word.data());
  argv.push_back(nullptr);
  std::vector<char*> envp;
  for (std::string& text : environment) envp.push_back(text.data());
  envp.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  if (errors == out) {
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
  } else {
    posix_spawn_file_actions_addopen(&actions, 2, errors.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                     0600);
  }
  if (!folder.empty()) posix_spawn_file_actions_addchdir_np(&actions, folder.c_str());
  pid_t child;
  const int spawned = posix_spawnp(&child, argv[0], &actions, nullptr, argv.data(),
                                   environment.empty() ? environ : envp.data());
  posix_spawn_file_actions_destroy(&actions);
  return spawned == 0 ? child : -1;
}

// Runs a Unix program with the test's environment, its output and errors into `log`; returns its
// exit status, or -1 when it could not start or did not exit.
int run(const Strings& words, const fs::path& log) {
  const pid_t child = spawn(words, {}, log, log);
  if (child < 0) return -1;
  int status = 0;
  waitpid(child, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// The Windows name of a Unix path, through Wine's drive Z:.
std::string win(const fs::path& path) {
  std::string name = "Z:" + fs::absolute(path).lexically_normal().string();
  std::replace(name.begin(), name.end(), '/', '\\');
  return name;
}

void appendUtf8(std::string& out, char32_t c) {
  if (c < 0x80) {
    out += static_cast<char>(c);
  } else if (c < 0x800) {
    out += static_cast<char>(0xC0 | c >> 6);
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    out += static_cast<char>(0xE0 | c >> 12);
    out += static_cast<char>(0x80 | (c >> 6 & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | c >> 18);
    out += static_cast<char>(0x80 | (c >> 12 & 0x3F));
    out += static_cast<char>(0x80 | (c >> 6 & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  }
}

struct Box {
  std::optional<std::string> text;  // nothing for a null pointer
  bool cut = false;                 // Wine shortens long texts in its trace
  std::string caption;
  unsigned type = 0;
};

// One argument of a relay line: a hexadecimal value, for strings followed by L"..." in the
// escapes of Wine's debugstr_w. Returns the text, if any, and moves `at` past the argument.
std::optional<std::string> traceArgument(const std::string& line, std::size_t& at, bool& cut,
                                         unsigned& value) {
  std::size_t end = at;
  while (end < line.size() && std::isxdigit(static_cast<unsigned char>(line[end]))) ++end;
  value = static_cast<unsigned>(std::stoull(line.substr(at, end - at), nullptr, 16));
  at = end;
  if (line.compare(at, 3, " L\"") != 0) return std::nullopt;
  at += 3;
  std::u32string units;
  while (at < line.size() && line[at] != '"') {
    char c = line[at++];
    if (c != '\\') {
      units += static_cast<unsigned char>(c);
      continue;
    }
    c = line[at++];
    if (c == 'n')
      units += U'\n';
    else if (c == 'r')
      units += U'\r';
    else if (c == 't')
      units += U'\t';
    else if (std::isxdigit(static_cast<unsigned char>(c))) {
      units += static_cast<char32_t>(std::stoul(line.substr(at - 1, 4), nullptr, 16));
      at += 3;
    } else
      units += static_cast<unsigned char>(c);
  }
  ++at;
  cut = line.compare(at, 3, "...") == 0;
  if (cut) at += 3;
  std::string text;
  for (std::size_t i = 0; i < units.size(); ++i) {
    char32_t c = units[i];
    if (c >= 0xD800 && c < 0xDC00 && i + 1 < units.size()) {
      c = 0x10000 + ((c - 0xD800) << 10) + (units[++i] - 0xDC00);
    }
    appendUtf8(text, c);
  }
  return text;
}

std::vector<Box> boxesIn(const std::string& trace) {
  std::vector<Box> boxes;
  const std::string call = "Call user32.MessageBoxW(";
  for (const std::string& line : lines(trace)) {
    std::size_t at = line.find(call);
    if (at == std::string::npos) continue;
    at += call.size();
    Box box;
    bool cut = false;
    unsigned value = 0;
    traceArgument(line, at, cut, value);  // the owner window
    ++at;
    box.text = traceArgument(line, at, box.cut, value);
    ++at;
    box.caption = traceArgument(line, at, cut, value).value_or("");
    ++at;
    traceArgument(line, at, cut, box.type);
    boxes.push_back(box);
  }
  return boxes;
}

struct Ending {
  int status = -1;
  std::vector<Box> boxes;
  Strings started;       // "java <path>" / "javaw <path>", in the order the fakes ran
  bool overran = false;  // still running at the test's deadline
  std::optional<std::uint64_t> peakBytes;  // the most memory the launcher held
};

class WineLauncherTest : public ::testing::Test {
 protected:
  fs::path root;
  fs::path pack;      // the launcher folder, with a name players might give it
  fs::path temp;      // the user's temporary folder
  fs::path record;    // what javaw.exe saw
  fs::path programs;  // ProgramFiles
  std::map<std::string, std::string> environment;
  std::string dllOverrides;  // more of WINEDLLOVERRIDES, for the whole run

  void SetUp() override {
    std::string name = (fs::temp_directory_path() / "quorlin-wine-XXXXXX").string();
    ASSERT_NE(nullptr, mkdtemp(name.data()));
    root = name;
    pack = root / "Pack #1 %x% = \u00dcber";
    temp = root / "Temp Folder";
    record = root / "record";
    programs = root / "Program Files";
    for (const fs::path& folder : {pack, temp, record, programs, root / "elsewhere"}) {
      fs::create_directories(folder);
    }
    fs::copy_file(QUORLIN_LAUNCHER_EXE, pack / EXE_NAME);
    write(pack / "feed.properties", "feed=https://example.invalid/manifest.patch\n");
    environment = {{"TEMP", win(temp)},
                   {"TMP", win(temp)},
                   {"ProgramFiles", win(programs)},
                   {"ProgramW6432", win(programs)},
                   {"ProgramFiles(x86)", win(root / "Program Files (x86)")},
                   {"APPDATA", win(root / "profile" / "AppData" / "Roaming")},
                   {"LOCALAPPDATA", win(root / "profile" / "AppData" / "Local")},
                   {"USERPROFILE", win(root / "profile")},
                   {"PATH", "C:\\windows\\system32;C:\\windows"},
                   {"JAVA_HOME", ""},
                   {"QUORLIN_FAKE_LOG", win(root / "started.txt")},
                   {"QUORLIN_FAKE_RECORD", win(record)}};
  }

  void TearDown() override { fs::remove_all(root); }

  // A runtime home with bin\java.exe (following javaScript) and, unless javawScript is empty,
  // bin\javaw.exe.
  static void runtime(const fs::path& home, const std::string& javaScript,
                      const std::string& javawScript = "exit 0\n") {
    fs::create_directories(home / "bin");
    fs::copy_file(fs::path(QUORLIN_FIXTURES) / "java.exe", home / "bin" / "java.exe");
    write(home / "bin" / "java.txt", javaScript);
    if (javawScript.empty()) return;
    fs::copy_file(fs::path(QUORLIN_FIXTURES) / "javaw.exe", home / "bin" / "javaw.exe");
    write(home / "bin" / "javaw.txt", javawScript);
  }
  static std::string version(int number) {
    return "err Property settings:\\n    java.specification.version = " + std::to_string(number) +
           "\\r\\n    java.vendor = Fake\\r\\n\n";
  }

  pid_t startWine(const Strings& arguments, const fs::path& trace) {
    std::string overrides = "WINEDLLOVERRIDES=mscoree,mshtml=;winemenubuilder.exe=d";
    if (!dllOverrides.empty()) overrides += ";" + dllOverrides;
    std::vector<std::string> variables = {"WINEPREFIX=" QUORLIN_WINE_PREFIX, "WINEDEBUG=+relay",
                                          overrides, "LANG=C.UTF-8"};
    for (char** entry = environ; *entry != nullptr; ++entry) {
      const std::string text = *entry;
      const std::string key = text.substr(0, text.find('='));
      if (key != "DISPLAY" && key != "WAYLAND_DISPLAY" && !key.starts_with("WINE") &&
          key != "LANG" && !key.starts_with("LC_")) {
        variables.push_back(text);
      }
    }
    Strings words = {"wine"};
    words.insert(words.end(), arguments.begin(), arguments.end());
    return spawn(words, variables, "/dev/null", trace, root / "elsewhere");
  }
  // Its exit status, or nothing while it still runs at the deadline.
  static std::optional<int> waitWine(pid_t child, Clock::time_point deadline) {
    if (child < 0) return -1;
    int status = 0;
    while (waitpid(child, &status, WNOHANG) == 0) {
      if (Clock::now() >= deadline) return std::nullopt;
      usleep(20000);
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }
  int wine(const Strings& arguments, const fs::path& trace) {
    return *waitWine(startWine(arguments, trace), Clock::time_point::max());
  }

  // Starts the launcher through the starter, which records its peak memory in peak.txt.
  pid_t startLaunch(const fs::path& executable) {
    std::string variables;
    for (const auto& [key, value] : environment) variables += key + "=" + value + "\n";
    write(root / "environment.txt", variables);
    return startWine({fs::path(QUORLIN_FIXTURES) / "starter.exe", "--peak", win(root / "peak.txt"),
                      win(root / "environment.txt"), win(executable)},
                     root / "trace.txt");
  }
  // Waits for the launcher. Should it still run at the deadline, `unblock` runs (it ends what
  // holds the launcher) and the wait goes on; `overran` tells.
  Ending finishLaunch(pid_t child, Clock::time_point deadline = Clock::time_point::max(),
                      const std::function<void()>& unblock = {}) {
    Ending ending;
    std::optional<int> status = waitWine(child, deadline);
    if (!status) {
      ending.overran = true;
      if (unblock) unblock();
      status = waitWine(child, Clock::time_point::max());
    }
    ending.status = *status;
    ending.boxes = boxesIn(read(root / "trace.txt"));
    ending.started = lines(read(root / "started.txt"));
    const std::string peak = read(root / "peak.txt");
    if (!peak.empty()) ending.peakBytes = std::stoull(peak);
    return ending;
  }
  Ending launch(const fs::path& executable) { return finishLaunch(startLaunch(executable)); }
  Ending launch() { return launch(pack / EXE_NAME); }

  int starter(const Strings& arguments) {
    Strings words = {fs::path(QUORLIN_FIXTURES) / "starter.exe"};
    words.insert(words.end(), arguments.begin(), arguments.end());
    return wine(words, root / "starter.txt");
  }

  // Ends the process whose id the file holds, if it holds one.
  void end(const fs::path& pidFile) {
    const std::string pid = read(pidFile);
    if (!pid.empty()) starter({"--kill", pid});
  }
  bool running(const fs::path& pidFile) {
    const std::string pid = read(pidFile);
    return !pid.empty() && starter({"--alive", pid}) == 0;
  }

  std::string java(const fs::path& home) { return "java " + win(home / "bin" / "java.exe"); }
  std::string javaw(const fs::path& home) { return "javaw " + win(home / "bin" / "javaw.exe"); }

  void expectBox(const Ending& ending, const std::string& text) {
    EXPECT_EQ(1, ending.status);
    ASSERT_EQ(1u, ending.boxes.size());
    EXPECT_EQ(std::optional<std::string>(text), ending.boxes[0].text);
    EXPECT_EQ(CAPTION, ending.boxes[0].caption);
    EXPECT_EQ(16u, ending.boxes[0].type);
  }
  void expectTempEmpty() {
    EXPECT_TRUE(fs::is_empty(temp)) << "left behind in the temporary folder";
  }
};

TEST_F(WineLauncherTest, ChoosesAdoptium21OverJavaHome11AndHandsOverTheArchive) {
  const fs::path eleven = root / "jdk-11";
  const fs::path adoptium = programs / "Eclipse Adoptium" / "jdk-21.0.1+12";
  runtime(eleven, version(11));
  runtime(adoptium, version(21));
  environment["JAVA_HOME"] = win(eleven) + "\\";

  const Ending ending = launch();

  EXPECT_EQ(0, ending.status);
  EXPECT_TRUE(ending.boxes.empty());
  EXPECT_EQ((Strings{java(eleven), java(adoptium), javaw(adoptium)}), ending.started);
  const Strings arguments = lines(read(record / "arguments.txt"));
  ASSERT_EQ(3u, arguments.size());
  EXPECT_EQ("-Dquorlin.patch.launcherDirectory=" + win(pack), arguments[0]);
  EXPECT_EQ("-jar", arguments[1]);
  const std::string start = win(temp) + "\\quorlin-fernshade-patch-";
  const std::string end = "\\Quorlin-Fernshade-Patch.jar";
  ASSERT_TRUE(arguments[2].starts_with(start) && arguments[2].ends_with(end)) << arguments[2];
  const std::string digits =
      arguments[2].substr(start.size(), arguments[2].size() - start.size() - end.size());
  EXPECT_FALSE(digits.empty());
  EXPECT_EQ(std::string::npos, digits.find_first_not_of("0123456789")) << digits;
  EXPECT_EQ(Strings{win(pack)}, lines(read(record / "folder.txt")));
  EXPECT_EQ(read(QUORLIN_PATCHER_JAR), read(record / "received.jar"));
  expectTempEmpty();
}

// A variable longer than the room the launcher first gives it (256 characters) is read whole: a
// PATH that names the runtime last. (Wine 8 starts no program from a path over MAX_PATH, and a
// kit folder reached through a link to such a path reads as missing, so the paths are not
// tested that long.)
TEST_F(WineLauncherTest, ReadsAVariableLongerThanItsFirstBuffer) {
  const fs::path zulu = root / "Tools" / "zulu-17";
  runtime(zulu, version(17));
  std::string path = "C:\\windows\\system32;C:\\windows";
  while (path.size() < 600) path += ";" + win(root / "Tools" / "not a runtime here");
  environment["PATH"] = path + ";" + win(zulu / "bin");

  const Ending ending = launch();

  EXPECT_EQ(0, ending.status);
  EXPECT_TRUE(ending.boxes.empty());
  EXPECT_EQ((Strings{java(zulu), javaw(zulu)}), ending.started);
  EXPECT_EQ(read(QUORLIN_PATCHER_JAR), read(record / "received.jar"));
  expectTempEmpty();
}

TEST_F(WineLauncherTest, ThroughASymbolicLinkUsesTheRealFolder) {
  const fs::path adoptium = programs / "Eclipse Adoptium" / "jdk-21";
  runtime(adoptium, version(21));
  const fs::path shortcut = root / "Desktop" / "Patch link.exe";
  fs::create_directories(shortcut.parent_path());
  fs::create_symlink(pack / EXE_NAME, shortcut);

  const Ending ending = launch(shortcut);

  EXPECT_EQ(0, ending.status);
  EXPECT_TRUE(ending.boxes.empty()) << ending.boxes[0].text.value_or("");
  EXPECT_EQ("-Dquorlin.patch.launcherDirectory=" + win(pack),
            lines(read(record / "arguments.txt")).at(0));
  EXPECT_EQ(Strings{win(pack)}, lines(read(record / "folder.txt")));
}

struct FolderName {
  std::string name;
  std::string text;
  bool inCodePage;  // of code page 1252, Wine's ANSI code page here
};
enum class Place { temporary, kit };

void PrintTo(const FolderName& naming, std::ostream* out) { *out << naming.name; }
void PrintTo(Place place, std::ostream* out) { *out << (place == Place::kit ? "kit" : "temp"); }

class FolderNameTest : public WineLauncherTest,
                       public ::testing::WithParamInterface<std::tuple<FolderName, Place>> {};

// The javaw.exe here reads its arguments in the ANSI code page, as the Java launcher does, and
// opens the archive and feed.properties by the names it read. Wine gives every name outside
// the code page a plain short alias, so the case of a folder without one is tested natively.
TEST_P(FolderNameTest, JavaOpensTheArchiveAndTheKitByTheNamesItReads) {
  const auto& [naming, place] = GetParam();
  if (place == Place::temporary) {
    temp = root / "Users" / naming.text / "AppData" / "Local" / "Temp";
    fs::create_directories(temp);
    environment["TEMP"] = environment["TMP"] = win(temp);
  } else {
    const fs::path kit = root / "Downloads" / (naming.text + " kit");
    fs::create_directories(kit);
    fs::copy_file(pack / EXE_NAME, kit / EXE_NAME);
    fs::copy_file(pack / "feed.properties", kit / "feed.properties");
    pack = kit;
  }
  const fs::path zulu = programs / "Zulu" / "jdk-17";
  runtime(zulu, version(17), "");
  fs::copy_file(fs::path(QUORLIN_FIXTURES) / "ansi" / "javaw.exe", zulu / "bin" / "javaw.exe");

  const Ending ending = launch();

  EXPECT_EQ(0, ending.status);
  EXPECT_TRUE(ending.boxes.empty());
  EXPECT_EQ(read(QUORLIN_PATCHER_JAR), read(record / "received.jar"));
  EXPECT_EQ(read(pack / "feed.properties"), read(record / "feed.properties"));
  EXPECT_EQ(Strings{win(pack)}, lines(read(record / "folder.txt")));
  const Strings arguments = lines(read(record / "arguments.txt"));
  ASSERT_EQ(3u, arguments.size());
  const std::string property = "-Dquorlin.patch.launcherDirectory=";
  ASSERT_TRUE(arguments[0].starts_with(property)) << arguments[0];
  const std::string kitRead = arguments[0].substr(property.size());
  const std::string& archiveRead = arguments[2];
  const std::string longArchive = win(temp) + "\\quorlin-fernshade-patch-";
  // A name inside the code page goes as it is; one outside by another full path.
  if (place == Place::kit && !naming.inCodePage) {
    EXPECT_NE(win(pack), kitRead);
    EXPECT_TRUE(kitRead.starts_with("Z:\\")) << kitRead;
  } else {
    EXPECT_EQ(win(pack), kitRead);
  }
  if (place == Place::temporary && !naming.inCodePage) {
    EXPECT_FALSE(archiveRead.starts_with(longArchive)) << archiveRead;
    EXPECT_TRUE(archiveRead.starts_with("Z:\\")) << archiveRead;
  } else {
    EXPECT_TRUE(archiveRead.starts_with(longArchive) &&
                archiveRead.ends_with("\\Quorlin-Fernshade-Patch.jar"))
        << archiveRead;
  }
  expectTempEmpty();
}

INSTANTIATE_TEST_SUITE_P(
    Table, FolderNameTest,
    ::testing::Combine(::testing::Values(FolderName{"Ascii", "Player One", true},
                                         FolderName{"Zoe", "Zo\u00eb", true},
                                         FolderName{"Lukasz", "\u0141ukasz", false},
                                         FolderName{"Cjk", "\u65e5\u672c\u8a9e", false},
                                         FolderName{"Emoji", "\U0001F3AE Games", false}),
                       ::testing::Values(Place::temporary, Place::kit)),
    [](const auto& info) {
      return std::get<0>(info.param).name +
             (std::get<1>(info.param) == Place::kit ? "InTheKitFolder" : "InTheTemporaryFolder");
    });

// Wine prefers its own builtin DLLs wherever a copy lies; "n,b" makes it take the first
// version.dll it finds, as Windows does with any DLL that is not a KnownDLL. Wine's user32,
// which the error box needs, pulls in version.dll. The relay trace shows the calls themselves.
TEST_F(WineLauncherTest, ErrorBoxLoadsDllsFromTheSystemFolderOnly) {
  fs::copy_file(fs::path(QUORLIN_FIXTURES) / "planted.dll", pack / "version.dll");
  dllOverrides = "version=n,b";
  fs::remove(pack / "feed.properties");

  const Ending ending = launch();

  EXPECT_FALSE(fs::exists(pack / "version.dll.loaded")) << "the planted DLL was loaded";
  expectBox(ending,
            "Place feed.properties from your player kit in the same folder as this launcher.");
  // The launcher's own calls are those of the thread that showed the box.
  const Strings trace = lines(read(root / "trace.txt"));
  const auto box = std::find_if(trace.begin(), trace.end(), [](const std::string& line) {
    return line.find(":Call user32.MessageBoxW(") != std::string::npos;
  });
  ASSERT_NE(trace.end(), box);
  const std::string thread = box->substr(0, box->find(':') + 1);
  const std::regex call("Call [A-Za-z0-9_]+\\.([A-Za-z]+)\\((.*)\\) ret=.*");
  Strings calls;
  for (const std::string& line : trace) {
    std::smatch match;
    const std::string rest = line.substr(std::min(thread.size(), line.size()));
    if (line.starts_with(thread) && std::regex_match(rest, match, call)) {
      calls.push_back(match[1].str() + "(" + match[2].str() + ")");
    }
  }
  ASSERT_FALSE(calls.empty());
  EXPECT_EQ("SetDefaultDllDirectories(00000800)", calls[0]) << "the first traced call";
  const auto user32 = std::find_if(calls.begin(), calls.end(), [](const std::string& c) {
    return c.find("L\"user32.dll\"") != std::string::npos;
  });
  ASSERT_NE(calls.end(), user32);
  EXPECT_TRUE(user32->starts_with("LoadLibraryExW(") && user32->ends_with(",00000000,00000800)"))
      << *user32;
}

TEST_F(WineLauncherTest, HangingProbeIsKilledAndTheNextTried) {
  const fs::path hanging = root / "hanging jdk";
  const fs::path adoptium = programs / "Eclipse Adoptium" / "jdk-21";
  runtime(hanging, "hang\n");
  runtime(adoptium, version(21));
  environment["JAVA_HOME"] = win(hanging);

  const Ending ending = launch();

  EXPECT_EQ(0, ending.status);
  EXPECT_EQ((Strings{java(hanging), java(adoptium), javaw(adoptium)}), ending.started);
  const std::string pid = read(hanging / "bin" / "java.pid");
  ASSERT_FALSE(pid.empty());
  EXPECT_EQ(1,
            wine({fs::path(QUORLIN_FIXTURES) / "starter.exe", "--alive", pid}, root / "alive.txt"))
      << "the hanging probe still runs";
  expectTempEmpty();
}

TEST_F(WineLauncherTest, PatcherFailingWithOneLineShowsThatLine) {
  const fs::path adoptium = programs / "Eclipse Adoptium" / "jdk-21";
  runtime(adoptium, version(21), "err Patch stopped: the feed is unreachable.\\r\\n\nexit 1\n");

  const Ending ending = launch();

  expectBox(ending, "Patch stopped: the feed is unreachable.");
  expectTempEmpty();
}

TEST_F(WineLauncherTest, PatcherFailingWithWhiteSpaceOnlyShowsTheExitStatus) {
  runtime(programs / "Zulu" / "jdk-17", version(17), "out  \\r\\n\\t \nexit 1\n");

  const Ending ending = launch();

  expectBox(ending, "could not launch the patcher: exit status 1");
  expectTempEmpty();
}

TEST_F(WineLauncherTest, OutputBeyondThePipeBufferKeepsItsOrder) {
  runtime(programs / "Zulu" / "jdk-17", version(17),
          "out first\\n\nerr second\\n\nfill 1000000\nerr \\nlast\nexit 3\n");

  const Ending ending = launch();

  EXPECT_EQ(1, ending.status);
  ASSERT_EQ(1u, ending.boxes.size());
  ASSERT_TRUE(ending.boxes[0].text.has_value());
  EXPECT_TRUE(ending.boxes[0].text->starts_with("first\nsecond\nxxxxxxxxxx"))
      << *ending.boxes[0].text;
  EXPECT_EQ(CAPTION, ending.boxes[0].caption);
  expectTempEmpty();
}

// A failing patcher's output is kept up to OUTPUT_LIMIT bytes. Where that limit cuts through a
// character, the kept part ends before it: a broken last character would have the launcher read
// all of the output in the ANSI code page, and the box would show every non-ASCII word garbled.
struct Cut {
  const char* name;
  const char* character;  // in UTF-8
  std::size_t inside;     // how many of its bytes fall within the limit
};

class OutputCutAtItsLimitTest : public WineLauncherTest,
                                public ::testing::WithParamInterface<Cut> {};

TEST_P(OutputCutAtItsLimitTest, StillShowsTheTextAsWritten) {
  const std::string said = "Patch stopped: \u00dcberpr\u00fcfung fehlgeschlagen, \u65e5\u672c.";
  const std::size_t fill = quorlin::OUTPUT_LIMIT - said.size() - 1 - GetParam().inside;
  runtime(programs / "Zulu" / "jdk-17", version(17),
          "err " + said + "\\n\nfill " + std::to_string(fill) + "\nout " + GetParam().character +
              " and more\nexit 1\n");

  const Ending ending = launch();

  EXPECT_EQ(1, ending.status);
  ASSERT_EQ(1u, ending.boxes.size());
  ASSERT_TRUE(ending.boxes[0].text.has_value());
  EXPECT_TRUE(ending.boxes[0].text->starts_with(said + "\nxxxxxxxxxx")) << *ending.boxes[0].text;
  expectTempEmpty();
}

INSTANTIATE_TEST_SUITE_P(Cut, OutputCutAtItsLimitTest,
                         ::testing::Values(Cut{"AfterOneOfThreeBytes", "\u65e5", 1},
                                           Cut{"AfterThreeOfFourBytes", "\U0001F3AE", 3}),
                         [](const ::testing::TestParamInfo<Cut>& info) {
                           return std::string(info.param.name);
                         });

TEST_F(WineLauncherTest, ProcessStartedByThePatcherDoesNotHoldTheLauncher) {
  const fs::path bin = programs / "Zulu" / "jdk-17" / "bin";
  runtime(bin.parent_path(), version(17),
          "spawn helper\nerr Patch stopped: still busy.\\n\nexit 1\n");
  fs::copy_file(fs::path(QUORLIN_FIXTURES) / "java.exe", bin / "helper.exe");
  write(bin / "helper.txt", "hang\n");

  const Ending ending = launch();

  const std::string helper = read(bin / "helper.spawned");
  ASSERT_FALSE(helper.empty());
  const int alive = starter({"--alive", helper});
  starter({"--kill", helper});
  // The helper inherited the output pipe and still runs: the launcher ended without waiting for
  // the pipe to close.
  EXPECT_EQ(0, alive);
  expectBox(ending, "Patch stopped: still busy.");
  expectTempEmpty();
}

// What holds a pipe open without end: a probe that writes without pause, or a probe that
// leaves such a writer behind when it is killed. Each first reports a version that would do,
// so that only its time limit refuses it.
struct Flood {
  const char* name;
  const char* javaScript;
};

class FloodingProbeTest : public WineLauncherTest, public ::testing::WithParamInterface<Flood> {};

TEST_P(FloodingProbeTest, IsKilledAtItsLimitAndTheNextCandidateChosen) {
  const fs::path bin = root / "flooding jdk" / "bin";
  const fs::path adoptium = programs / "Eclipse Adoptium" / "jdk-21";
  runtime(bin.parent_path(), GetParam().javaScript);
  fs::copy_file(fs::path(QUORLIN_FIXTURES) / "java.exe", bin / "flooder.exe");
  write(bin / "flooder.txt", "flood\n");
  runtime(adoptium, version(21));
  environment["JAVA_HOME"] = win(bin.parent_path());
  const auto endFlood = [&] {
    end(bin / "java.pid");
    end(bin / "flooder.pid");
  };

  const Clock::time_point started = Clock::now();
  const Ending ending = finishLaunch(startLaunch(pack / EXE_NAME), started + HELD, endFlood);
  std::cout << "launch took " << std::chrono::duration<double>(Clock::now() - started).count()
            << " s, peak memory " << ending.peakBytes.value_or(0) / 1024 << " KiB\n";
  const bool probeRuns = running(bin / "java.pid");
  endFlood();

  EXPECT_FALSE(ending.overran) << "the flood held the launcher";
  EXPECT_FALSE(probeRuns) << "the flooding probe still runs";
  EXPECT_EQ(0, ending.status);
  EXPECT_TRUE(ending.boxes.empty());
  ASSERT_GE(ending.started.size(), 3u);
  EXPECT_EQ("java " + win(bin / "java.exe"), ending.started.front());
  EXPECT_EQ((Strings{java(adoptium), javaw(adoptium)}),
            Strings(ending.started.end() - 2, ending.started.end()));
  ASSERT_TRUE(ending.peakBytes.has_value());
  EXPECT_LT(*ending.peakBytes, PEAK_LIMIT);
  expectTempEmpty();
}

INSTANTIATE_TEST_SUITE_P(
    Flood, FloodingProbeTest,
    ::testing::Values(Flood{"Itself", "out java.specification.version=21\\n\nflood\n"},
                      Flood{"ThroughAProcessItLeaves",
                            "out java.specification.version=21\\n\nspawn flooder\nhang\n"}),
    [](const ::testing::TestParamInfo<Flood>& info) { return std::string(info.param.name); });

// The patcher exits once a process it started writes without pause into the output pipe that it
// inherited.
struct Leftover {
  const char* name;
  const char* javawScript;
  int status;
  const char* boxStart;  // nothing: no box
};

class WriterLeftByThePatcherTest : public WineLauncherTest,
                                   public ::testing::WithParamInterface<Leftover> {};

TEST_P(WriterLeftByThePatcherTest, HoldsTheLauncherOnlyBriefly) {
  const fs::path bin = programs / "Zulu" / "jdk-17" / "bin";
  runtime(bin.parent_path(), version(17), GetParam().javawScript);
  fs::copy_file(fs::path(QUORLIN_FIXTURES) / "java.exe", bin / "writer.exe");
  write(bin / "writer.txt", "flood\n");
  const auto endWriter = [&] { end(bin / "writer.pid"); };

  const Clock::time_point started = Clock::now();
  const Ending ending = finishLaunch(startLaunch(pack / EXE_NAME), started + HELD, endWriter);
  std::cout << "launch took " << std::chrono::duration<double>(Clock::now() - started).count()
            << " s, peak memory " << ending.peakBytes.value_or(0) / 1024 << " KiB\n";
  endWriter();

  EXPECT_FALSE(ending.overran) << "the writer held the launcher";
  ASSERT_FALSE(read(bin / "writer.pid").empty()) << "the writer never ran";
  EXPECT_EQ(GetParam().status, ending.status);
  if (GetParam().boxStart == nullptr) {
    EXPECT_TRUE(ending.boxes.empty());
  } else {
    ASSERT_EQ(1u, ending.boxes.size());
    ASSERT_TRUE(ending.boxes[0].text.has_value());
    // What the writer wrote after the patcher's own words is part of the output.
    EXPECT_TRUE(ending.boxes[0].text->starts_with(GetParam().boxStart)) << *ending.boxes[0].text;
  }
  ASSERT_TRUE(ending.peakBytes.has_value());
  EXPECT_LT(*ending.peakBytes, PEAK_LIMIT);
  expectTempEmpty();
}

INSTANTIATE_TEST_SUITE_P(
    Leftover, WriterLeftByThePatcherTest,
    ::testing::Values(
        Leftover{"AfterSuccess", "spawn writer\nawait writer.pid\nexit 0\n", 0, nullptr},
        Leftover{"AfterFailure",
                 "err Patch stopped: still busy.\\n\nspawn writer\nawait writer.pid\nexit 1\n", 1,
                 "Patch stopped: still busy.\nxxxx"}),
    [](const ::testing::TestParamInfo<Leftover>& info) { return std::string(info.param.name); });

TEST_F(WineLauncherTest, TemporaryFolderGrantsAccessToTheUserAlone) {
  runtime(programs / "Zulu" / "jdk-17", version(17));

  const Ending ending = launch();

  ASSERT_EQ(0, ending.status);
  const Strings access = lines(read(record / "access.txt"));
  ASSERT_EQ(2u, access.size()) << read(record / "access.txt");
  const std::string& list = access[0];
  const std::string& user = access[1];
  ASSERT_TRUE(user.starts_with("S-1-")) << user;
  // Wine keeps no access lists of its own: it turns one into the folder's Unix permissions and
  // reads those back, always with SYSTEM and never marked protected. What shows here is that
  // the user has full control, passed on to what the folder holds, and nobody else any access.
  EXPECT_NE(std::string::npos, list.find("(A;OICI;FA;;;" + user + ")")) << list;
  for (std::size_t at = list.find('('); at != std::string::npos; at = list.find('(', at + 1)) {
    const std::string ace = list.substr(at, list.find(')', at) - at + 1);
    const std::string trustee = ace.substr(ace.rfind(';') + 1, ace.size() - ace.rfind(';') - 2);
    EXPECT_TRUE(trustee == user || trustee == "SY") << "the folder lets in " << ace;
  }
}

// Names already taken in the temporary folder when the launcher writes them: a file, and a Unix
// link to a file outside (Wine 8 cannot make a link from Windows). The launcher's own folder code
// is driven by a probe, as the launcher writes its archive right after making the folder. Each
// such write fails and changes nothing, neither the file nor what the link leads to; a new name
// is written, and removal takes that one alone.
TEST_F(WineLauncherTest, WritingANameAlreadyTakenInTheTemporaryFolderFailsAndChangesNothing) {
  write(root / "elsewhere" / "data.txt", "kept\n");
  std::string variables;
  for (const auto& [key, value] : environment) variables += key + "=" + value + "\n";
  write(root / "environment.txt", variables);
  // The starter hands its last argument on as the rest of the command line.
  std::string arguments;
  for (const fs::path& file : {root / "ready.txt", root / "go", record / "result.txt"}) {
    arguments += "\"" + win(file) + "\" ";
  }
  arguments += "taken.txt link.txt new.txt";
  const pid_t probe =
      startWine({fs::path(QUORLIN_FIXTURES) / "starter.exe", win(root / "environment.txt"),
                 win(fs::path(QUORLIN_FIXTURES) / "temp_folder_probe.exe"), arguments},
                root / "trace.txt");
  const Clock::time_point deadline = Clock::now() + HELD;
  std::string made;
  while (made.empty() && Clock::now() < deadline) {
    usleep(20000);
    made = read(root / "ready.txt");
  }
  const fs::path folder = temp / made.substr(made.rfind('\\') + 1);
  const bool ready = !made.empty() && fs::is_directory(folder);
  if (ready) {
    write(folder / "taken.txt", "someone's\n");
    fs::create_symlink(root / "elsewhere" / "data.txt", folder / "link.txt");
  }
  write(root / "go", "");
  const std::optional<int> status = waitWine(probe, deadline);
  ASSERT_TRUE(ready) << "the probe made no folder: " << made;
  ASSERT_EQ(0, status.value_or(-1)) << read(root / "trace.txt");

  EXPECT_EQ("taken.txt: refused\nlink.txt: refused\nnew.txt: written\n",
            read(record / "result.txt"));
  EXPECT_EQ("someone's\n", read(folder / "taken.txt"));
  EXPECT_TRUE(fs::is_symlink(folder / "link.txt"));
  EXPECT_EQ("kept\n", read(root / "elsewhere" / "data.txt"));
  EXPECT_FALSE(fs::exists(folder / "new.txt"));
}

// The launcher with a patcher that waits for release() before it exits with status 0.
class WhileThePatcherWaitsTest : public WineLauncherTest {
 protected:
  pid_t launcher = -1;
  Clock::time_point deadline;

  // Starts the launcher and returns, once the patcher runs, the temporary folder it runs from;
  // an empty path (with the patcher released) when it does not run in time.
  fs::path startWaiting() {
    runtime(programs / "Zulu" / "jdk-17", version(17), "await go\nexit 0\n");
    launcher = startLaunch(pack / EXE_NAME);
    deadline = Clock::now() + HELD;
    Strings arguments;
    while (arguments.size() < 3 && Clock::now() < deadline) {
      usleep(20000);
      arguments = lines(read(record / "arguments.txt"));
    }
    if (arguments.size() < 3) {
      release();
      return {};
    }
    std::string archive = arguments[2];  // ...\quorlin-fernshade-patch-<digits>\<archive name>
    archive.erase(archive.rfind('\\'));
    const fs::path folder = temp / archive.substr(archive.rfind('\\') + 1);
    if (!fs::is_directory(folder)) release();
    return fs::is_directory(folder) ? folder : fs::path();
  }
  void release() { write(programs / "Zulu" / "jdk-17" / "bin" / "go", ""); }
};

// Windows keeps others from moving or removing a folder that a process holds open without
// sharing deletion, and Wine does too between Windows programs.
TEST_F(WhileThePatcherWaitsTest, NoProgramCanMoveTheTemporaryFolder) {
  const fs::path folder = startWaiting();
  ASSERT_FALSE(folder.empty()) << "the patcher never started";
  const int moved = starter({"--move", win(folder), win(temp / "moved")});
  release();
  const Ending ending = finishLaunch(launcher, deadline);

  EXPECT_EQ(1, moved) << "the folder was moved while the patcher ran";
  EXPECT_FALSE(ending.overran);
  EXPECT_EQ(0, ending.status);
  expectTempEmpty();
}

// The temporary folder changed from the Unix side while the patcher waits. Wine 8 cannot make a
// link from Windows (CreateSymbolicLinkW does nothing); it shows a Unix link to a folder as a
// reparse point and one to a file as a plain file, deleting which deletes what it leads to. The
// launcher removes its archive and then the folder, and nothing else: whatever it did not put
// there stays, and with it the folder; nothing outside is touched.
struct Meddling {
  const char* name;
  std::function<void(const fs::path& folder, const fs::path& outside)> change;
  Strings left;  // what then lies in the folder; "(link)": the folder's place holds a link
};

class ChangedWhileThePatcherRunsTest : public WhileThePatcherWaitsTest,
                                       public ::testing::WithParamInterface<Meddling> {};

TEST_P(ChangedWhileThePatcherRunsTest, OnlyTheArchiveAndTheFolderAreRemoved) {
  const fs::path outside = root / "outside";
  write(outside / "data.txt", "kept\n");
  write(outside / "folder" / "inner.txt", "kept too\n");
  write(outside / ARCHIVE_NAME, "not the patcher\n");
  fs::create_directories(outside / "empty folder");

  const fs::path folder = startWaiting();
  ASSERT_FALSE(folder.empty()) << "the patcher never started";
  GetParam().change(folder, outside);
  release();
  const Ending ending = finishLaunch(launcher, deadline);

  EXPECT_FALSE(ending.overran);
  EXPECT_EQ(0, ending.status);
  EXPECT_EQ("kept\n", read(outside / "data.txt"));
  EXPECT_EQ("kept too\n", read(outside / "folder" / "inner.txt"));
  EXPECT_EQ("not the patcher\n", read(outside / ARCHIVE_NAME));
  EXPECT_TRUE(fs::is_directory(outside / "empty folder"));
  Strings left;
  if (fs::is_symlink(folder)) {
    left = {"(link)"};
  } else if (fs::exists(folder)) {
    for (const fs::directory_entry& entry : fs::directory_iterator(folder)) {
      left.push_back(entry.path().filename().string());
    }
    std::sort(left.begin(), left.end());
  }
  EXPECT_EQ(GetParam().left, left);
}

INSTANTIATE_TEST_SUITE_P(
    Meddling, ChangedWhileThePatcherRunsTest,
    ::testing::Values(Meddling{"LinkToAFile",
                               [](const fs::path& folder, const fs::path& outside) {
                                 fs::create_symlink(outside / "data.txt", folder / "data link.txt");
                               },
                               {"data link.txt"}},
                      Meddling{"LinksToFolders",
                               [](const fs::path& folder, const fs::path& outside) {
                                 fs::create_symlink(outside / "folder", folder / "folder link");
                                 fs::create_symlink(outside / "empty folder",
                                                    folder / "empty folder link");
                               },
                               {"empty folder link", "folder link"}},
                      Meddling{"ArchiveSwappedForALinkOfItsName",
                               [](const fs::path& folder, const fs::path& outside) {
                                 fs::remove(folder / ARCHIVE_NAME);
                                 fs::create_symlink(outside / ARCHIVE_NAME, folder / ARCHIVE_NAME);
                               },
                               {ARCHIVE_NAME}},
                      Meddling{"FilesOfAnother",
                               [](const fs::path& folder, const fs::path&) {
                                 write(folder / "notes.txt", "someone's\n");
                                 write(folder / "saves" / "world.dat", "someone's\n");
                               },
                               {"notes.txt", "saves"}},
                      // The folder itself moved away and a link to another tree put in its place.
                      Meddling{"FolderSwappedForALink",
                               [](const fs::path& folder, const fs::path& outside) {
                                 fs::rename(folder,
                                            folder.parent_path().parent_path() / "moved away");
                                 fs::create_directory_symlink(outside, folder);
                               },
                               {"(link)"}}),
    [](const ::testing::TestParamInfo<Meddling>& info) { return std::string(info.param.name); });

TEST_F(WineLauncherTest, ExecutableCarriesIconVersionManifestAndArchive) {
  const fs::path resources = root / "resources";
  fs::create_directory(resources);

  ASSERT_EQ(0, starter({"--describe", win(pack / EXE_NAME), win(resources)}));

  EXPECT_EQ((Strings{"FileDescription=Quorlin Fernshade Echoes Patch",
                     "FileVersion=" QUORLIN_VERSION, "ProductName=Quorlin Fernshade Echoes"}),
            lines(read(resources / "version.txt")));
  // The icon holds the window's own image as it is, once the patcher has one.
  const std::string icon = read(resources / "icon.bin");
  if (fs::exists(QUORLIN_ICON_PNG)) {
    EXPECT_EQ(read(QUORLIN_ICON_PNG), icon);
  } else {
    EXPECT_FALSE(icon.empty());
  }
  const std::string manifest = read(resources / "manifest.xml");
  EXPECT_NE(std::string::npos, manifest.find(">PerMonitorV2, PerMonitor</dpiAwareness>"));
  EXPECT_NE(std::string::npos, manifest.find(">true/pm</dpiAware>"));
  EXPECT_EQ(read(QUORLIN_PATCHER_JAR), read(resources / "archive.bin"));
}

TEST_F(WineLauncherTest, KitMissingShowsTheKitMessageAndStartsNothing) {
  fs::remove(pack / "feed.properties");
  fs::create_directory(pack / "feed.properties");  // a folder of that name is no kit either

  const Ending ending = launch();

  expectBox(ending,
            "Place feed.properties from your player kit in the same folder as this launcher.");
  EXPECT_EQ(Strings{}, ending.started);
  expectTempEmpty();
}

TEST_F(WineLauncherTest, NoSuitableRuntime) {
  const fs::path eleven = programs / "Java" / "jdk-11";
  runtime(eleven, version(11));
  runtime(programs / "Java" / "jdk-21-console-only", version(21), "");

  const Ending ending = launch();

  expectBox(ending,
            "The patcher needs Java 17 or newer. Install Java 21, then open the patcher again.");
  EXPECT_EQ(Strings{java(eleven)}, ending.started);
  expectTempEmpty();
}

// A maker may sign the launcher with a code-signing certificate, as the maker's guide shows with
// osslsigncode. The signature goes into the PE certificate table, outside the resources: the
// signed launcher still finds and hands over its archive, and with the signature removed it is the
// build's launcher byte for byte, so SHA256SUMS.txt vouches for a signed download too. A
// self-signed throwaway certificate stands in for a bought one; it is its own root when verifying.
TEST_F(WineLauncherTest, SignedLauncherHandsOverTheArchiveAsTheUnsignedDoes) {
  const fs::path signing = root / "signing";
  fs::create_directory(signing);
  const fs::path log = signing / "log.txt";
  const fs::path key = signing / "key.pem";
  const fs::path certificate = signing / "certificate.pem";
  const fs::path pfx = signing / "code-signing.pfx";
  const fs::path password = signing / "password.txt";
  const fs::path built = signing / EXE_NAME;
  const fs::path signed_exe = pack / EXE_NAME;
  write(password, "a throwaway password\n");
  fs::rename(pack / EXE_NAME, built);
  const std::vector<Strings> steps = {
      {"openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-days", "2", "-subj",
       "/CN=Quorlin Test Signer", "-addext", "extendedKeyUsage=codeSigning", "-addext",
       "keyUsage=digitalSignature", "-keyout", key, "-out", certificate},
      {"openssl", "pkcs12", "-export", "-inkey", key, "-in", certificate, "-out", pfx, "-passout",
       "file:" + password.string()},
      {"osslsigncode", "sign", "-pkcs12", pfx, "-readpass", password, "-n", CAPTION, "-i",
       "https://example.invalid/", "-h", "sha256", "-in", built, "-out", signed_exe},
      {"osslsigncode", "verify", "-CAfile", certificate, "-in", signed_exe},
      {"osslsigncode", "remove-signature", "-in", signed_exe, "-out", signing / "stripped.exe"}};
  for (const Strings& step : steps) {
    ASSERT_EQ(0, run(step, log)) << step[0] << " " << step[1] << ":\n" << read(log);
  }
  EXPECT_TRUE(read(built) == read(signing / "stripped.exe"))
      << "without its signature the launcher differs from the build's";

  const fs::path adoptium = programs / "Eclipse Adoptium" / "jdk-21";
  runtime(adoptium, version(21));

  const Ending ending = launch();

  EXPECT_EQ(0, ending.status);
  EXPECT_TRUE(ending.boxes.empty());
  EXPECT_EQ((Strings{java(adoptium), javaw(adoptium)}), ending.started);
  EXPECT_EQ(Strings{win(pack)}, lines(read(record / "folder.txt")));
  EXPECT_TRUE(read(QUORLIN_PATCHER_JAR) == read(record / "received.jar"))
      << "the signed launcher handed over another archive";
  expectTempEmpty();
}

}  // namespace
