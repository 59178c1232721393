/*
 * Clears the size limits first, then adds the full-screen atom to _NET_WM_STATE, by property or by
 * client message depending on `mapped`.
 */
#include "platform/sdl/x11_full_screen.h"

#include <X11/Xatom.h>
#include <X11/Xutil.h>

#include "platform/sdl/x11_handles.h"

namespace tessara {

bool AskX11FullScreen(SDL_Window* window, bool mapped) {
  const X11Handles x = X11HandlesOf(window);
  if (!x.display) return false;
  XSizeHints* hints = XAllocSizeHints();
  long supplied = 0;
  if (hints && XGetWMNormalHints(x.display, x.window, hints, &supplied)) {
    // Setting the hints replaces the whole property, so the others read above are written back
    // unchanged.
    hints->flags &= ~(PMinSize | PMaxSize);
    XSetWMNormalHints(x.display, x.window, hints);
  }
  if (hints) XFree(hints);

  const Atom state = XInternAtom(x.display, "_NET_WM_STATE", False);
  Atom fullScreen = XInternAtom(x.display, "_NET_WM_STATE_FULLSCREEN", False);
  if (!mapped) {
    // The state a window is mapped with is the one it asks for.
    XChangeProperty(x.display, x.window, state, XA_ATOM, 32, PropModeAppend,
                    reinterpret_cast<unsigned char*>(&fullScreen), 1);
  } else {
    XEvent request{};
    request.xclient.type = ClientMessage;
    request.xclient.window = x.window;
    request.xclient.message_type = state;
    request.xclient.format = 32;
    request.xclient.data.l[0] = 1;  // add
    request.xclient.data.l[1] = static_cast<long>(fullScreen);
    request.xclient.data.l[3] = 1;  // from an application
    // The window manager holds the redirect selection on the root window, so the message goes
    // there rather than to the window itself.
    XSendEvent(x.display, DefaultRootWindow(x.display), False,
               SubstructureNotifyMask | SubstructureRedirectMask, &request);
  }
  // Without this the requests could sit in Xlib's buffer until some later call.
  XFlush(x.display);
  return true;
}

}  // namespace tessara
