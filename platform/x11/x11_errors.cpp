#include "platform/x11/x11_errors.h"

#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>

namespace tessara {

namespace {
Window watchedWindow = 0;
bool watchedWindowGone = false;

extern "C" int OnX11Error(Display* display, XErrorEvent* error) {
  const bool aboutTheWindow = error->resourceid == watchedWindow &&
                              (error->error_code == BadWindow || error->error_code == BadDrawable);
  if (aboutTheWindow || watchedWindowGone) {
    // Once the window is gone, what was still on its way to it fails too.
    watchedWindowGone = true;
    return 0;
  }
  char text[256] = "";
  XGetErrorText(display, error->error_code, text, sizeof text);
  std::fprintf(stderr, "tessara: Tessara cannot go on: the X server refused request %d.%d: %s\n",
               error->request_code, error->minor_code, text);
  std::fflush(stderr);
  std::_Exit(EXIT_FAILURE);
}

extern "C" int OnX11DisplayLost(Display* display) {
  // Nothing can be shown any more; Xlib ends the process if this returns.
  // Xlib gives up on the connection too where it cannot get memory.
  if (errno == ENOMEM) {
    constexpr char kMessage[] = "tessara: Tessara cannot go on: out of memory\n";
    [[maybe_unused]] const ssize_t written = write(STDERR_FILENO, kMessage, sizeof kMessage - 1);
    std::_Exit(EXIT_FAILURE);
  }
  std::fprintf(stderr,
               "tessara: Tessara lost its display \"%s\": the connection to the X server was "
               "closed\n",
               DisplayString(display));
  std::fflush(stderr);
  std::_Exit(EXIT_FAILURE);
}
}  // namespace

void WatchX11Window(Display*, Window window) {
  watchedWindow = window;
  watchedWindowGone = false;
  XSetErrorHandler(OnX11Error);
  XSetIOErrorHandler(OnX11DisplayLost);
}

bool X11WindowGone() { return watchedWindowGone; }

void NoteX11WindowGone() { watchedWindowGone = true; }

}  // namespace tessara
