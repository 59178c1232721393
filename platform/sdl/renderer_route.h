// The picture through one of SDL's renderers: a streaming texture of the
// window's size, updated where the picture changed and copied whole, pixel
// for pixel, at every present. Used where a GPU draws (the accelerated
// renderer, waiting for the vertical blank), and where SDL cannot hand out
// the window's pixels (10-bit colour at depth 30: a renderer converts).
#pragma once

#include <SDL.h>

#include <memory>

#include "platform/platform.h"
#include "platform/sdl/sdl_handles.h"
#include "platform/sdl/window_route.h"

namespace tessara {

class RendererRoute final : public WindowRoute {
 public:
  // SDL's first renderer, with vsync; null where it rasterises on the CPU
  // (unless the user named it) or the window system refuses it. A renderer
  // the user named that SDL cannot make ends the program.
  static std::unique_ptr<RendererRoute> Accelerated(Platform& platform, SDL_Window* window);
  // The first of SDL's renderers but its software one that works on the
  // window, to convert the picture to pixels SDL cannot lay out.
  static std::unique_ptr<RendererRoute> Converting(Platform& platform, SDL_Window* window);

  std::expected<std::unique_ptr<Surface>, std::string> MakeImage() override;
  // The texture starts undefined.
  bool NeedsFirstFill() const override { return true; }
  bool Present(const Surface& image, const LinePixels& lines,
               const std::vector<PixelRect>& changes) override;
  // The texture is made anew at the new size.
  bool SizeChanged() override { return true; }
  bool WaitsForVerticalBlank() const override;
  void SetVerticalBlankWait(bool waits) override;

 private:
  RendererRoute(Platform& platform, SDL_Renderer* renderer);

  Platform& platform_;
  SdlRenderer renderer_;
  SdlTexture texture_;          // before the renderer goes
  bool waitsForVerticalBlank_;  // as the renderer was made
};

}  // namespace tessara
