// The one choice of the window system the program runs on, from what was
// found at the start: a Wayland compositor that answered wherever the
// session names one, else an X server, else nothing, which is said.
#pragma once

#include <string>

namespace tessara {

enum class Backend { kWayland, kX11, kNone };

// What the start found. The names are the environment's values, empty
// where unset; the reasons say why a display named did not answer.
struct DisplaysFound {
  std::string waylandDisplay;
  bool waylandAnswered = false;
  std::string waylandReason;
  std::string xDisplay;
  bool xAnswered = false;
  // How many files the program may have open, -1 where unlimited: too few
  // make connections fail in ways that do not say so.
  long openFilesLimit = -1;
};

struct BackendChoice {
  Backend backend = Backend::kNone;
  // Where none answered: why, naming both displays.
  std::string reason;
};

BackendChoice ChooseBackend(const DisplaysFound& found);

}  // namespace tessara
