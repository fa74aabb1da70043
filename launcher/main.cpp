// The process entry of the Windows launcher; its arguments are ignored.
#include <windows.h>

#include <new>

#include "launcher.hpp"
#include "platform_windows.hpp"

int WINAPI wWinMain(HINSTANCE, HINSTANCE, PWSTR, int) {
  // First of all: DLLs that are not KnownDLLs, such as those the error box pulls in, are
  // otherwise looked for in the launcher's own folder first, the player kit's folder, which is
  // often Downloads. From here on they come from the system folder only.
  SetDefaultDllDirectories(LOAD_LIBRARY_SEARCH_SYSTEM32);
  quorlin::WindowsPlatform platform;
  try {
    return quorlin::main(platform);
  } catch (const std::bad_alloc&) {
    quorlin::report(platform, "could not launch the patcher: not enough memory");
    return 1;
  }
}
