// For the Wine test of names already taken in the launcher's temporary folder: makes that folder
// with the launcher's own code (in TEMP), writes its path to the ready file, waits up to a
// minute for the go file, then writes each name given through the folder, as the launcher writes
// its archive, appending "<name>: written" or "<name>: refused" to the result file; at last it
// removes the folder the launcher's way. Status 1 when the folder cannot be made.
//   temp_folder_probe <ready file> <go file> <result file> <name>...
#include <windows.h>

#include <string>

#include "../../temp_folder_windows.hpp"
#include "fixture_text.hpp"

int wmain(int argc, wchar_t** argv) {
  if (argc < 4) return 2;
  const quorlin::Result<std::unique_ptr<quorlin::TempFolder>> made =
      quorlin::makeWindowsTempFolder("quorlin-fernshade-patch-");
  if (!made.ok()) return 1;
  quorlin::TempFolder& folder = *made.value();
  fixture::append(argv[1], folder.path());
  for (int waited = 0; waited < 3000 && GetFileAttributesW(argv[2]) == INVALID_FILE_ATTRIBUTES;
       ++waited) {
    Sleep(20);
  }
  for (int i = 4; i < argc; ++i) {
    const std::string name = fixture::narrow(argv[i]);
    const bool refused = folder.writeFile(name, "written by the launcher\n").has_value();
    fixture::append(argv[3], name + (refused ? ": refused\n" : ": written\n"));
  }
  folder.remove();
  return 0;
}
