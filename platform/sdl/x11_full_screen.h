// The full-screen state of an X window, asked of the window manager by the
// program itself. SDL asks for it after the map and then waits up to
// 100 ms for the window to move or change size; a window made at the
// screen's bounds does neither, so the whole wait went before the first
// frame under every window manager.
#pragma once

#include <SDL.h>

namespace tessara {

// Asks for the full-screen state without waiting for the answer: on a
// window not yet mapped through the state it is mapped with, on a mapped
// one through a request to the window manager. Also lifts the fixed size
// SDL gives a window that cannot be resized, so that the window manager
// may make it the screen's size. False where the window is not an X
// window.
bool AskX11FullScreen(SDL_Window* window, bool mapped);

}  // namespace tessara
