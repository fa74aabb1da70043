// Text between the UTF-16 of Win32 and the bytes of a code page, for the launcher's Windows side
// and the Wine tests' own small Windows programs. Both directions take UTF-8 unless the caller
// names another code page, such as the ANSI one (CP_ACP) in which narrow programs read and write.
#pragma once

#include <windows.h>

#include <string>
#include <string_view>

namespace quorlin {

// The bytes in the code page (UTF-8 unless named) as UTF-16.
inline std::wstring wide(std::string_view text, UINT codePage = CP_UTF8) {
  if (text.empty()) return {};
  const int length =
      MultiByteToWideChar(codePage, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
  std::wstring converted(length, L'\0');
  MultiByteToWideChar(codePage, 0, text.data(), static_cast<int>(text.size()), converted.data(),
                      length);
  return converted;
}

// UTF-16 as bytes in the code page (UTF-8 unless named).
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
