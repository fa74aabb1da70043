// Starts a program for the Wine tests with the environment a test asks for (Wine would
// otherwise take TEMP, PATH, ProgramFiles and the like from its registry), waits for it and
// ends with its exit status.
//   starter [--peak <file>] <environment file> <program> [<arguments>]
//                                          the file holds NAME=VALUE lines (UTF-8) that
//                                          replace or, with an empty value, remove variables;
//                                          the arguments follow the program's name as they
//                                          are (cmd.exe splits its command line by rules of
//                                          its own), and the program then shares this one's
//                                          standard input and output; with --peak, writes to
//                                          that file the most memory the program held while
//                                          it ran, in bytes
//   starter --alive <process id>           status 0 when that process still runs, else 1
//   starter --kill <process id>            ends that process
//   starter --move <from> <to>             status 0 when MoveFileExW moves the file or folder,
//                                          else 1
//   starter --describe <program> <folder>  writes the program's resources into the folder:
//                                          version.txt (description and version), icon.bin
//                                          (the first icon image), manifest.xml, archive.bin
#include <windows.h>
// These need windows.h first.
#include <psapi.h>

#include <algorithm>
#include <cwctype>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>

#include "../../platform_windows.hpp"
#include "fixture_text.hpp"

namespace {

using fixture::narrow;
using fixture::wide;

std::wstring upper(std::wstring text) {
  for (wchar_t& c : text) c = static_cast<wchar_t>(std::towupper(c));
  return text;
}

void save(const std::wstring& path, const void* bytes, DWORD size) {
  std::ofstream(std::filesystem::path(path), std::ios::binary)
      .write(static_cast<const char*>(bytes), size);
}

bool saveResource(HMODULE module, LPCWSTR type, LPCWSTR name, const std::wstring& path) {
  HRSRC found = FindResourceW(module, name, type);
  if (found == nullptr) return false;
  save(path, LockResource(LoadResource(module, found)), SizeofResource(module, found));
  return true;
}

int describe(const std::wstring& program, const std::wstring& folder) {
  DWORD ignored = 0;
  const DWORD size = GetFileVersionInfoSizeW(program.c_str(), &ignored);
  std::string info(size, '\0');
  if (size == 0 || !GetFileVersionInfoW(program.c_str(), 0, size, info.data())) return 1;
  std::wstring text;
  for (const wchar_t* key : {L"FileDescription", L"FileVersion", L"ProductName"}) {
    wchar_t* value = nullptr;
    UINT length = 0;
    const std::wstring query = std::wstring(L"\\StringFileInfo\\040904b0\\") + key;
    if (VerQueryValueW(info.data(), query.c_str(), reinterpret_cast<void**>(&value), &length)) {
      text += std::wstring(key) + L"=" + std::wstring(value, length > 0 ? length - 1 : 0) + L"\n";
    }
  }
  const std::string utf8 = narrow(text);
  save(folder + L"\\version.txt", utf8.data(), static_cast<DWORD>(utf8.size()));

  HMODULE module = LoadLibraryExW(program.c_str(), nullptr,
                                  LOAD_LIBRARY_AS_DATAFILE | LOAD_LIBRARY_AS_IMAGE_RESOURCE);
  if (module == nullptr) return 1;
  const bool all =
      saveResource(module, RT_ICON, MAKEINTRESOURCEW(1), folder + L"\\icon.bin") &&
      saveResource(module, RT_MANIFEST, MAKEINTRESOURCEW(1), folder + L"\\manifest.xml") &&
      saveResource(module, RT_RCDATA, MAKEINTRESOURCEW(quorlin::ARCHIVE_RESOURCE),
                   folder + L"\\archive.bin");
  FreeLibrary(module);
  return all ? 0 : 1;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  if (argc == 3 && std::wstring(argv[1]) == L"--alive") {
    HANDLE process = OpenProcess(SYNCHRONIZE, FALSE, std::stoul(argv[2]));
    if (process == nullptr) return 1;
    const bool running = WaitForSingleObject(process, 0) == WAIT_TIMEOUT;
    CloseHandle(process);
    return running ? 0 : 1;
  }
  if (argc == 3 && std::wstring(argv[1]) == L"--kill") {
    HANDLE process = OpenProcess(PROCESS_TERMINATE | SYNCHRONIZE, FALSE, std::stoul(argv[2]));
    if (process == nullptr) return 1;
    TerminateProcess(process, 1);
    WaitForSingleObject(process, 5000);
    CloseHandle(process);
    return 0;
  }
  if (argc == 4 && std::wstring(argv[1]) == L"--move")
    return MoveFileExW(argv[2], argv[3], 0) ? 0 : 1;
  if (argc == 4 && std::wstring(argv[1]) == L"--describe") return describe(argv[2], argv[3]);
  const wchar_t* peakFile = nullptr;
  if (argc >= 3 && std::wstring(argv[1]) == L"--peak") {
    peakFile = argv[2];
    argc -= 2;
    argv += 2;
  }
  if (argc != 3 && argc != 4) return 98;

  // Variable names are case-insensitive on Windows; keep the first spelling seen.
  std::map<std::wstring, std::wstring> variables;
  wchar_t* block = GetEnvironmentStringsW();
  for (const wchar_t* entry = block; *entry != L'\0'; entry += wcslen(entry) + 1) {
    const std::wstring text = entry;
    const std::size_t equals = text.find(L'=', 1);  // "=C:" style entries start with "="
    if (equals != std::wstring::npos) variables[upper(text.substr(0, equals))] = text;
  }
  FreeEnvironmentStringsW(block);
  std::ifstream file(std::filesystem::path(argv[1]), std::ios::binary);
  std::string line;
  while (std::getline(file, line)) {
    const std::wstring text = wide(line);
    const std::size_t equals = text.find(L'=');
    if (equals == std::wstring::npos) continue;
    const std::wstring key = upper(text.substr(0, equals));
    if (equals + 1 == text.size()) {
      variables.erase(key);
    } else {
      variables[key] = text;
    }
  }
  std::wstring environment;
  for (const auto& [key, entry] : variables) environment += entry + L'\0';
  environment += L'\0';

  const std::wstring program = argv[2];
  std::wstring commandLine = L"\"" + program + L"\"";
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  const bool arguments = argc == 4;
  if (arguments) {
    commandLine += L" " + std::wstring(argv[3]);
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
    startup.hStdOutput = GetStdHandle(STD_OUTPUT_HANDLE);
    startup.hStdError = GetStdHandle(STD_ERROR_HANDLE);
  }
  PROCESS_INFORMATION process{};
  if (!CreateProcessW(program.c_str(), commandLine.data(), nullptr, nullptr, arguments,
                      CREATE_UNICODE_ENVIRONMENT, environment.data(), nullptr, &startup,
                      &process)) {
    return 99;
  }
  if (peakFile != nullptr) {
    // The peak is the system's own high-water mark, so a sample now and then misses nothing
    // but the last moments.
    SIZE_T peak = 0;
    do {
      PROCESS_MEMORY_COUNTERS counters{};
      if (GetProcessMemoryInfo(process.hProcess, &counters, sizeof counters)) {
        peak = std::max({peak, counters.PeakWorkingSetSize, counters.PeakPagefileUsage});
      }
    } while (WaitForSingleObject(process.hProcess, 50) == WAIT_TIMEOUT);
    const std::string text = std::to_string(peak) + "\n";
    save(peakFile, text.data(), static_cast<DWORD>(text.size()));
  }
  WaitForSingleObject(process.hProcess, INFINITE);
  DWORD status = 97;
  GetExitCodeProcess(process.hProcess, &status);
  CloseHandle(process.hThread);
  CloseHandle(process.hProcess);
  return static_cast<int>(status);
}
