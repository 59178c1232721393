// A pointer for the benchmark on a headless sway: a zwlr_virtual_pointer_v1
// on the compositor named by WAYLAND_DISPLAY (a full path works), which
// clicks where it is told. Reads lines "click X Y WIDTH HEIGHT" on standard
// input; for each, moves to (X,Y) on a WIDTHxHEIGHT output, presses and
// releases the left button, and prints the CLOCK_MONOTONIC time of the press
// in seconds once the compositor has taken it. Not a test.
#include <linux/input-event-codes.h>
#include <wayland-client.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <iostream>
#include <sstream>
#include <string>

#include "wlr-virtual-pointer-unstable-v1-client-protocol.h"

namespace {

struct Globals {
  wl_seat* seat = nullptr;
  zwlr_virtual_pointer_manager_v1* manager = nullptr;
};

void OnGlobal(void* data, wl_registry* registry, std::uint32_t name, const char* interface,
              std::uint32_t) {
  auto* g = static_cast<Globals*>(data);
  if (std::strcmp(interface, wl_seat_interface.name) == 0 && g->seat == nullptr) {
    g->seat = static_cast<wl_seat*>(wl_registry_bind(registry, name, &wl_seat_interface, 1));
  } else if (std::strcmp(interface, zwlr_virtual_pointer_manager_v1_interface.name) == 0) {
    g->manager = static_cast<zwlr_virtual_pointer_manager_v1*>(
        wl_registry_bind(registry, name, &zwlr_virtual_pointer_manager_v1_interface, 1));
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

void Button(wl_display* display, zwlr_virtual_pointer_v1* pointer, std::uint32_t state) {
  zwlr_virtual_pointer_v1_button(pointer, Millis(), BTN_LEFT, state);
  zwlr_virtual_pointer_v1_frame(pointer);
  wl_display_roundtrip(display);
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
  if (globals.manager == nullptr) {
    std::fprintf(stderr, "wayland_pointer: no zwlr_virtual_pointer_manager_v1\n");
    return 1;
  }
  zwlr_virtual_pointer_v1* pointer =
      zwlr_virtual_pointer_manager_v1_create_virtual_pointer(globals.manager, globals.seat);
  if (wl_display_roundtrip(display) < 0) {
    std::fprintf(stderr, "wayland_pointer: the compositor refused the virtual pointer\n");
    return 1;
  }
  std::printf("ready\n");
  std::fflush(stdout);

  std::string line;
  while (std::getline(std::cin, line)) {
    std::istringstream words(line);
    std::string command;
    std::uint32_t x = 0, y = 0, width = 0, height = 0;
    if (!(words >> command >> x >> y >> width >> height) || command != "click") {
      std::printf("error\n");
      std::fflush(stdout);
      continue;
    }
    zwlr_virtual_pointer_v1_motion_absolute(pointer, Millis(), x, y, width, height);
    zwlr_virtual_pointer_v1_frame(pointer);
    wl_display_roundtrip(display);
    const double pressed = Now();
    Button(display, pointer, WL_POINTER_BUTTON_STATE_PRESSED);
    Button(display, pointer, WL_POINTER_BUTTON_STATE_RELEASED);
    std::printf("%.6f\n", pressed);
    std::fflush(stdout);
  }
  zwlr_virtual_pointer_v1_destroy(pointer);
  zwlr_virtual_pointer_manager_v1_destroy(globals.manager);
  if (globals.seat != nullptr) wl_seat_destroy(globals.seat);
  wl_registry_destroy(registry);
  wl_display_disconnect(display);
  return 0;
}
