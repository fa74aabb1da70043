// Asks an X window to close the way a window manager's close button does (WM_DELETE_WINDOW),
// for tests that run windows on Xvfb, where no window manager runs.
//   close_window <window id>     status 0 when sent, 3 when the window is already gone
#include <X11/Xlib.h>

#include <cstdio>
#include <cstdlib>

namespace {

bool gone = false;

// A window that closed between two requests is no failure of this helper; the default
// handler would print the X error and end the program.
int onError(Display*, XErrorEvent* error) {
  if (error->error_code == BadWindow) gone = true;
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: close_window <window id>\n");
    return 2;
  }
  Display* display = XOpenDisplay(nullptr);
  if (display == nullptr) {
    std::fprintf(stderr, "close_window: no display\n");
    return 1;
  }
  XSetErrorHandler(onError);
  const Window window = std::strtoul(argv[1], nullptr, 0);
  XEvent event{};
  event.xclient.type = ClientMessage;
  event.xclient.window = window;
  event.xclient.message_type = XInternAtom(display, "WM_PROTOCOLS", False);
  event.xclient.format = 32;
  event.xclient.data.l[0] = static_cast<long>(XInternAtom(display, "WM_DELETE_WINDOW", False));
  event.xclient.data.l[1] = CurrentTime;
  const Status sent = XSendEvent(display, window, False, NoEventMask, &event);
  XSync(display, False);
  XCloseDisplay(display);
  if (gone) return 3;
  return sent != 0 ? 0 : 1;
}
