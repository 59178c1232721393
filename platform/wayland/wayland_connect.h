// The connection to the Wayland compositor WAYLAND_DISPLAY names, made
// within a time limit: a socket that is no compositor's (another kind, a
// peer that closes, one that never answers) is found out in that time
// rather than hanging or crashing the start.
#pragma once

#include <expected>
#include <string>

struct wl_display;

namespace tessara {

// The connection once the compositor has answered a first request, or why
// there is none. Waits at most `seconds` in all.
std::expected<wl_display*, std::string> ConnectToCompositor(const std::string& waylandDisplay,
                                                            double seconds);

}  // namespace tessara
