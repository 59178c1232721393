/*
 * Makes black the background pixel of an X window, and returns false where there is no X display.
 */
#include "platform/sdl/x11_background.h"

#include "platform/sdl/x11_handles.h"

namespace tessara {

bool LetServerPaintWindowBlack(SDL_Window* window) {
  const X11Handles x = X11HandlesOf(window);
  if (!x.display) return false;
  XSetWindowBackground(x.display, x.window, BlackPixel(x.display, DefaultScreen(x.display)));
  return true;
}

}  // namespace tessara
