#include "process_windows.hpp"

#include <windows.h>

#include <algorithm>
#include <limits>
#include <utility>

#include "command_line.hpp"
#include "win32.hpp"

namespace quorlin {

namespace {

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

// The size of the pipe's buffer and of one read from it.
constexpr DWORD PIPE_BUFFER = 65536;

// A limit as the milliseconds that Win32's waits and tick counts take.
constexpr DWORD millis(std::chrono::milliseconds limit) {
  return static_cast<DWORD>(limit.count());
}

// Reads a child's output from the inbound end of a pipe with overlapped reads, so that one
// thread can wait for the process and collect its output at the same time.
class OutputReader {
 public:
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
    const ULONGLONG end = GetTickCount64() + millis(DRAIN_LIMIT);
    for (ULONGLONG now = GetTickCount64(); now < end; now = GetTickCount64()) {
      read();
      if (!open_) break;
      const DWORD quiet = static_cast<DWORD>(std::min<ULONGLONG>(millis(QUIET_SPELL), end - now));
      if (pending_ && WaitForSingleObject(event_.get(), quiet) != WAIT_OBJECT_0) {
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
  char buffer_[PIPE_BUFFER];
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
      PIPE_TYPE_BYTE | PIPE_WAIT | PIPE_REJECT_REMOTE_CLIENTS, 1, 0, PIPE_BUFFER, 0, nullptr));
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

// Ends the child and gives it STOP_WAIT to be gone.
void stop(HANDLE child) {
  TerminateProcess(child, 1);
  WaitForSingleObject(child, millis(STOP_WAIT));
}

}  // namespace

ProcessResult runProcess(const std::string& program, const std::vector<std::string>& arguments,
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

}  // namespace quorlin
