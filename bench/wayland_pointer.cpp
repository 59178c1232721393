// A pointer for the benchmark on a headless sway or KWin: a
// zwlr_virtual_pointer_v1 where the compositor named by WAYLAND_DISPLAY (a
// full path works) offers one, else KWin's org_kde_kwin_fake_input; it
// clicks where it is told. Reads lines "click X Y WIDTH HEIGHT [SCALE]" on
// standard input; for each, moves to physical pixel (X,Y) on a WIDTHxHEIGHT
// output of that scale (1 if not given; fake input moves in logical units),
// presses and releases the left button, and prints the CLOCK_MONOTONIC time
// of the press in seconds once the compositor has taken it. Not a test.
#include <linux/input-event-codes.h>
#include <wayland-client.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <iostream>
#include <sstream>
#include <string>

#include "fake-input-client-protocol.h"
#include "wlr-virtual-pointer-unstable-v1-client-protocol.h"

namespace {

struct Globals {
  wl_seat* seat = nullptr;
  zwlr_virtual_pointer_manager_v1* manager = nullptr;
  org_kde_kwin_fake_input* fake = nullptr;
};

void OnGlobal(void* data, wl_registry* registry, std::uint32_t name, const char* interface,
              std::uint32_t version) {
  auto* g = static_cast<Globals*>(data);
  if (std::strcmp(interface, wl_seat_interface.name) == 0 && g->seat == nullptr) {
    g->seat = static_cast<wl_seat*>(wl_registry_bind(registry, name, &wl_seat_interface, 1));
  } else if (std::strcmp(interface, zwlr_virtual_pointer_manager_v1_interface.name) == 0) {
    g->manager = static_cast<zwlr_virtual_pointer_manager_v1*>(
        wl_registry_bind(registry, name, &zwlr_virtual_pointer_manager_v1_interface, 1));
  } else if (std::strcmp(interface, org_kde_kwin_fake_input_interface.name) == 0 && version >= 3) {
    // Absolute motion came with version 3.
    g->fake = static_cast<org_kde_kwin_fake_input*>(
        wl_registry_bind(registry, name, &org_kde_kwin_fake_input_interface, 3));
  }
}

void OnGlobalRemove(void*, wl_registry*, std::uint32_t) {}

const wl_registry_listener kRegistryListener = {OnGlobal, OnGlobalRemove};

double Now() {
  timespec t{};
  clock_gettime(CLOCK_MONOTONIC, &t);
  return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

std::uint32_t Millis() { return static_cast<std::uint32_t>(Now() * 1000.0); }

// Moves to (x, y) in physical pixels, presses and releases the left button;
// returns when the compositor has taken the press.
double Click(wl_display* display, const Globals& g, zwlr_virtual_pointer_v1* pointer,
             std::uint32_t x, std::uint32_t y, std::uint32_t width, std::uint32_t height,
             double scale) {
  if (pointer != nullptr) {
    zwlr_virtual_pointer_v1_motion_absolute(pointer, Millis(), x, y, width, height);
    zwlr_virtual_pointer_v1_frame(pointer);
  } else {
    org_kde_kwin_fake_input_pointer_motion_absolute(g.fake, wl_fixed_from_double(x / scale),
                                                    wl_fixed_from_double(y / scale));
  }
  wl_display_roundtrip(display);
  const double pressed = Now();
  for (const std::uint32_t state :
       {WL_POINTER_BUTTON_STATE_PRESSED, WL_POINTER_BUTTON_STATE_RELEASED}) {
    if (pointer != nullptr) {
      zwlr_virtual_pointer_v1_button(pointer, Millis(), BTN_LEFT, state);
      zwlr_virtual_pointer_v1_frame(pointer);
    } else {
      org_kde_kwin_fake_input_button(g.fake, BTN_LEFT, state);
    }
    wl_display_roundtrip(display);
  }
  return pressed;
}

}  // namespace

int main() {
  wl_display* display = wl_display_connect(nullptr);
  if (display == nullptr) {
    std::fprintf(stderr, "wayland_pointer: cannot connect to the compositor\n");
    return 1;
  }
  Globals globals;
  wl_registry* registry = wl_display_get_registry(display);
  wl_registry_add_listener(registry, &kRegistryListener, &globals);
  wl_display_roundtrip(display);
  zwlr_virtual_pointer_v1* pointer = nullptr;
  if (globals.manager != nullptr) {
    pointer = zwlr_virtual_pointer_manager_v1_create_virtual_pointer(globals.manager, globals.seat);
  } else if (globals.fake != nullptr) {
    // KWin takes events from an authenticated client only.
    org_kde_kwin_fake_input_authenticate(globals.fake, "tessara benchmark",
                                         "clicks on the program");
  } else {
    std::fprintf(stderr,
                 "wayland_pointer: neither zwlr_virtual_pointer_manager_v1 nor "
                 "org_kde_kwin_fake_input of version 3\n");
    return 1;
  }
  if (wl_display_roundtrip(display) < 0) {
    std::fprintf(stderr, "wayland_pointer: the compositor refused the pointer\n");
    return 1;
  }
  std::printf("ready\n");
  std::fflush(stdout);

  std::string line;
  while (std::getline(std::cin, line)) {
    std::istringstream words(line);
    std::string command;
    std::uint32_t x = 0, y = 0, width = 0, height = 0;
    double scale = 1.0;
    if (!(words >> command >> x >> y >> width >> height) || command != "click") {
      std::printf("error\n");
      std::fflush(stdout);
      continue;
    }
    if (!(words >> scale) || scale <= 0.0) scale = 1.0;
    std::printf("%.6f\n", Click(display, globals, pointer, x, y, width, height, scale));
    std::fflush(stdout);
  }
  if (pointer != nullptr) zwlr_virtual_pointer_v1_destroy(pointer);
  if (globals.manager != nullptr) zwlr_virtual_pointer_manager_v1_destroy(globals.manager);
  if (globals.fake != nullptr) org_kde_kwin_fake_input_destroy(globals.fake);
  if (globals.seat != nullptr) wl_seat_destroy(globals.seat);
  wl_registry_destroy(registry);
  wl_display_disconnect(display);
  return 0;
}
