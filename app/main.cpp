// Tessara's entry: the real window system, the main window and its load
// handler, which runs for the whole life of the program.
#include <strings.h>

#include <cstdlib>

#include "app/main_window.h"
#include "icon/icon_image.h"
#include "platform/sdl/sdl_platform.h"
#include "platform/sdl/wayland_seat.h"
#include "platform/x11/x11_platform.h"

namespace {

// Whether the program speaks to the X server itself: wherever there is an X
// display and no Wayland session that shows a window better (an output
// scaled above 1, where an X window is scaled). SDL's driver variable, where
// set, still decides.
bool UsesX11() {
  if (const char* asked = std::getenv("SDL_VIDEODRIVER"); asked && *asked) {
    return strncasecmp(asked, "x11", 3) == 0;
  }
  const char* display = std::getenv("DISPLAY");
  if (!display || !*display) return false;
  const char* wayland = std::getenv("WAYLAND_DISPLAY");
  if (!wayland || !*wayland) return true;
  const tessara::WaylandOffer offer = tessara::AskWaylandCompositor();
  return !(offer.seat == tessara::WaylandSeat::kOffered && offer.largestOutputScale > 1);
}

template <typename ThePlatform>
[[noreturn]] void Run() {
  ThePlatform platform(tessara::IconPicture());
  platform.FailWhenOutOfMemory();
  tessara::MainWindow window(platform);
  window.Form_Load();
}

}  // namespace

int main() {
  if (UsesX11()) Run<tessara::X11Platform>();
  Run<tessara::SdlPlatform>();
}
