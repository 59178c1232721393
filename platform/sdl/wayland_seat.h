// What the Wayland compositor a program would connect to offers, asked
// before SDL starts: whether there is a seat (a pointer or keyboard to take
// input from; headless compositors offer none, and SDL up to 2.26 then
// crashes while it starts its video system), and the largest scale of its
// outputs (a scaled output shows an X client's window scaled, never one
// pixel to one).
#pragma once

namespace tessara {

enum class WaylandSeat { kNoCompositor, kOffered, kMissing };

struct WaylandOffer {
  WaylandSeat seat = WaylandSeat::kNoCompositor;
  int largestOutputScale = 1;
};

// Connects as SDL would (WAYLAND_DISPLAY, else "wayland-0"), lists the
// compositor's globals and its outputs' scales, and disconnects.
WaylandOffer AskWaylandCompositor();

}  // namespace tessara
