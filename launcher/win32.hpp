// What the Win32 side of the launcher's platform shares among its files: handles that close
// themselves and the system's sentence for an error. Paths are joined with paths.hpp's childPath.
#pragma once

#include <windows.h>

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

}  // namespace quorlin
