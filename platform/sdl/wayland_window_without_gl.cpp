#include "platform/sdl/wayland_window_without_gl.h"

#include <SDL_vulkan.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstddef>
#include <string>

namespace tessara {

// The stand-in's bytes, put into the program at build time.
extern const unsigned char kVulkanStandIn[];
extern const std::size_t kVulkanStandInSize;

Uint32 PrepareWaylandWindowWithoutGl() {
  // From memory, not from a file beside the program: the program runs the
  // same wherever it is copied.
  const int file = memfd_create("tessara-vulkan-stand-in", MFD_CLOEXEC);
  if (file < 0) return 0;
  std::size_t written = 0;
  while (written < kVulkanStandInSize) {
    const ssize_t n = write(file, kVulkanStandIn + written, kVulkanStandInSize - written);
    if (n <= 0) break;
    written += static_cast<std::size_t>(n);
  }
  bool loaded = false;
  if (written == kVulkanStandInSize) {
    const std::string path = "/proc/self/fd/" + std::to_string(file);
    // SDL counts the loads of its Vulkan library and lets it go when the
    // count falls to zero. This load is never undone, so that a window an
    // OpenGL renderer failed on is made for Vulkan again with the stand-in,
    // not with whatever loader the system has.
    loaded = SDL_Vulkan_LoadLibrary(path.c_str()) == 0;
  }
  // The loaded library keeps its own mapping of the memory.
  close(file);
  return loaded ? SDL_WINDOW_VULKAN : 0;
}

}  // namespace tessara
