// The one thing the tests' session needs of a window system: a look at the
// screen and a click on it.
#pragma once

#include <string>

#include "picture.h"

namespace tessara::e2e {

// The screen the program shows on, as the tests see it. XvfbServer
// (x_display.h), HeadlessSway (wayland_harness.h), HeadlessKwin
// (kwin_session.h) and HeadlessGnomeShell (gnome_session.h) implement it; a
// further window system for the tests (another compositor, say) needs these
// two and nothing more for the session's checks (session.h) to run on it.
//   Grab():  the whole screen as it shows now, in physical pixels; empty
//            where the grab failed.
//   Click(): presses and releases the left button at (x, y), in the grab's
//            pixels, through the window system's input as a user's click
//            would come; it returns once the window system has taken both,
//            with "" or, where it could not click, why not.
class GrabAndClick {
 public:
  virtual ~GrabAndClick() = default;
  virtual Image Grab() = 0;
  virtual std::string Click(int x, int y) = 0;
};

}  // namespace tessara::e2e
