// The window's background as the X server paints it.
#pragma once

#include <SDL.h>

namespace tessara {

// Asks the X server to paint the window black wherever the program has
// drawn nothing, at once when it is mapped and on every expose, so that a
// black window needs no upload. False where the window is not an X window.
bool LetServerPaintWindowBlack(SDL_Window* window);

}  // namespace tessara
