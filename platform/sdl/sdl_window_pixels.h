// The picture through SDL's own pixels of the window, updated where it
// changed. Used where the program has no pixels of its own for the window:
// an X screen whose pixels are not 24-bit colour (depths 15 and 16), or a
// window system other than X and Wayland. Where SDL's pixels are laid out
// as the backing image's, the program draws straight into them.
#pragma once

#include <SDL.h>

#include "platform/platform.h"
#include "platform/sdl/window_route.h"

namespace tessara {

class SdlWindowPixels final : public WindowRoute {
 public:
  SdlWindowPixels(Platform& platform, SDL_Window* window) : platform_(platform), window_(window) {}

  std::expected<std::unique_ptr<Surface>, std::string> MakeImage() override;
  bool Present(const Surface& image, const LinePixels& lines,
               const std::vector<PixelRect>& changes) override;
  bool SizeChanged() override;

 private:
  // Copies the changes into the window's pixels where the image is not
  // drawn there already; returns them clipped to the window.
  std::vector<SDL_Rect> CopyToWindowSurface(const Surface& image,
                                            const std::vector<PixelRect>& changes);

  Platform& platform_;
  SDL_Window* window_;
  SDL_Surface* windowSurface_ = nullptr;  // owned by the window
  bool drawsOnWindowSurface_ = false;
};

}  // namespace tessara
