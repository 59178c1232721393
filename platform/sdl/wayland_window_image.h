// The window's pixels on Wayland, in shared-memory buffers of the program's
// own attached to SDL's surface. Used wherever the window is a Wayland one
// and no accelerated renderer presents it: SDL's own window pixels there
// are a texture of an OpenGL renderer, which on a machine without a GPU
// rasterises the whole screen on the CPU at every present (a third of a
// core, over 100 MB and a thread per core). Here a present copies the
// rectangles that changed into a free buffer and tells the compositor just
// those; the buffers take turns, since the compositor reads the one last
// shown until the next replaces it, and may keep that one until it
// repaints. Where the compositor has given none back yet (mutter keeps
// each until it has taken the next commit, which it does between repaints
// of the whole output), a present shows nothing and leaves its changes for
// the next one rather than waiting: a run of presents, such as the closing
// screen's 300 tiles, then costs one repaint for every few tiles instead
// of one for each. The buffers have the window's size in physical pixels,
// so one image pixel is one screen pixel at any scale the compositor gives
// the window.
#pragma once

#include <SDL.h>

#include <cstdint>
#include <expected>
#include <memory>
#include <string>
#include <vector>

#include "platform/platform.h"
#include "platform/sdl/window_route.h"
#include "platform/surface.h"

namespace tessara {

class WaylandWindowImage {
 public:
  // Buffers of `width` × `height` for `window`'s surface, or why there are
  // none: empty where the window is not a Wayland one or the compositor
  // offers no shared memory, the failure where something failed.
  static std::expected<std::unique_ptr<WaylandWindowImage>, std::string> Create(SDL_Window* window,
                                                                                int width,
                                                                                int height);
  WaylandWindowImage(const WaylandWindowImage&) = delete;
  WaylandWindowImage& operator=(const WaylandWindowImage&) = delete;
  ~WaylandWindowImage();

  int Width() const { return width_; }
  int Height() const { return height_; }
  enum class PutResult {
    kShown,
    // The compositor holds every buffer: nothing was copied or shown.
    kHeld,
  };
  // Copies `changes` of `image` (of this size) into a free buffer and shows
  // it. kHeld where no buffer is free yet; once none has been for two
  // seconds, waits two more for one. Why it failed where the compositor is
  // gone or still keeps every buffer then.
  std::expected<PutResult, std::string> Put(const Surface& image,
                                            const std::vector<PixelRect>& changes);

 private:
  struct Resources;
  WaylandWindowImage(std::unique_ptr<Resources> resources, int width, int height);

  std::unique_ptr<Resources> wayland_;
  int width_;
  int height_;
  // When a present last found every buffer held, for as long as they have
  // been since; 0 while one was free at the last present.
  std::uint64_t heldSinceMs_ = 0;
};

// The window's pixels on Wayland as buffers of the program's own, in
// physical pixels, made anew at the window's size when it changes.
class WaylandBuffersRoute final : public WindowRoute {
 public:
  WaylandBuffersRoute(Platform& platform, SDL_Window* window)
      : platform_(platform), window_(window) {}

  std::expected<std::unique_ptr<Surface>, std::string> MakeImage() override;
  // A Wayland window shows nothing until it has pixels.
  bool NeedsFirstFill() const override { return true; }
  bool Present(const Surface& image, const LinePixels& lines,
               const std::vector<PixelRect>& changes) override;
  std::vector<PixelRect> TakeUnshown() override { return std::move(unshown_); }
  bool SizeChanged() override;

 private:
  Platform& platform_;
  SDL_Window* window_;
  std::unique_ptr<WaylandWindowImage> image_;
  std::vector<PixelRect> unshown_;
};

}  // namespace tessara
