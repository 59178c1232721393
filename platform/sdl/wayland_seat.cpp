#include "platform/sdl/wayland_seat.h"

#include <wayland-client.h>

#include <cstdint>
#include <cstring>

namespace tessara {

namespace {

void NoteGlobal(void* data, wl_registry*, std::uint32_t, const char* interface, std::uint32_t) {
  if (std::strcmp(interface, wl_seat_interface.name) == 0) *static_cast<bool*>(data) = true;
}

void IgnoreRemoval(void*, wl_registry*, std::uint32_t) {}

constexpr wl_registry_listener kListener{NoteGlobal, IgnoreRemoval};

}  // namespace

WaylandSeat FindWaylandSeat() {
  wl_display* display = wl_display_connect(nullptr);
  if (!display) return WaylandSeat::kNoCompositor;
  bool seat = false;
  wl_registry* registry = wl_display_get_registry(display);
  const bool listed = registry && wl_registry_add_listener(registry, &kListener, &seat) == 0 &&
                      wl_display_roundtrip(display) >= 0;
  if (registry) wl_registry_destroy(registry);
  wl_display_disconnect(display);
  // A compositor that cannot even list its globals is left to SDL to fail.
  if (!listed) return WaylandSeat::kNoCompositor;
  return seat ? WaylandSeat::kOffered : WaylandSeat::kMissing;
}

}  // namespace tessara
