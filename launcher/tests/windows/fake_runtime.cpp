// A stand-in Java runtime for the Wine tests, built twice: as java.exe and as javaw.exe.
// It appends "<its name> <its path>" to the file named by QUORLIN_FAKE_LOG, and as javaw.exe
// records how it was called into the folder named by QUORLIN_FAKE_RECORD: arguments.txt (one
// argument a line), folder.txt (its working folder) and received.jar (a copy of its last
// argument), and access.txt: the access list of the archive's folder in SDDL, then its own
// user's SID. Then it follows the script "<its name>.txt" beside itself, one command a line:
//   out TEXT / err TEXT   write TEXT to standard output / error (\n \r \t \\ \xHH escapes)
//   fill N                write N bytes "x" to standard output
//   flood                 write its process id to "<its name>.pid" beside itself, then write "x"
//                         to standard output without pause until a write fails
//   await NAME            wait until a file NAME appears beside itself
//   hang                  write its process id to "<its name>.pid" beside itself and wait forever
//   spawn NAME            start NAME.exe beside itself with its own standard handles, so that
//                         it holds them too, and write its process id to "NAME.spawned"
//   exit N                end with status N (the default is 0)
#include <windows.h>
// These need windows.h first.
#include <aclapi.h>
#include <sddl.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>

#include "fixture_text.hpp"

namespace {

using fixture::append;
using fixture::narrow;
using fixture::variable;

bool write(DWORD stream, const std::string& bytes) {
  DWORD written;
  for (std::size_t at = 0; at < bytes.size(); at += written) {
    if (!WriteFile(GetStdHandle(stream), bytes.data() + at, static_cast<DWORD>(bytes.size() - at),
                   &written, nullptr)) {
      return false;
    }
  }
  return true;
}

// The access list of a folder in SDDL and the SID of the user this process runs as, one a line.
std::string access(const std::wstring& folder) {
  std::string text;
  PACL list = nullptr;
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  wchar_t* sddl = nullptr;
  if (GetNamedSecurityInfoW(folder.c_str(), SE_FILE_OBJECT, DACL_SECURITY_INFORMATION, nullptr,
                            nullptr, &list, nullptr, &descriptor) == ERROR_SUCCESS &&
      ConvertSecurityDescriptorToStringSecurityDescriptorW(
          descriptor, SDDL_REVISION_1, DACL_SECURITY_INFORMATION, &sddl, nullptr)) {
    text += narrow(sddl);
    LocalFree(sddl);
  }
  LocalFree(descriptor);
  text += "\n";
  HANDLE token = nullptr;
  char user[256];
  DWORD size = 0;
  wchar_t* sid = nullptr;
  if (OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token) &&
      GetTokenInformation(token, TokenUser, user, sizeof user, &size) &&
      ConvertSidToStringSidW(reinterpret_cast<TOKEN_USER*>(user)->User.Sid, &sid)) {
    text += narrow(sid);
    LocalFree(sid);
  }
  if (token != nullptr) CloseHandle(token);
  return text + "\n";
}

std::string unescape(const std::string& text) {
  std::string out;
  for (std::size_t at = 0; at < text.size(); ++at) {
    if (text[at] != '\\' || at + 1 == text.size()) {
      out += text[at];
      continue;
    }
    const char c = text[++at];
    if (c == 'n')
      out += '\n';
    else if (c == 'r')
      out += '\r';
    else if (c == 't')
      out += '\t';
    else if (c == 'x' && at + 2 < text.size()) {
      out += static_cast<char>(std::stoi(text.substr(at + 1, 2), nullptr, 16));
      at += 2;
    } else
      out += c;
  }
  return out;
}

}  // namespace

int wmain() {
  wchar_t own[32768];
  const std::wstring self(own, GetModuleFileNameW(nullptr, own, 32768));
  const std::wstring folder = self.substr(0, self.find_last_of(L'\\'));
  std::wstring name = self.substr(folder.size() + 1);
  name = name.substr(0, name.find_last_of(L'.'));

  const std::wstring log = variable(L"QUORLIN_FAKE_LOG");
  if (!log.empty()) append(log, narrow(name) + " " + narrow(self) + "\n");

  const std::wstring record = variable(L"QUORLIN_FAKE_RECORD");
  if (name == L"javaw" && !record.empty()) {
    int count = 0;
    wchar_t** arguments = CommandLineToArgvW(GetCommandLineW(), &count);
    fixture::recordCall(record, count, arguments);
    if (count > 1) {
      const std::wstring archive = arguments[count - 1];
      CopyFileW(archive.c_str(), (record + L"\\received.jar").c_str(), FALSE);
      append(record + L"\\access.txt", access(archive.substr(0, archive.find_last_of(L'\\'))));
    }
    LocalFree(arguments);
  }

  std::ifstream script(std::filesystem::path(folder + L"\\" + name + L".txt"), std::ios::binary);
  std::string line;
  int status = 0;
  while (std::getline(script, line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    const std::string command = line.substr(0, line.find(' '));
    const std::string rest = line.size() > command.size() ? line.substr(command.size() + 1) : "";
    if (command == "out") write(STD_OUTPUT_HANDLE, unescape(rest));
    if (command == "err") write(STD_ERROR_HANDLE, unescape(rest));
    if (command == "fill") write(STD_OUTPUT_HANDLE, std::string(std::stoul(rest), 'x'));
    if (command == "exit") status = std::stoi(rest);
    if (command == "spawn") {
      const std::wstring child = folder + L"\\" + std::wstring(rest.begin(), rest.end());
      std::wstring line = L"\"" + child + L".exe\"";
      STARTUPINFOW startup{};
      startup.cb = sizeof startup;
      startup.dwFlags = STARTF_USESTDHANDLES;
      startup.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
      startup.hStdOutput = GetStdHandle(STD_OUTPUT_HANDLE);
      startup.hStdError = GetStdHandle(STD_ERROR_HANDLE);
      PROCESS_INFORMATION process{};
      if (CreateProcessW((child + L".exe").c_str(), line.data(), nullptr, nullptr, TRUE, 0, nullptr,
                         nullptr, &startup, &process)) {
        append(child + L".spawned", std::to_string(process.dwProcessId));
        CloseHandle(process.hThread);
        CloseHandle(process.hProcess);
      }
    }
    if (command == "flood") {
      append(folder + L"\\" + name + L".pid", std::to_string(GetCurrentProcessId()));
      const std::string block(65536, 'x');
      while (write(STD_OUTPUT_HANDLE, block)) {
      }
    }
    if (command == "await") {
      const std::wstring awaited = folder + L"\\" + std::wstring(rest.begin(), rest.end());
      while (GetFileAttributesW(awaited.c_str()) == INVALID_FILE_ATTRIBUTES) Sleep(20);
    }
    if (command == "hang") {
      append(folder + L"\\" + name + L".pid", std::to_string(GetCurrentProcessId()));
      Sleep(INFINITE);
    }
  }
  return status;
}
