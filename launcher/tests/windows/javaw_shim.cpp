// A java.exe or javaw.exe for the Wine road tests: no Windows Java can be installed here, so this
// stands in for one by handing its arguments, turned into host paths, to the host's own Java.
// Like the Windows Java launcher it reads its command line in the ANSI code page (JDK-8124977),
// so a character outside that code page reaches Java as the real one would see it ("Łukasz 日本"
// becomes "Lukasz ??" under code page 1252), and nothing here repairs it.
// It records how it was called into the folder named by QUORLIN_FAKE_RECORD (arguments.txt, one
// argument a line, and folder.txt, its working folder), then runs the Unix script named by
// QUORLIN_HOST_RUN with a status file and the translated arguments. Wine starts Unix programs
// without a process handle to wait on, so the script writes the Java's exit status to that file
// and this program waits for it and ends with that status.
#include <windows.h>

#include <string>
#include <vector>

#include "../../command_line.hpp"
#include "fixture_text.hpp"

namespace {

using fixture::append;
using fixture::narrow;
using fixture::variable;
using fixture::wide;

// Quoted so that Wine splits the command line back into exactly this argument.
std::wstring quoted(const std::wstring& argument) {
  return wide(quorlin::quoteArgument(narrow(argument)));
}

using UnixName = char*(CDECL*)(const wchar_t*);

bool isWindowsPath(const std::wstring& text) {
  return text.size() >= 3 && text[1] == L':' && text[2] == L'\\';
}

// A Windows path as the host names it, through Wine's own mapping of drives.
std::wstring unix(UnixName unixName, const std::wstring& path) {
  char* name = unixName(path.c_str());
  if (name == nullptr) return path;
  std::wstring converted = wide(name);
  HeapFree(GetProcessHeap(), 0, name);
  return converted;
}

// "-Dname=C:\x" keeps its name and translates its value; "C:\x" is translated whole.
std::wstring translated(UnixName unixName, const std::wstring& argument) {
  const std::size_t equals = argument.find(L'=');
  if (argument.starts_with(L"-D") && equals != std::wstring::npos &&
      isWindowsPath(argument.substr(equals + 1))) {
    return argument.substr(0, equals + 1) + unix(unixName, argument.substr(equals + 1));
  }
  return isWindowsPath(argument) ? unix(unixName, argument) : argument;
}

// The command line as the Java launcher takes it: the ANSI form, each character that code page
// lacks already replaced, read back as Java reads its arguments.
std::wstring ansiCommandLine() { return wide(GetCommandLineA(), CP_ACP); }

}  // namespace

int wmain() {
  int count = 0;
  wchar_t** arguments = CommandLineToArgvW(ansiCommandLine().c_str(), &count);
  const std::wstring record = variable(L"QUORLIN_FAKE_RECORD");
  fixture::recordCall(record, count, arguments);

  const auto unixName = reinterpret_cast<UnixName>(reinterpret_cast<void*>(
      GetProcAddress(GetModuleHandleW(L"kernel32.dll"), "wine_get_unix_file_name")));
  if (unixName == nullptr) return 90;
  const std::wstring status = record + L"\\status.txt";
  const std::wstring run = variable(L"QUORLIN_HOST_RUN");
  std::wstring line = quoted(run) + L" " + quoted(unix(unixName, status));
  for (int i = 1; i < count; ++i) line += L" " + quoted(translated(unixName, arguments[i]));
  LocalFree(arguments);

  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION process{};
  if (!CreateProcessW(nullptr, line.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr, &startup,
                      &process)) {
    return 91;
  }
  if (process.hThread != nullptr) CloseHandle(process.hThread);
  if (process.hProcess != nullptr) CloseHandle(process.hProcess);
  for (;;) {
    HANDLE file = CreateFileW(status.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE,
                              nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file != INVALID_HANDLE_VALUE) {
      char text[32] = {};
      DWORD read = 0;
      ReadFile(file, text, sizeof text - 1, &read, nullptr);
      CloseHandle(file);
      // The script writes the number and a line feed: wait for the whole line.
      if (read > 0 && text[read - 1] == '\n') return std::atoi(text);
    }
    Sleep(50);
  }
}
