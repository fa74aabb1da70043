// What the Win32 side of the launcher's platform shares among its files: handles that close
// themselves, the system's sentence for an error and text from calls that fill a buffer. Paths
// are joined with paths.hpp's childPath.
#pragma once

#include <windows.h>

#include <algorithm>
#include <optional>
#include <string>
#include <utility>

#include "paths.hpp"
#include "text.hpp"
#include "wide_text.hpp"

namespace quorlin {

// The system's own sentence for an error code.
inline std::string describe(DWORD code) {
  wchar_t* buffer = nullptr;
  const DWORD length = FormatMessageW(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
      nullptr, code, 0, reinterpret_cast<wchar_t*>(&buffer), 0, nullptr);
  std::string text = length > 0 ? std::string(strip(narrow({buffer, length}))) : "";
  LocalFree(buffer);
  if (text.empty()) text = "system error " + std::to_string(code);
  return text;
}

inline std::string lastError() { return describe(GetLastError()); }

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

// The longest text the calls below give, in characters with its terminating NUL: a path or an
// environment variable has at most 32,767 characters.
inline constexpr std::size_t LONGEST_TEXT = 32768;

// The text a Win32 call writes into a buffer of UTF-16, starting with `initial` characters of
// room. `fill(buffer, size)` returns what the call does: the length written without its NUL when
// the text fits, 0 on failure, and otherwise the size it needs with the NUL (as
// GetEnvironmentVariableW and GetShortPathNameW do) or, as GetModuleFileNameW does, no more than
// the size it had. The buffer grows to the size asked for, or doubles when none is given, and
// past LONGEST_TEXT the call fails with ERROR_INSUFFICIENT_BUFFER. Nothing on failure, with the
// reason in the last error.
template <typename Fill>
std::optional<std::wstring> grownText(std::size_t initial, Fill fill) {
  std::wstring text(initial, L'\0');
  for (;;) {
    const DWORD length = fill(text.data(), static_cast<DWORD>(text.size()));
    if (length == 0) return std::nullopt;
    if (length < text.size()) {
      text.resize(length);
      return text;
    }
    if (text.size() >= LONGEST_TEXT) {
      SetLastError(ERROR_INSUFFICIENT_BUFFER);
      return std::nullopt;
    }
    text.resize(length > text.size() ? length : text.size() * 2);
  }
}

}  // namespace quorlin
