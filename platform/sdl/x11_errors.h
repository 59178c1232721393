// What the program does when the X server refuses a request or goes away:
// a window destroyed from outside is a close request, a lost connection one
// clear line on standard error, and a renderer whose making the server
// refused is dropped rather than fatal.
#pragma once

#include <SDL.h>
#include <X11/Xlib.h>

#include "platform/sdl/x11_handles.h"

namespace tessara {

// From here on, errors about `window`'s X window (someone destroyed it) are
// noted instead of ending the program, and a lost connection to the X server
// ends it with a line naming the display. Other errors end it as before.
void WatchX11Window(SDL_Window* window);
// Whether the window was destroyed from outside since WatchX11Window.
bool X11WindowDestroyed();
// Whether `event` is the X server's notice that the watched window is gone.
bool IsX11WindowDestroyedEvent(const SDL_Event& event);

// While one lives, every X error on `display` is noted instead of ending
// the program. Caught() waits for the server's answer to what was sent.
class X11ErrorTrap {
 public:
  explicit X11ErrorTrap(SDL_Window* window);
  X11ErrorTrap(const X11ErrorTrap&) = delete;
  X11ErrorTrap& operator=(const X11ErrorTrap&) = delete;
  ~X11ErrorTrap();
  // The first error the server sent since the trap was set, or 0.
  unsigned char Caught();

 private:
  Display* display_;
  int (*previous_)(Display*, XErrorEvent*) = nullptr;
};

}  // namespace tessara
