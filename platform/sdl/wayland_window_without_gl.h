// A Wayland window that loads no OpenGL. SDL 2.26's Wayland driver makes
// every window with OpenGL (EGL) unless it is made for Vulkan, and loading
// EGL maps Mesa and, without a GPU, its LLVM rasteriser into the program:
// some 50 MB resident and nothing drawn with them, as the window's pixels
// are the program's own buffers (wayland_window_image.h). A window made
// for Vulkan only needs a Vulkan loader that names the two surface
// extensions; the program carries a stand-in for one
// (vulkan_stand_in.cpp), loaded from memory, and never makes a Vulkan call.
// An OpenGL renderer made for such a window later makes it anew with
// OpenGL, as it does any window made without.
#pragma once

#include <SDL.h>

namespace tessara {

// The window flag to make a Wayland window with where the program's own
// buffers will show it: SDL_WINDOW_VULKAN once the stand-in loader is in
// SDL's hands, 0 (SDL's own OpenGL window) where it could not be loaded.
// Only for SDL's Wayland driver, once per start of SDL's video system.
Uint32 PrepareWaylandWindowWithoutGl();

}  // namespace tessara
