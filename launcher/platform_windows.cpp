#include "platform_windows.hpp"

#include <windows.h>

#include <vector>

#include "process_windows.hpp"
#include "temp_folder_windows.hpp"
#include "win32.hpp"

namespace quorlin {

namespace {

// Opens a path for status queries only, following links.
HANDLE openForStatus(const std::wstring& path) {
  return CreateFileW(path.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                     nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
}

}  // namespace

Result<std::string> WindowsPlatform::executablePath() {
  const std::optional<std::wstring> path = grownText(MAX_PATH, [](wchar_t* buffer, DWORD size) {
    return GetModuleFileNameW(nullptr, buffer, size);
  });
  if (!path) return Failure{lastError()};
  return narrow(*path);
}

std::optional<std::string> WindowsPlatform::finalPath(const std::string& path) {
  const Handle file(openForStatus(wide(path)));
  if (!file.valid()) return std::nullopt;
  std::optional<std::wstring> found = grownText(MAX_PATH, [&](wchar_t* buffer, DWORD size) {
    return GetFinalPathNameByHandleW(file.get(), buffer, size,
                                     FILE_NAME_NORMALIZED | VOLUME_NAME_DOS);
  });
  if (!found) return std::nullopt;
  std::wstring& resolved = *found;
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
  // An unset variable and an empty one both give 0.
  const std::optional<std::wstring> value = grownText(256, [&](wchar_t* buffer, DWORD size) {
    return GetEnvironmentVariableW(key.c_str(), buffer, size);
  });
  return value ? narrow(*value) : "";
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
  const std::optional<std::wstring> alias = grownText(MAX_PATH, [&](wchar_t* buffer, DWORD size) {
    return GetShortPathNameW(name.c_str(), buffer, size);
  });
  if (!alias) return std::nullopt;
  return narrow(*alias);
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
  return makeWindowsTempFolder(prefix);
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
  return runProcess(program, arguments, workingFolder, timeLimit);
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
