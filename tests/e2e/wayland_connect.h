// A Wayland connection of the tests' own to a compositor's socket, named by
// its path: the compositor runs as another user, with a runtime directory
// of its own.
#pragma once

#include <filesystem>
#include <string>

struct wl_display;

namespace tessara::e2e {

// Sets `display` to a connection to the socket at `socketPath`; returns why
// there is none, or nothing.
std::string ConnectToWaylandSocket(const std::filesystem::path& socketPath, wl_display*& display);

}  // namespace tessara::e2e
