/*
 * Records the end of the watched X window, ends the process when the X connection is lost, and
 * lets a stretch of X calls collect its first error. Xlib's handlers are shared by the whole
 * process and take no user pointer, so the state is in file-level variables and one window is
 * watched at a time. The window's end is noted from a failed request or from its DestroyNotify
 * event, whichever comes first. A trap displaces the watching handler while it lives.
 */
#include "platform/sdl/x11_errors.h"

#include <SDL_syswm.h>

#include <cstdio>
#include <cstdlib>

namespace tessara {

namespace {
using ErrorHandler = int (*)(Display*, XErrorEvent*);

Window watchedWindow = 0;
bool watchedWindowGone = false;
ErrorHandler handlerBeforeWatching = nullptr;

unsigned char trappedError = 0;

extern "C" int NoteWindowGone(Display* display, XErrorEvent* error) {
  const bool aboutTheWindow = error->resourceid == watchedWindow &&
                              (error->error_code == BadWindow || error->error_code == BadDrawable);
  if (aboutTheWindow || watchedWindowGone) {
    // Once the window is gone, what was still on its way to it fails too.
    watchedWindowGone = true;
    return 0;
  }
  return handlerBeforeWatching ? handlerBeforeWatching(display, error) : 0;
}

extern "C" int SayDisplayLost(Display* display) {
  // Nothing can be shown any more; Xlib ends the process if this returns.
  std::fprintf(stderr,
               "tessara: Tessara lost its display \"%s\": the connection to the X server was "
               "closed\n",
               DisplayString(display));
  std::fflush(stderr);
  std::_Exit(EXIT_FAILURE);
}

extern "C" int NoteTrappedError(Display*, XErrorEvent* error) {
  if (trappedError == 0) trappedError = error->error_code;
  return 0;
}
}  // namespace

void WatchX11Window(SDL_Window* window) {
  const X11Handles x = X11HandlesOf(window);
  if (!x.display) return;
  watchedWindow = x.window;
  watchedWindowGone = false;
  const ErrorHandler previous = XSetErrorHandler(NoteWindowGone);
  // On a second call NoteWindowGone is already installed; kept as its own predecessor, it would
  // call itself without end.
  if (previous != NoteWindowGone) handlerBeforeWatching = previous;
  XSetIOErrorHandler(SayDisplayLost);
  // The server's notice of the window's end comes as a window-system event.
  (void)SDL_EventState(SDL_SYSWMEVENT, SDL_ENABLE);
}

bool X11WindowDestroyed() { return watchedWindowGone; }

bool IsX11WindowDestroyedEvent(const SDL_Event& event) {
  if (event.type != SDL_SYSWMEVENT || event.syswm.msg->subsystem != SDL_SYSWM_X11) return false;
  const XEvent& x = event.syswm.msg->msg.x11.event;
  if (x.type != DestroyNotify || watchedWindow == 0 || x.xdestroywindow.window != watchedWindow) {
    return false;
  }
  watchedWindowGone = true;
  return true;
}

X11ErrorTrap::X11ErrorTrap(SDL_Window* window) : display_(X11HandlesOf(window).display) {
  if (!display_) return;
  // Xlib sends requests late and errors come back later still: this leaves errors of earlier
  // requests to the previous handler.
  XSync(display_, False);
  trappedError = 0;
  previous_ = XSetErrorHandler(NoteTrappedError);
}

X11ErrorTrap::~X11ErrorTrap() {
  if (!display_) return;
  // Errors of the trapped requests must arrive before the previous handler is back.
  XSync(display_, False);
  XSetErrorHandler(previous_);
}

unsigned char X11ErrorTrap::Caught() {
  if (display_) XSync(display_, False);
  return trappedError;
}

}  // namespace tessara
