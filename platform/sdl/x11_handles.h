// The X connection and window under an SDL window, the one way the program
// reaches them. The build needs X11; a window of another video driver has
// none.
#pragma once

#include <SDL.h>
#include <X11/Xlib.h>

namespace tessara {

struct X11Handles {
  Display* display = nullptr;  // null where the window is not an X window
  Window window = 0;
};
X11Handles X11HandlesOf(SDL_Window* window);

}  // namespace tessara
