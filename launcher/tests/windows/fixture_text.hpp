// Text, environment and file helpers shared by the Wine tests' small Windows programs, and the
// record of how such a program was called.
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

// The folder this program works in.
inline std::wstring workingFolder() {
  wchar_t current[32768];
  return std::wstring(current, GetCurrentDirectoryW(32768, current));
}

// Records how this program was called into the folder `record`: arguments.txt, the arguments
// after its own name one a line, and folder.txt, its working folder.
inline void recordCall(const std::wstring& record, int count, const wchar_t* const* arguments) {
  std::string lines;
  for (int i = 1; i < count; ++i) lines += narrow(arguments[i]) + "\n";
  append(record + L"\\arguments.txt", lines);
  append(record + L"\\folder.txt", narrow(workingFolder()) + "\n");
}

}  // namespace fixture
