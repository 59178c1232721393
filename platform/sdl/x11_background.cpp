#include "platform/sdl/x11_background.h"

#include <SDL_syswm.h>

namespace tessara {

bool LetServerPaintWindowBlack(SDL_Window* window) {
#if defined(SDL_VIDEO_DRIVER_X11)
  SDL_SysWMinfo info;
  SDL_VERSION(&info.version);
  if (!SDL_GetWindowWMInfo(window, &info) || info.subsystem != SDL_SYSWM_X11) return false;
  Display* display = info.info.x11.display;
  XSetWindowBackground(display, info.info.x11.window, BlackPixel(display, DefaultScreen(display)));
  return true;
#else
  (void)window;
  return false;
#endif
}

}  // namespace tessara
