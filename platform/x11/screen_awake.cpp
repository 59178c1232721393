/*
 * Suspends the X server's screen saver for one connection, but only where the extension is at
 * least version 1.1, which has the suspend request.
 */
#include "platform/x11/screen_awake.h"

#include <X11/extensions/scrnsaver.h>

namespace tessara {

void ScreenKeptAwake::HoldOffXScreenSaver(Display* display) {
  int event = 0, error = 0, major = 0, minor = 0;
  if (!XScreenSaverQueryExtension(display, &event, &error) ||
      !XScreenSaverQueryVersion(display, &major, &minor) || major < 1 ||
      (major == 1 && minor < 1)) {
    return;
  }
  XScreenSaverSuspend(display, True);
}

}  // namespace tessara
