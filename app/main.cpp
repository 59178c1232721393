// Tessara's entry: the window system found at the start, the main window
// and its load handler, which runs for the whole life of the program.
#include <X11/Xlib.h>
#include <sys/resource.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "app/main_window.h"
#include "icon/icon_image.h"
#include "platform/backend_choice.h"
#include "platform/text_wrap.h"
#include "platform/wayland/wayland_connect.h"
#include "platform/wayland/wayland_platform.h"
#include "platform/x11/x11_platform.h"

namespace {

// A first answer from a Wayland compositor takes at most this long; a
// socket that gives none costs no more before X is tried.
constexpr double kWaylandAnswerSeconds = 1.0;

std::string Environment(const char* name) {
  const char* value = std::getenv(name);
  return value ? value : "";
}

bool XServerAnswers() {
  Display* display = XOpenDisplay(nullptr);
  if (!display) return false;
  XCloseDisplay(display);
  return true;
}

[[noreturn]] void Run(tessara::Platform& platform) {
  platform.FailWhenOutOfMemory();
  tessara::MainWindow window(platform);
  window.Form_Load();
}

}  // namespace

int main() {
  using namespace tessara;
  DisplaysFound found;
  found.waylandDisplay = Environment("WAYLAND_DISPLAY");
  wl_display* wayland = nullptr;
  if (!found.waylandDisplay.empty()) {
    if (auto connected = ConnectToCompositor(found.waylandDisplay, kWaylandAnswerSeconds)) {
      wayland = *connected;
      found.waylandAnswered = true;
    } else {
      found.waylandReason = connected.error();
    }
  }
  found.xDisplay = Environment("DISPLAY");
  if (!found.waylandAnswered && !found.xDisplay.empty()) found.xAnswered = XServerAnswers();
  if (rlimit files{}; getrlimit(RLIMIT_NOFILE, &files) == 0 && files.rlim_cur != RLIM_INFINITY) {
    found.openFilesLimit = static_cast<long>(files.rlim_cur);
  }

  const BackendChoice choice = ChooseBackend(found);
  switch (choice.backend) {
    case Backend::kWayland: {
      WaylandPlatform platform(wayland, found.waylandDisplay);
      Run(platform);
    }
    case Backend::kX11: {
      X11Platform platform(IconPicture());
      Run(platform);
    }
    case Backend::kNone:
      break;
  }
  std::fprintf(
      stderr, "tessara: %s\n",
      WithInvalidBytesVisible("Tessara cannot open the display: " + choice.reason).c_str());
  return EXIT_FAILURE;
}
