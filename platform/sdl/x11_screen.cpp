#include "platform/sdl/x11_screen.h"

#include <SDL_syswm.h>

#include "platform/sdl/x11_handles.h"

namespace tessara {

void X11ScreenFollower::Watch(SDL_Window* window) {
  Display* display = X11HandlesOf(window).display;
  if (!display) return;
  const Window root = DefaultRootWindow(display);
  XWindowAttributes attributes{};
  if (!XGetWindowAttributes(display, root, &attributes)) return;
  // Adds to what SDL already asks of the root window on this connection.
  XSelectInput(display, root, attributes.your_event_mask | StructureNotifyMask);
  (void)SDL_EventState(SDL_SYSWMEVENT, SDL_ENABLE);
  window_ = window;
  root_ = root;
  screenWidth_ = attributes.width;
  screenHeight_ = attributes.height;
}

void X11ScreenFollower::Follow(const SDL_Event& event) {
  if (!window_ || event.type != SDL_SYSWMEVENT || event.syswm.msg->subsystem != SDL_SYSWM_X11) {
    return;
  }
  const XEvent& x = event.syswm.msg->msg.x11.event;
  if (x.type != ConfigureNotify || x.xconfigure.window != root_) return;
  const int width = x.xconfigure.width;
  const int height = x.xconfigure.height;
  if (width == screenWidth_ && height == screenHeight_) return;

  // Only a window over the whole screen follows it; where there are
  // several monitors and the window covers one, the window manager places
  // it.
  int left = 0, top = 0, windowWidth = 0, windowHeight = 0;
  SDL_GetWindowPosition(window_, &left, &top);
  SDL_GetWindowSize(window_, &windowWidth, &windowHeight);
  const bool coveredScreen =
      left == 0 && top == 0 && windowWidth == screenWidth_ && windowHeight == screenHeight_;
  screenWidth_ = width;
  screenHeight_ = height;
  if (!coveredScreen) return;

  const X11Handles handles = X11HandlesOf(window_);
  if (!handles.display) return;
  XMoveResizeWindow(handles.display, handles.window, 0, 0, static_cast<unsigned>(width),
                    static_cast<unsigned>(height));
  XFlush(handles.display);
}

}  // namespace tessara
