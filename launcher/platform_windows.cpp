#include "platform_windows.hpp"

#include <windows.h>
// These need windows.h first.
#include <sddl.h>

#include <algorithm>
#include <limits>
#include <random>
#include <utility>
#include <vector>

#include "command_line.hpp"
#include "text.hpp"
#include "wide_text.hpp"

namespace quorlin {

namespace {

// The system's own sentence for an error code.
std::string describe(DWORD code) {
  wchar_t* buffer = nullptr;
  const DWORD length = FormatMessageW(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
      nullptr, code, 0, reinterpret_cast<wchar_t*>(&buffer), 0, nullptr);
  std::string text = length > 0 ? std::string(strip(narrow({buffer, length}))) : "";
  LocalFree(buffer);
  if (text.empty()) text = "system error " + std::to_string(code);
  return text;
}

std::string lastError() { return describe(GetLastError()); }

// Captured output is UTF-8 when it is valid UTF-8, and otherwise in the ANSI code page, which
// is what a Java runtime writes to a pipe on Windows.
std::string decodeOutput(const std::string& bytes) {
  bool valid = true;
  for (std::size_t at = 0; at < bytes.size() && valid;) {
    const CodePoint c = decodeAt(bytes, at);
    valid = !(c.length == 1 && c.value >= 0xDC80 && c.value <= 0xDCFF);
    at += c.length;
  }
  if (valid || bytes.empty()) return bytes;
  return narrow(wide(bytes, CP_ACP));
}

class Handle {
 public:
  explicit Handle(HANDLE handle = nullptr) : handle_(handle) {}
  Handle(const Handle&) = delete;
  Handle& operator=(const Handle&) = delete;
  ~Handle() { reset(); }
  void reset(HANDLE handle = nullptr) {
    if (valid()) CloseHandle(handle_);
    handle_ = handle;
  }
  HANDLE release() { return std::exchange(handle_, nullptr); }
  bool valid() const { return handle_ != nullptr && handle_ != INVALID_HANDLE_VALUE; }
  HANDLE get() const { return handle_; }

 private:
  HANDLE handle_;
};

// Opens a path for status queries only, following links.
HANDLE openForStatus(const std::wstring& path) {
  return CreateFileW(path.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                     nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
}

std::wstring childPath(const std::wstring& folder, const std::wstring& name) {
  if (!folder.empty() && folder.back() != L'\\' && folder.back() != L'/') {
    return folder + L"\\" + name;
  }
  return folder + name;
}

// A security descriptor that lets in the user this process runs as and nobody else: full
// control, passed on to everything created inside, and protected from what the folder above
// would pass on.
class OwnAccess {
 public:
  static Result<OwnAccess> make() {
    HANDLE token = nullptr;
    if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token)) return Failure{lastError()};
    const Handle owned(token);
    DWORD size = 0;
    GetTokenInformation(token, TokenUser, nullptr, 0, &size);
    std::vector<unsigned char> user(std::max<DWORD>(size, sizeof(TOKEN_USER)));
    wchar_t* sid = nullptr;
    if (!GetTokenInformation(token, TokenUser, user.data(), static_cast<DWORD>(user.size()),
                             &size) ||
        !ConvertSidToStringSidW(reinterpret_cast<TOKEN_USER*>(user.data())->User.Sid, &sid)) {
      return Failure{lastError()};
    }
    const std::wstring text = L"D:P(A;OICI;FA;;;" + std::wstring(sid) + L")";
    LocalFree(sid);
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    if (!ConvertStringSecurityDescriptorToSecurityDescriptorW(text.c_str(), SDDL_REVISION_1,
                                                              &descriptor, nullptr)) {
      return Failure{lastError()};
    }
    return OwnAccess(descriptor);
  }
  OwnAccess(OwnAccess&& other) noexcept : descriptor_(std::exchange(other.descriptor_, nullptr)) {}
  OwnAccess& operator=(OwnAccess&&) = delete;
  ~OwnAccess() { LocalFree(descriptor_); }
  PSECURITY_DESCRIPTOR descriptor() const { return descriptor_; }

 private:
  explicit OwnAccess(PSECURITY_DESCRIPTOR descriptor) : descriptor_(descriptor) {}
  PSECURITY_DESCRIPTOR descriptor_;
};

// What tells a file or folder from every other: its volume and its index on that volume.
struct FileIdentity {
  DWORD volume = 0;
  DWORD indexHigh = 0;
  DWORD indexLow = 0;
  bool operator==(const FileIdentity&) const = default;
};

// Opens what lies at the path itself, not what a link there leads to, file or folder.
HANDLE openItself(const std::wstring& path, DWORD access, DWORD sharing) {
  return CreateFileW(path.c_str(), access, sharing, nullptr, OPEN_EXISTING,
                     FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
}

// The identity of what the handle holds when that is a plain folder (or, for `folder` false, a
// plain file): no reparse point of any kind. Nothing otherwise, or when the system cannot tell.
std::optional<FileIdentity> plainIdentity(HANDLE handle, bool folder) {
  FILE_ATTRIBUTE_TAG_INFO tag{};
  BY_HANDLE_FILE_INFORMATION information{};
  if (!GetFileInformationByHandleEx(handle, FileAttributeTagInfo, &tag, sizeof tag) ||
      (tag.FileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) ||
      ((tag.FileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0) != folder ||
      !GetFileInformationByHandle(handle, &information)) {
    return std::nullopt;
  }
  return FileIdentity{information.dwVolumeSerialNumber, information.nFileIndexHigh,
                      information.nFileIndexLow};
}

// Removes what lies at the path itself when it is still the plain file or folder identified,
// through a handle to it that is checked before it goes: under Wine a link opens as what it leads
// to, which then shows another identity. A folder that is not empty stays.
void removeIfStill(const std::wstring& path, const FileIdentity& identity, bool folder) {
  const Handle item(openItself(path, DELETE | FILE_READ_ATTRIBUTES,
                               FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE));
  if (!item.valid() || plainIdentity(item.get(), folder) != identity) return;
  FILE_DISPOSITION_INFO disposition{TRUE};
  SetFileInformationByHandle(item.get(), FileDispositionInfo, &disposition, sizeof disposition);
}

// The launcher's temporary folder, held by a handle that lists it and shares reading and writing
// but not deletion: the patcher can use the files inside, and nobody can rename or remove the
// folder meanwhile. Wine does not hold Unix programs to that, so removal still checks that the
// folder's path leads to this very folder.
class WindowsTempFolder : public TempFolder {
 public:
  WindowsTempFolder(std::wstring path, HANDLE held, FileIdentity identity)
      : wide_(std::move(path)), path_(narrow(wide_)), held_(held), identity_(identity) {}

  const std::string& path() const override { return path_; }

  std::optional<Failure> writeFile(const std::string& name, std::string_view bytes) override {
    // A new file only: nothing that lies there already, a link least of all, is opened.
    const std::wstring path = childPath(wide_, wide(name));
    Handle file(CreateFileW(path.c_str(), GENERIC_WRITE | FILE_READ_ATTRIBUTES, 0, nullptr,
                            CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!file.valid()) return Failure{lastError()};
    const std::optional<FileIdentity> identity = plainIdentity(file.get(), false);
    if (!identity) return Failure{lastError()};
    written_.push_back({path, *identity});
    while (!bytes.empty()) {
      const DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(bytes.size(), 1 << 20));
      DWORD written = 0;
      if (!WriteFile(file.get(), bytes.data(), chunk, &written, nullptr)) {
        return Failure{lastError()};
      }
      bytes.remove_prefix(written);
    }
    // Closing completes the write; its failure means the file may not be whole.
    if (!CloseHandle(file.release())) return Failure{lastError()};
    return std::nullopt;
  }

  void remove() override {
    if (!held_.valid()) return;
    const bool ours = stillOurs();
    if (ours) {
      for (const auto& [path, identity] : written_) removeIfStill(path, identity, false);
    }
    // The hold shares no deletion, not even with this process: it goes first, and the identity
    // check of the removal stands in for it.
    held_.reset();
    if (ours) removeIfStill(wide_, identity_, true);
  }

 private:
  // Whether the folder held is still a plain folder and its path still leads to it itself.
  bool stillOurs() const {
    if (plainIdentity(held_.get(), true) != identity_) return false;
    const Handle atPath(openItself(wide_, FILE_READ_ATTRIBUTES,
                                   FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE));
    return atPath.valid() && plainIdentity(atPath.get(), true) == identity_;
  }

  std::wstring wide_;
  std::string path_;
  Handle held_;
  FileIdentity identity_;
  std::vector<std::pair<std::wstring, FileIdentity>> written_;
};

// Takes hold of the folder just made, which must be a plain folder; else it goes again, when it
// is empty.
Result<std::unique_ptr<TempFolder>> hold(const std::wstring& folder) {
  Handle held(openItself(folder, FILE_LIST_DIRECTORY | FILE_READ_ATTRIBUTES,
                         FILE_SHARE_READ | FILE_SHARE_WRITE));
  std::optional<FileIdentity> identity;
  if (held.valid()) identity = plainIdentity(held.get(), true);
  if (!identity) {
    const DWORD error = held.valid() ? ERROR_DIRECTORY : GetLastError();
    held.reset();
    RemoveDirectoryW(folder.c_str());
    return Failure{describe(error)};
  }
  return std::unique_ptr<TempFolder>(
      std::make_unique<WindowsTempFolder>(folder, held.release(), *identity));
}

// How much of a program's output is kept, from its start. A runtime's probe prints a few
// kilobytes (tens with a long PATH), its version among the first lines; a failing patcher's
// words go into an error box, which shows far less.
constexpr std::size_t OUTPUT_LIMIT = 1 << 20;

// Cuts a UTF-8 character that the output limit split, so that the kept text still reads as
// UTF-8 when the whole did.
void dropSplitCharacter(std::string& text) {
  std::size_t lead = text.size();
  while (lead > 0 && text.size() - lead < 3 &&
         (static_cast<unsigned char>(text[lead - 1]) & 0xC0) == 0x80) {
    --lead;
  }
  if (lead == 0) return;
  const unsigned char first = static_cast<unsigned char>(text[lead - 1]);
  const std::size_t length = first >= 0xF0 ? 4 : first >= 0xE0 ? 3 : first >= 0xC0 ? 2 : 1;
  if (text.size() - (lead - 1) < length) text.resize(lead - 1);
}

// Reads a child's output from the inbound end of a pipe with overlapped reads, so that one
// thread can wait for the process and collect its output at the same time.
class OutputReader {
 public:
  static constexpr DWORD QUIET_MILLIS = 200;
  // The longest that reading goes on once the process has ended.
  static constexpr ULONGLONG DRAIN_MILLIS = 2000;

  explicit OutputReader(HANDLE pipe)
      : pipe_(pipe), event_(CreateEventW(nullptr, TRUE, FALSE, nullptr)) {
    overlapped_.hEvent = event_.get();
  }
  ~OutputReader() { cancel(); }

  HANDLE event() const { return event_.get(); }
  bool pending() const { return pending_; }
  bool open() const { return open_; }
  const std::string& bytes() const { return bytes_; }

  // Starts a read unless one is pending; one that finishes at once is taken in. One read at a
  // time, so that a child that writes without pause cannot keep the caller from its deadline.
  void read() {
    if (!open_ || pending_) return;
    ResetEvent(event_.get());
    if (!ReadFile(pipe_, buffer_, sizeof buffer_, nullptr, &overlapped_) &&
        GetLastError() != ERROR_IO_PENDING) {
      open_ = false;  // ERROR_BROKEN_PIPE: every writer has closed its end
      return;
    }
    pending_ = true;
    collect(false);
  }

  // Takes in a finished read, if there is one.
  void collect(bool wait) {
    if (!pending_) return;
    DWORD got = 0;
    if (GetOverlappedResult(pipe_, &overlapped_, &got, wait ? TRUE : FALSE)) {
      keep(got);
      pending_ = false;
    } else if (GetLastError() != ERROR_IO_INCOMPLETE) {
      open_ = false;
      pending_ = false;
    }
  }

  // After the process has ended: read on until the pipe closes, which it does as soon as the
  // last handle to its write end is gone. A process that the child started may still hold one:
  // a short quiet spell ends the reading, as everything the child wrote has arrived by then, and
  // so does a time limit, so that such a process writing on cannot hold the launcher.
  void finish() {
    const ULONGLONG end = GetTickCount64() + DRAIN_MILLIS;
    for (ULONGLONG now = GetTickCount64(); now < end; now = GetTickCount64()) {
      read();
      if (!open_) break;
      if (pending_ &&
          WaitForSingleObject(event_.get(), static_cast<DWORD>(std::min<ULONGLONG>(
                                                QUIET_MILLIS, end - now))) != WAIT_OBJECT_0) {
        break;
      }
      collect(false);
    }
    cancel();
  }

 private:
  // Past the limit the output is still read, so that the child never waits on a full pipe,
  // and dropped.
  void keep(DWORD got) {
    if (full_) return;
    if (got <= OUTPUT_LIMIT - bytes_.size()) {
      bytes_.append(buffer_, got);
      return;
    }
    bytes_.append(buffer_, OUTPUT_LIMIT - bytes_.size());
    dropSplitCharacter(bytes_);
    full_ = true;
  }

  void cancel() {
    if (!pending_) return;
    CancelIoEx(pipe_, &overlapped_);
    collect(true);
    pending_ = false;
  }

  HANDLE pipe_;
  Handle event_;
  OVERLAPPED overlapped_{};
  std::string bytes_;
  bool pending_ = false;
  bool open_ = true;
  bool full_ = false;
  char buffer_[65536];
};

// The child's standard handles: one pipe for output and error together, which keeps their
// order, read here with overlapped reads; and the null device as input.
struct StandardHandles {
  Handle reading;
  Handle writing;
  Handle input;
};

// Opens the pipe and the null device, with only the ends the child gets inheritable; false,
// with the reason in the last error, when one cannot be opened.
bool openPipe(StandardHandles& handles, ULONGLONG started) {
  static unsigned counter = 0;
  const std::wstring pipeName = L"\\\\.\\pipe\\quorlin-fernshade-patch-" +
                                std::to_wstring(GetCurrentProcessId()) + L"-" +
                                std::to_wstring(++counter) + L"-" + std::to_wstring(started);
  handles.reading.reset(CreateNamedPipeW(
      pipeName.c_str(), PIPE_ACCESS_INBOUND | FILE_FLAG_OVERLAPPED | FILE_FLAG_FIRST_PIPE_INSTANCE,
      PIPE_TYPE_BYTE | PIPE_WAIT | PIPE_REJECT_REMOTE_CLIENTS, 1, 0, 65536, 0, nullptr));
  if (!handles.reading.valid()) return false;
  SECURITY_ATTRIBUTES inherited{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
  handles.writing.reset(CreateFileW(pipeName.c_str(), GENERIC_WRITE, 0, &inherited, OPEN_EXISTING,
                                    FILE_ATTRIBUTE_NORMAL, nullptr));
  handles.input.reset(CreateFileW(L"NUL", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                  &inherited, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
  return handles.writing.valid() && handles.input.valid();
}

// Starts the program with a hidden window and no console, and gives up this process's copies of
// the child's handles: only the child may hold the write end, so that the pipe closes when the
// child is gone. The handle of the process, or why it did not start.
Result<HANDLE> startProcess(const std::string& program, const std::vector<std::string>& arguments,
                            const std::string& workingFolder, StandardHandles& handles) {
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESHOWWINDOW | STARTF_USESTDHANDLES;
  startup.wShowWindow = SW_HIDE;
  startup.hStdInput = handles.input.get();
  startup.hStdOutput = handles.writing.get();
  startup.hStdError = handles.writing.get();
  PROCESS_INFORMATION process{};
  const std::wstring application = wide(program);
  std::wstring line = wide(commandLine(program, arguments));
  const std::wstring folder = wide(workingFolder);
  const BOOL created =
      CreateProcessW(application.c_str(), line.data(), nullptr, nullptr, TRUE, CREATE_NO_WINDOW,
                     nullptr, folder.empty() ? nullptr : folder.c_str(), &startup, &process);
  const DWORD createError = GetLastError();
  handles.writing.reset();
  handles.input.reset();
  if (!created) return Failure{describe(createError)};
  CloseHandle(process.hThread);
  return process.hProcess;
}

// Waits for the child while collecting its output, until the child ends (WAIT_OBJECT_0), the
// time limit is reached (WAIT_TIMEOUT) or the wait fails.
DWORD waitAndCollect(HANDLE child, OutputReader& reader, ULONGLONG started,
                     std::optional<std::chrono::milliseconds> timeLimit) {
  const ULONGLONG deadline = timeLimit ? started + static_cast<ULONGLONG>(timeLimit->count())
                                       : std::numeric_limits<ULONGLONG>::max();
  for (;;) {
    // The deadline first, so that a child that writes without pause is stopped on time too.
    const ULONGLONG now = GetTickCount64();
    if (now >= deadline) return WAIT_TIMEOUT;
    reader.read();
    // A read that finished at once may have more behind it: look again without waiting.
    DWORD wait = 0;
    if (reader.pending() || !reader.open()) {
      wait = timeLimit ? static_cast<DWORD>(std::min<ULONGLONG>(deadline - now, INFINITE - 1))
                       : INFINITE;
    }
    const HANDLE waited[] = {child, reader.event()};
    const DWORD signalled = WaitForMultipleObjects(reader.pending() ? 2 : 1, waited, FALSE, wait);
    if (signalled == WAIT_OBJECT_0 + 1) {
      reader.collect(false);
    } else if (signalled != WAIT_TIMEOUT) {
      return signalled;
    }
  }
}

// The exit status of a child that has ended.
void readExitStatus(HANDLE child, ProcessResult& result) {
  DWORD status = 0;
  if (GetExitCodeProcess(child, &status)) {
    result.ending = ProcessResult::Ending::exited;
    result.exitStatus = status;
  } else {
    result.ending = ProcessResult::Ending::waitFailed;
    result.error = lastError();
  }
}

// Why the wait ended before the child did: the time limit, or a failed wait.
void readWaitFailure(DWORD signalled, ProcessResult& result) {
  result.ending = signalled == WAIT_TIMEOUT ? ProcessResult::Ending::timedOut
                                            : ProcessResult::Ending::waitFailed;
  result.error = signalled == WAIT_TIMEOUT ? describe(ERROR_TIMEOUT) : lastError();
}

// Ends the child and gives it a few seconds to be gone.
void stop(HANDLE child) {
  TerminateProcess(child, 1);
  WaitForSingleObject(child, 5000);
}

}  // namespace

Result<std::string> WindowsPlatform::executablePath() {
  std::wstring path(MAX_PATH, L'\0');
  for (;;) {
    const DWORD length = GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size()));
    if (length == 0) return Failure{lastError()};
    if (length < path.size()) {
      path.resize(length);
      return narrow(path);
    }
    if (path.size() >= 32768) return Failure{describe(ERROR_INSUFFICIENT_BUFFER)};
    path.resize(path.size() * 2);
  }
}

std::optional<std::string> WindowsPlatform::finalPath(const std::string& path) {
  const Handle file(openForStatus(wide(path)));
  if (!file.valid()) return std::nullopt;
  std::wstring resolved(MAX_PATH, L'\0');
  for (;;) {
    const DWORD length =
        GetFinalPathNameByHandleW(file.get(), resolved.data(), static_cast<DWORD>(resolved.size()),
                                  FILE_NAME_NORMALIZED | VOLUME_NAME_DOS);
    if (length == 0) return std::nullopt;
    if (length < resolved.size()) {
      resolved.resize(length);
      break;
    }
    resolved.resize(length + 1);
  }
  // The result carries the \\?\ prefix; the plain form is what players see and Java expects.
  if (resolved.starts_with(L"\\\\?\\UNC\\")) {
    resolved = L"\\\\" + resolved.substr(8);
  } else if (resolved.starts_with(L"\\\\?\\")) {
    resolved = resolved.substr(4);
  }
  return narrow(resolved);
}

FileKind WindowsPlatform::fileKind(const std::string& path) {
  const std::wstring name = wide(path);
  const Handle file(openForStatus(name));
  if (!file.valid()) {
    // A file that someone holds open without sharing still exists; its attributes say what.
    if (GetLastError() != ERROR_SHARING_VIOLATION) return FileKind::missing;
    const DWORD attributes = GetFileAttributesW(name.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES) return FileKind::missing;
    return attributes & FILE_ATTRIBUTE_DIRECTORY ? FileKind::folder : FileKind::regular;
  }
  if (GetFileType(file.get()) != FILE_TYPE_DISK) return FileKind::other;
  BY_HANDLE_FILE_INFORMATION information;
  if (!GetFileInformationByHandle(file.get(), &information)) return FileKind::other;
  return information.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY ? FileKind::folder
                                                                 : FileKind::regular;
}

std::string WindowsPlatform::environment(const std::string& name) {
  const std::wstring key = wide(name);
  std::wstring value(256, L'\0');
  for (;;) {
    const DWORD length =
        GetEnvironmentVariableW(key.c_str(), value.data(), static_cast<DWORD>(value.size()));
    if (length == 0) return "";
    if (length < value.size()) {
      value.resize(length);
      return narrow(value);
    }
    value.resize(length);
  }
}

bool WindowsPlatform::ansiSafe(const std::string& text) {
  const std::wstring original = wide(text);
  if (original.empty()) return true;
  // With UTF-8 as the ANSI code page every text passes; that code page takes no best-fit flag.
  const bool utf8 = GetACP() == CP_UTF8;
  const DWORD flags = utf8 ? 0 : WC_NO_BEST_FIT_CHARS;
  BOOL defaulted = FALSE;
  const int size = static_cast<int>(original.size());
  const int length = WideCharToMultiByte(CP_ACP, flags, original.data(), size, nullptr, 0, nullptr,
                                         utf8 ? nullptr : &defaulted);
  if (length == 0 || defaulted) return false;
  std::string bytes(length, '\0');
  WideCharToMultiByte(CP_ACP, flags, original.data(), size, bytes.data(), length, nullptr, nullptr);
  return wide(bytes, CP_ACP) == original;
}

std::optional<std::string> WindowsPlatform::shortPath(const std::string& path) {
  const std::wstring name = wide(path);
  std::wstring alias(MAX_PATH, L'\0');
  for (;;) {
    const DWORD length =
        GetShortPathNameW(name.c_str(), alias.data(), static_cast<DWORD>(alias.size()));
    if (length == 0) return std::nullopt;
    if (length < alias.size()) {
      alias.resize(length);
      return narrow(alias);
    }
    alias.resize(length);
  }
}

std::optional<std::vector<std::string>> WindowsPlatform::listFolder(const std::string& folder) {
  WIN32_FIND_DATAW entry;
  HANDLE find = FindFirstFileExW(childPath(wide(folder), L"*").c_str(), FindExInfoBasic, &entry,
                                 FindExSearchNameMatch, nullptr, 0);
  if (find == INVALID_HANDLE_VALUE) return std::nullopt;
  std::vector<std::string> names;
  do {
    const std::wstring name = entry.cFileName;
    if (name != L"." && name != L"..") names.push_back(narrow(name));
  } while (FindNextFileW(find, &entry));
  const bool complete = GetLastError() == ERROR_NO_MORE_FILES;
  FindClose(find);
  if (!complete) return std::nullopt;
  return names;
}

Result<std::unique_ptr<TempFolder>> WindowsPlatform::makeTempFolder(const std::string& prefix) {
  std::wstring root(MAX_PATH + 1, L'\0');
  const DWORD length = GetTempPathW(static_cast<DWORD>(root.size()), root.data());
  if (length == 0 || length > root.size()) return Failure{lastError()};
  root.resize(length);
  const Result<OwnAccess> access = OwnAccess::make();
  if (!access.ok()) return Failure{access.failure()};
  SECURITY_ATTRIBUTES attributes{sizeof(SECURITY_ATTRIBUTES), access.value().descriptor(), FALSE};
  std::random_device random;
  std::uniform_int_distribution<unsigned long> digits;
  for (int attempt = 0; attempt < 100; ++attempt) {
    const std::wstring folder = childPath(root, wide(prefix + std::to_string(digits(random))));
    if (CreateDirectoryW(folder.c_str(), &attributes)) return hold(folder);
    if (GetLastError() != ERROR_ALREADY_EXISTS) return Failure{lastError()};
  }
  return Failure{describe(ERROR_ALREADY_EXISTS)};
}

Result<std::string_view> WindowsPlatform::patcherArchive() {
  HRSRC found = FindResourceW(nullptr, MAKEINTRESOURCEW(ARCHIVE_RESOURCE), RT_RCDATA);
  if (found == nullptr) return Failure{lastError()};
  HGLOBAL loaded = LoadResource(nullptr, found);
  const void* bytes = loaded == nullptr ? nullptr : LockResource(loaded);
  if (bytes == nullptr) return Failure{lastError()};
  return std::string_view(static_cast<const char*>(bytes), SizeofResource(nullptr, found));
}

ProcessResult WindowsPlatform::run(const std::string& program,
                                   const std::vector<std::string>& arguments,
                                   const std::string& workingFolder,
                                   std::optional<std::chrono::milliseconds> timeLimit) {
  const ULONGLONG started = GetTickCount64();
  ProcessResult result;

  StandardHandles handles;
  if (!openPipe(handles, started)) {
    result.error = lastError();
    return result;
  }

  const Result<HANDLE> process = startProcess(program, arguments, workingFolder, handles);
  if (!process.ok()) {
    result.error = process.failure();
    return result;
  }
  const Handle child(process.value());

  OutputReader reader(handles.reading.get());
  const DWORD signalled = waitAndCollect(child.get(), reader, started, timeLimit);
  if (signalled == WAIT_OBJECT_0) {
    reader.finish();
    readExitStatus(child.get(), result);
  } else {
    readWaitFailure(signalled, result);
    // A probe must be gone before the next one starts.
    if (timeLimit) stop(child.get());
    reader.finish();
  }

  result.output = decodeOutput(reader.bytes());
  return result;
}

void WindowsPlatform::errorBox(const std::optional<std::string>& text, const std::string& caption) {
  using MessageBoxFunction = int(WINAPI*)(HWND, LPCWSTR, LPCWSTR, UINT);
  HMODULE user32 = LoadLibraryExW(L"user32.dll", nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32);
  if (user32 == nullptr) return;
  const auto show = reinterpret_cast<MessageBoxFunction>(
      reinterpret_cast<void*>(GetProcAddress(user32, "MessageBoxW")));
  if (show == nullptr) return;
  const std::wstring body = text ? wide(*text) : std::wstring();
  const std::wstring title = wide(caption);
  show(nullptr, text ? body.c_str() : nullptr, title.c_str(), MB_OK | MB_ICONERROR);
}

}  // namespace quorlin
