// A javaw.exe for the Wine tests that takes its arguments as the Windows Java launcher does:
// narrow, in the ANSI code page (a plain main, built without -municode). It records into the
// folder named by QUORLIN_FAKE_RECORD what it got: arguments.txt (each argument as text decoded
// from that code page, as Java reads it, one a line), folder.txt (its working folder), and, each
// opened by the narrow name it got, received.jar (its last argument) and feed.properties (from
// the folder named by the launcher-directory property). A name that cannot be opened leaves its
// copy missing.
#include <windows.h>

#include <cstdio>
#include <string>

#include "fixture_text.hpp"

namespace {

using fixture::append;
using fixture::narrow;
using fixture::wide;

void copyByNarrowName(const std::string& from, const std::wstring& to) {
  FILE* in = std::fopen(from.c_str(), "rb");
  if (in == nullptr) return;
  std::string bytes;
  char buffer[65536];
  for (std::size_t got; (got = std::fread(buffer, 1, sizeof buffer, in)) > 0;) {
    bytes.append(buffer, got);
  }
  std::fclose(in);
  append(to, bytes);
}

}  // namespace

int main(int argc, char** argv) {
  const std::wstring record = fixture::variable(L"QUORLIN_FAKE_RECORD");
  const std::string property = "-Dquorlin.patch.launcherDirectory=";
  std::string lines;
  for (int i = 1; i < argc; ++i) {
    const std::string argument = argv[i];
    lines += narrow(wide(argument, CP_ACP)) + "\n";
    if (argument.starts_with(property)) {
      copyByNarrowName(argument.substr(property.size()) + "\\feed.properties",
                       record + L"\\feed.properties");
    }
  }
  append(record + L"\\arguments.txt", lines);
  append(record + L"\\folder.txt", narrow(fixture::workingFolder()) + "\n");
  if (argc > 1) copyByNarrowName(argv[argc - 1], record + L"\\received.jar");
  return 0;
}
