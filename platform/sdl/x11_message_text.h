// The failure message laid out for SDL's message box on X, which breaks
// lines only where the text has a '\n' and grows as wide as the longest
// line, off the screen if need be.
#pragma once

#include <SDL.h>

#include <string>

namespace tessara {

// `message` with line breaks where the box's lines would not fit the
// screen, at spaces and after '/' where it can; as it is where the window
// is not on X, whose message box lays out its own text.
std::string LayOutForMessageBox(const std::string& message, SDL_Window* window);

}  // namespace tessara
