/*
 * Opens a short-lived connection to the compositor and gathers its answers in one Listing, which
 * the callbacks reach through their data pointer. They run inside the two round trips of
 * AskWaylandCompositor: the first brings the globals to NoteGlobal, which binds the outputs, and
 * the second brings those outputs' own events, among them the scales for NoteScale. The result is
 * built from the Listing once the connection is closed.
 */
#include "platform/sdl/wayland_seat.h"

#include <wayland-client.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <vector>

namespace tessara {

namespace {

struct Listing {
  bool seat = false;
  std::vector<wl_output*> outputs;
  int largestScale = 1;
};

// libwayland calls the listener's entry for whatever event arrives and aborts on a null one, so
// events of no interest still need a function.
void IgnoreGeometry(void*, wl_output*, std::int32_t, std::int32_t, std::int32_t, std::int32_t,
                    std::int32_t, const char*, const char*, std::int32_t) {}
void IgnoreMode(void*, wl_output*, std::uint32_t, std::int32_t, std::int32_t, std::int32_t) {}
void IgnoreDone(void*, wl_output*) {}
// Outputs that answer 1, 2 and 1 leave 2, in whatever order they come; without any answer the
// initial 1 stands.
void NoteScale(void* data, wl_output*, std::int32_t scale) {
  auto* listing = static_cast<Listing*>(data);
  listing->largestScale = std::max(listing->largestScale, static_cast<int>(scale));
}
void IgnoreText(void*, wl_output*, const char*) {}
// Bound at version 2: the name and description events never come.
constexpr wl_output_listener kOutputListener{IgnoreGeometry, IgnoreMode, IgnoreDone,
                                             NoteScale,      IgnoreText, IgnoreText};

void NoteGlobal(void* data, wl_registry* registry, std::uint32_t name, const char* interface,
                std::uint32_t version) {
  auto* listing = static_cast<Listing*>(data);
  if (std::strcmp(interface, wl_seat_interface.name) == 0) listing->seat = true;
  // Outputs tell their scale from version 2 on.
  if (std::strcmp(interface, wl_output_interface.name) == 0 && version >= 2) {
    auto* output =
        static_cast<wl_output*>(wl_registry_bind(registry, name, &wl_output_interface, 2));
    if (output && wl_output_add_listener(output, &kOutputListener, listing) == 0) {
      listing->outputs.push_back(output);
    }
  }
}

void IgnoreRemoval(void*, wl_registry*, std::uint32_t) {}

constexpr wl_registry_listener kListener{NoteGlobal, IgnoreRemoval};

}  // namespace

WaylandOffer AskWaylandCompositor() {
  wl_display* display = wl_display_connect(nullptr);
  if (!display) return {};
  Listing listing;
  wl_registry* registry = wl_display_get_registry(display);
  // The first answer lists the globals, the second the outputs' scales.
  const bool listed = registry && wl_registry_add_listener(registry, &kListener, &listing) == 0 &&
                      wl_display_roundtrip(display) >= 0 && wl_display_roundtrip(display) >= 0;
  // Runs after a failed round trip too: proxies have to go before the connection they belong to.
  for (wl_output* output : listing.outputs) wl_output_destroy(output);
  if (registry) wl_registry_destroy(registry);
  wl_display_disconnect(display);
  // A compositor that cannot even list its globals is left to SDL to fail.
  if (!listed) return {};
  return {listing.seat ? WaylandSeat::kOffered : WaylandSeat::kMissing, listing.largestScale};
}

}  // namespace tessara
