// Text, environment and file helpers shared by the Wine tests' small Windows programs.
#pragma once

#include <windows.h>

#include <string>

#include "../../wide_text.hpp"

namespace fixture {

using quorlin::narrow;
using quorlin::wide;

// The variable's value, or empty when it is unset (or longer than Windows allows).
inline std::wstring variable(const wchar_t* name) {
  wchar_t value[32768];
  const DWORD length = GetEnvironmentVariableW(name, value, 32768);
  return length > 0 && length < 32768 ? std::wstring(value, length) : std::wstring();
}

// Appends the bytes to the file, creating it; a failure is silent (the test sees the file).
inline void append(const std::wstring& path, const std::string& bytes) {
  HANDLE file = CreateFileW(path.c_str(), FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE,
                            nullptr, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return;
  DWORD written;
  WriteFile(file, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr);
  CloseHandle(file);
}

}  // namespace fixture
