// Following the X screen when its size changes (RandR): a window that
// covered the whole screen is made to cover it again. Window managers do
// this for a full-screen window themselves; on a bare X server nobody else
// does.
#pragma once

#include <SDL.h>

namespace tessara {

class X11ScreenFollower {
 public:
  // Asks for the X server's notices about the screen and has SDL pass them
  // on as SDL_SYSWMEVENT. Does nothing where the window is not an X window.
  void Watch(SDL_Window* window);
  // Given an SDL_SYSWMEVENT: where it says the screen has a new size and the
  // window covered the old one, resizes the window to the new size, which
  // SDL then reports as a size change.
  void Follow(const SDL_Event& event);

 private:
  SDL_Window* window_ = nullptr;
  unsigned long root_ = 0;
  int screenWidth_ = 0;
  int screenHeight_ = 0;
};

}  // namespace tessara
