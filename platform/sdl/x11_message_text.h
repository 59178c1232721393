// The failure message laid out for SDL's message box on X, and for zenity's
// on Wayland: both break lines only where the text has a '\n' and grow as
// wide as the longest line, off the screen if need be.
#pragma once

#include <SDL.h>

#include <string>

namespace tessara {

// `message` with line breaks where the box's lines would not fit the
// screen, at spaces and after '/' where it can; as it is where the window
// is on neither.
std::string LayOutForMessageBox(const std::string& message, SDL_Window* window);

}  // namespace tessara
