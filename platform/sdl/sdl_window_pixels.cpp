#include "platform/sdl/sdl_window_pixels.h"

#include <algorithm>

namespace tessara {

std::expected<std::unique_ptr<Surface>, std::string> SdlWindowPixels::MakeImage() {
  // Wayland gives no window pixels of its own: SDL keeps them in a texture
  // of a GL renderer, which it declines to make once the software renderer
  // is asked for, unless told to. A setting of the user's wins.
  const char* driver = SDL_GetCurrentVideoDriver();
  if (driver && SDL_strcmp(driver, "wayland") == 0) {
    SDL_SetHint(SDL_HINT_FRAMEBUFFER_ACCELERATION, "1");
  }
  windowSurface_ = SDL_GetWindowSurface(window_);
  if (!windowSurface_) return std::unexpected(std::string(SDL_GetError()));
  // Where the window's pixels are laid out as the backing image's, the
  // program draws straight into them: no second copy, no second buffer.
  const Uint32 format = windowSurface_->format->format;
  drawsOnWindowSurface_ =
      (format == SDL_PIXELFORMAT_RGB888 || format == SDL_PIXELFORMAT_ARGB8888) &&
      windowSurface_->pitch % static_cast<int>(sizeof(Color)) == 0;
  if (drawsOnWindowSurface_) {
    auto image = std::make_unique<Surface>(static_cast<Color*>(windowSurface_->pixels),
                                           windowSurface_->w, windowSurface_->h,
                                           windowSurface_->pitch / static_cast<int>(sizeof(Color)));
    // The window's pixels start undefined and the window is black. The
    // fill needs no upload: the screen shows the window's black already, or
    // everything is marked for it when that is not so.
    image->Fill(0);
    image->TakeChanges();
    return image;
  }
  return std::make_unique<Surface>(windowSurface_->w, windowSurface_->h);
}

std::vector<SDL_Rect> SdlWindowPixels::CopyToWindowSurface(const Surface& image,
                                                           const std::vector<PixelRect>& changes) {
  std::vector<SDL_Rect> areas;
  areas.reserve(changes.size());
  for (const PixelRect& changed : changes) {
    const int width = std::min(changed.width, windowSurface_->w - changed.x);
    const int height = std::min(changed.height, windowSurface_->h - changed.y);
    if (width <= 0 || height <= 0) continue;
    areas.push_back(SDL_Rect{changed.x, changed.y, width, height});
    if (drawsOnWindowSurface_) continue;
    const Color* from = image.Pixels() + changed.y * image.Stride() + changed.x;
    auto* to = static_cast<Uint8*>(windowSurface_->pixels) + changed.y * windowSurface_->pitch +
               changed.x * windowSurface_->format->BytesPerPixel;
    if (SDL_ConvertPixels(width, height, SDL_PIXELFORMAT_RGB888, from,
                          image.Stride() * static_cast<int>(sizeof(Color)),
                          windowSurface_->format->format, to, windowSurface_->pitch) != 0) {
      platform_.Fail("copy to the window's pixels", "", SDL_GetError());
    }
  }
  return areas;
}

bool SdlWindowPixels::Present(const Surface& image, const LinePixels&,
                              const std::vector<PixelRect>& changes) {
  const std::vector<SDL_Rect> areas = CopyToWindowSurface(image, changes);
  // SDL refuses the update once the window has a new size and wants new
  // pixels for it.
  return areas.empty() ||
         SDL_UpdateWindowSurfaceRects(window_, areas.data(), static_cast<int>(areas.size())) == 0;
}

bool SdlWindowPixels::SizeChanged() {
  // SDL takes updates of the window's pixels for as long as they have the
  // window's size; an update of no rectangles asks just that.
  const SDL_Rect none{0, 0, 0, 0};
  return SDL_UpdateWindowSurfaceRects(window_, &none, 0) != 0;
}

}  // namespace tessara
