// UTF-8 and UTF-16 text through Win32, for the launcher's Windows side and the Wine tests'
// own small Windows programs.
#pragma once

#include <windows.h>

#include <string>
#include <string_view>

namespace quorlin {

inline std::wstring wide(std::string_view text) {
  if (text.empty()) return {};
  const int length =
      MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
  std::wstring converted(length, L'\0');
  MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), converted.data(),
                      length);
  return converted;
}

inline std::string narrow(std::wstring_view text, UINT codePage = CP_UTF8) {
  if (text.empty()) return {};
  const int length = WideCharToMultiByte(codePage, 0, text.data(), static_cast<int>(text.size()),
                                         nullptr, 0, nullptr, nullptr);
  std::string converted(length, '\0');
  WideCharToMultiByte(codePage, 0, text.data(), static_cast<int>(text.size()), converted.data(),
                      length, nullptr, nullptr);
  return converted;
}

}  // namespace quorlin
