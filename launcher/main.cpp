// The process entry of the Windows launcher; its arguments are ignored.
#include <windows.h>

#include <new>

#include "launcher.hpp"
#include "platform_windows.hpp"

int WINAPI wWinMain(HINSTANCE, HINSTANCE, PWSTR, int) {
  quorlin::WindowsPlatform platform;
  try {
    return quorlin::main(platform);
  } catch (const std::bad_alloc&) {
    quorlin::report(platform, "could not launch the patcher: not enough memory");
    return 1;
  }
}
