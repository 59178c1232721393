// Where a full-screen window goes on Wayland. SDL 2.26 names an output in
// its full-screen request, that of its first display for a new window; the
// compositor would otherwise put the window where it puts any new
// full-screen window, on the output that has the focus.
#pragma once

#include <SDL.h>

namespace tessara {

// Asks the compositor again for the full-screen state of this window, with
// no output named. Only for a window of SDL's Wayland driver that has not
// shown its first picture yet; elsewhere it does nothing.
void LetCompositorChooseOutput(SDL_Window* window);

}  // namespace tessara
