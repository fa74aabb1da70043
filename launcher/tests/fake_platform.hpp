// An in-memory Windows for the launcher's logic: files, folders and links by exact path,
// environment variables, and scripted results for the programs that get run. Every call is
// logged so that tests can check which steps happened and in what order.
#pragma once

#include <algorithm>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "../paths.hpp"
#include "../platform.hpp"
#include "../text.hpp"

namespace quorlin::testing {

class FakePlatform : public Platform {
 public:
  struct Run {
    std::string program;
    std::vector<std::string> arguments;
    std::string workingFolder;
    std::optional<std::chrono::milliseconds> timeLimit;
  };
  struct Box {
    std::optional<std::string> text;
    std::string caption;
  };

  Result<std::string> executable = std::string("C:\\Games\\Quorlin Fernshade Echoes Patch.exe");
  std::optional<std::string> resolved;  // what finalPath gives; nothing makes it fail
  std::map<std::string, std::string> env;
  std::map<std::string, ProcessResult> programs;  // programs not listed fail to start
  Result<std::string> temp = std::string("C:\\Temp\\quorlin-fernshade-patch-4711");
  Result<std::string_view> archive = std::string_view("PK\3\4 patcher\0bytes", 20);
  std::optional<Failure> writeFailure;
  // Short (8.3) aliases by full path of the file or folder that has one.
  std::map<std::string, std::string> shortNames;

  std::vector<std::string> log;
  std::vector<Run> runs;
  std::vector<Box> boxes;
  std::map<std::string, std::string> written;

  // Adds the entry and every folder above it.
  void add(const std::string& path, FileKind kind) {
    for (std::string folder = folderOf(path); !folder.empty() && !entries_.contains(folder);
         folder = folderOf(folder)) {
      entries_[folder] = FileKind::folder;
      if (isRoot(folder)) break;
    }
    entries_[path] = kind;
  }
  void file(const std::string& path) { add(path, FileKind::regular); }
  void folder(const std::string& path) { add(path, FileKind::folder); }
  void link(const std::string& path, const std::string& target) {
    add(path, FileKind::missing);
    links_[path] = target;
  }
  void unreadable(const std::string& folder) { unreadable_.insert(folder); }
  // A java.exe with javaw.exe beside it whose probe reports the given output and status.
  void runtime(const std::string& java, const std::string& output, unsigned long status = 0) {
    file(java);
    file(javaGui(java));
    programs[java] = exited(output, status);
  }
  static ProcessResult exited(const std::string& output, unsigned long status) {
    ProcessResult result;
    result.ending = ProcessResult::Ending::exited;
    result.exitStatus = status;
    result.output = output;
    return result;
  }
  std::vector<std::string> probed() const {
    std::vector<std::string> programs;
    for (const Run& run : runs) programs.push_back(run.program);
    return programs;
  }

  Result<std::string> executablePath() override {
    log.push_back("locate");
    return executable;
  }
  std::optional<std::string> finalPath(const std::string& path) override {
    log.push_back("resolve " + path);
    return resolved;
  }
  FileKind fileKind(const std::string& path) override {
    log.push_back("status " + path);
    return kindOf(path);
  }
  std::string environment(const std::string& name) override {
    const auto found = env.find(name);
    return found == env.end() ? "" : found->second;
  }
  std::optional<std::vector<std::string>> listFolder(const std::string& path) override {
    log.push_back("list " + path);
    const std::string folder = target(path);
    if (kindOf(folder) != FileKind::folder || unreadable_.contains(folder)) return std::nullopt;
    std::vector<std::string> names;
    for (const auto& [entry, kind] : entries_) {
      if (entry != folder && folderOf(entry) == folder) {
        names.push_back(entry.substr(folder.size() + (isRoot(folder) ? 0 : 1)));
      }
    }
    // Listings come in no particular order; reversed, to show that the caller sorts them.
    std::reverse(names.begin(), names.end());
    return names;
  }
  // The fake's ANSI code page holds the first 256 code points (Latin-1).
  bool ansiSafe(const std::string& text) override {
    for (std::size_t at = 0; at < text.size();) {
      const CodePoint c = decodeAt(text, at);
      if (c.value > 0xFF) return false;
      at += c.length;
    }
    return true;
  }
  std::optional<std::string> shortPath(const std::string& path) override {
    log.push_back("short " + path);
    if (kindOf(path) == FileKind::missing) return std::nullopt;
    // Past the root (C:\ and the like), each component is replaced by its alias where it has one.
    std::string alias = path.substr(0, 3);
    for (std::size_t from = 3; from < path.size();) {
      const std::size_t end = std::min(path.find('\\', from), path.size());
      const auto found = shortNames.find(path.substr(0, end));
      alias += found == shortNames.end() ? path.substr(from, end - from) : found->second;
      if (end < path.size()) alias += '\\';
      from = end + 1;
    }
    return alias;
  }
  Result<std::unique_ptr<TempFolder>> makeTempFolder(const std::string& prefix) override {
    log.push_back("temp " + prefix);
    if (!temp.ok()) return Failure{temp.failure()};
    folder(temp.value());
    return std::unique_ptr<TempFolder>(std::make_unique<Temp>(*this, temp.value()));
  }
  Result<std::string_view> patcherArchive() override {
    log.push_back("archive");
    return archive;
  }
  ProcessResult run(const std::string& program, const std::vector<std::string>& arguments,
                    const std::string& workingFolder,
                    std::optional<std::chrono::milliseconds> timeLimit) override {
    log.push_back("run " + program);
    runs.push_back({program, arguments, workingFolder, timeLimit});
    const auto found = programs.find(program);
    if (found != programs.end()) return found->second;
    ProcessResult failed;
    failed.error = "The system cannot find the file specified.";
    return failed;
  }
  void errorBox(const std::optional<std::string>& text, const std::string& caption) override {
    log.push_back("box");
    boxes.push_back({text, caption});
  }

 private:
  // The temporary folder, logging into the platform's log.
  class Temp : public TempFolder {
   public:
    Temp(FakePlatform& platform, std::string path) : platform_(platform), path_(std::move(path)) {}
    const std::string& path() const override { return path_; }
    std::optional<Failure> writeFile(const std::string& name, std::string_view bytes) override {
      const std::string file = joinPath(path_, name);
      platform_.log.push_back("write " + file);
      if (platform_.writeFailure) return platform_.writeFailure;
      platform_.written[file] = std::string(bytes);
      platform_.file(file);
      return std::nullopt;
    }
    void remove() override { platform_.log.push_back("remove " + path_); }

   private:
    FakePlatform& platform_;
    std::string path_;
  };

  static bool isRoot(const std::string& folder) { return folderOf(folder) == folder; }
  // The path with links replaced by their targets, in the path itself and in its folders.
  std::string target(const std::string& path) const {
    std::string at = path;
    for (int hops = 0; hops < 8; ++hops) {
      const auto link = std::find_if(links_.begin(), links_.end(), [&](const auto& entry) {
        return at == entry.first || at.starts_with(entry.first + "\\");
      });
      if (link == links_.end()) break;
      at = link->second + at.substr(link->first.size());
    }
    return at;
  }
  FileKind kindOf(const std::string& path) const {
    const auto found = entries_.find(target(path));
    return found == entries_.end() ? FileKind::missing : found->second;
  }

  std::map<std::string, FileKind> entries_;
  std::map<std::string, std::string> links_;
  std::set<std::string> unreadable_;
};

}  // namespace quorlin::testing
