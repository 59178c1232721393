// What the X desktop offers, asked on a short connection of the program's
// own before SDL starts: whether a window manager runs (only one would
// answer a request for the full-screen state) and whether OpenGL could
// draw on a GPU at all (without a direct rendering extension, Mesa's
// OpenGL rasterises on the CPU, so the child that would find that out by
// loading it need not run).
#pragma once

namespace tessara {

struct X11Desktop {
  bool answered = false;  // false where no X server answered
  bool windowManager = false;
  bool directRendering = false;
};

// Connects to the X server DISPLAY names, asks and disconnects.
X11Desktop LookAtX11Desktop();

}  // namespace tessara
