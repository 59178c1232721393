// How the program sets SDL up before its video system starts, and what it
// says when no display answers: the video driver where SDL's own choice
// would show the picture scaled or crash, the hints that spare work the
// program does not need, and the environment that keeps SDL from starting
// a session bus or reading a compose table.
#pragma once

#include <string>

#include "platform/platform.h"

namespace tessara {

// Sets SDL's hints and the environment for the start; call before SDL_Init.
// Failures (a Wayland compositor SDL would crash under, with no X server to
// take instead) end the program through `platform`.
void PrepareSdlStart(Platform& platform);

// `what` SDL said when no display answered, with where it looked.
std::string NoDisplayReason(const std::string& what);

// Whether SDL will take its X11 driver: the one asked for, else the first
// it tries where there is an X display.
bool WillUseX11();

// Whether the program, not the user, took SDL's Wayland driver over the
// session's X server (for a scaled output).
bool TookWaylandOverX();

// Whether SDL took a driver that shows nothing (offscreen, dummy).
bool IsOffscreenDriver(const char* driver);

}  // namespace tessara
