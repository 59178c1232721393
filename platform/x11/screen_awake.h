// Keeping the screen from blanking while the program runs: the X server's
// own screen saver (and its power saving) held off through the
// MIT-SCREEN-SAVER extension, and the session's org.freedesktop.ScreenSaver
// asked, where one answers on the session bus. Both end with the program:
// the server lifts the suspension when the connection closes, and the bus
// drops the inhibition when the program's connection to it goes.
#pragma once

#include <X11/Xlib.h>

#include "platform/session_screen_saver.h"

namespace tessara {

class ScreenKeptAwake {
 public:
  ScreenKeptAwake() = default;
  ScreenKeptAwake(const ScreenKeptAwake&) = delete;
  ScreenKeptAwake& operator=(const ScreenKeptAwake&) = delete;

  // Suspends the X server's screen saver for this connection.
  void HoldOffXScreenSaver(Display* display);
  // Asks the session's screen saver to stay off. Connects only to a bus
  // the session names or that sits at the usual place; starts none. Waits
  // at most a short while for the bus.
  void AskSessionScreenSaver() { session_.Ask(); }
  // Whether the session's screen saver took the request.
  bool SessionInhibited() const { return session_.Inhibited(); }

 private:
  SessionScreenSaver session_;
};

}  // namespace tessara
