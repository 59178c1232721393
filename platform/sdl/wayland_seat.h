// Whether the Wayland compositor a program would connect to offers a seat
// (a pointer or keyboard to take input from). Headless compositors offer
// none, and SDL up to 2.26 then crashes while it starts its video system,
// so the program asks first.
#pragma once

namespace tessara {

enum class WaylandSeat { kNoCompositor, kOffered, kMissing };

// Connects as SDL would (WAYLAND_DISPLAY, else "wayland-0"), lists the
// compositor's globals once and disconnects.
WaylandSeat FindWaylandSeat();

}  // namespace tessara
