/*
 * Gets the handles from SDL, empty on any failure.
 */
#include "platform/sdl/x11_handles.h"

#include <SDL_syswm.h>

namespace tessara {

X11Handles X11HandlesOf(SDL_Window* window) {
  SDL_SysWMinfo info;
  // SDL checks this version in the query, so it comes first.
  SDL_VERSION(&info.version);
  if (!window || !SDL_GetWindowWMInfo(window, &info) || info.subsystem != SDL_SYSWM_X11) return {};
  return {info.info.x11.display, info.info.x11.window};
}

}  // namespace tessara
