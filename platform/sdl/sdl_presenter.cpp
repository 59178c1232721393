#include "platform/sdl/sdl_presenter.h"

#include <algorithm>
#include <cstddef>
#include <string>

#include "platform/sdl/x11_errors.h"

namespace tessara {

namespace {
constexpr double kAssumedRefreshRate = 60.0;

// The refresh period of the display that shows the window; where SDL knows
// no rate (a virtual X server), 60 Hz.
double RefreshPeriod(SDL_Window* window) {
  SDL_DisplayMode mode{};
  const int display = std::max(0, SDL_GetWindowDisplayIndex(window));
  if (SDL_GetCurrentDisplayMode(display, &mode) == 0 && mode.refresh_rate > 0) {
    return 1.0 / mode.refresh_rate;
  }
  return 1.0 / kAssumedRefreshRate;
}

// The first of SDL's renderers but its software one (which would need the
// window's pixels too) that works on the window, whatever the user named.
SDL_Renderer* CreateRendererOtherThanSoftware(SDL_Window* window) {
  for (int index = 0; index < SDL_GetNumRenderDrivers(); ++index) {
    SDL_RendererInfo info{};
    if (SDL_GetRenderDriverInfo(index, &info) != 0 || SDL_strcasecmp(info.name, "software") == 0) {
      continue;
    }
    X11ErrorTrap trap(window);
    SDL_Renderer* renderer = SDL_CreateRenderer(window, index, SDL_RENDERER_PRESENTVSYNC);
    if (renderer && trap.Caught() == 0) return renderer;
    if (renderer) SDL_DestroyRenderer(renderer);
  }
  return nullptr;
}

// A renderer that could not turn on vsync presents at once: the program
// then paces it as it paces the window's own pixels.
bool PresentsWaitForVerticalBlank(SDL_Renderer* renderer) {
  SDL_RendererInfo info{};
  return SDL_GetRendererInfo(renderer, &info) == 0 && (info.flags & SDL_RENDERER_PRESENTVSYNC) != 0;
}

}  // namespace

Presenter::Presenter(Platform& platform, SDL_Window* window, ProbedRenderer probed)
    : platform_(platform), window_(window), pacer_(RefreshPeriod(window)) {
  const char* asked = SDL_GetHint(SDL_HINT_RENDER_DRIVER);
  const char* driver = SDL_GetCurrentVideoDriver();
  routes_ = RoutesToTry({asked ? asked : "", probed, driver ? driver : ""});
  TakeFirstRouteThatWorks(0);
}

void Presenter::TakeFirstRouteThatWorks(std::size_t first) {
  std::string reason = "no way to the window's pixels";
  for (std::size_t index = first; index < routes_.size(); ++index) {
    if (TryRoute(routes_[index], reason)) {
      route_ = index;
      return;
    }
  }
  platform_.Fail("get the window's pixels", "", reason);
}

bool Presenter::TryRoute(ScreenRoute route, std::string& reason) {
  switch (route) {
    case ScreenRoute::kRenderer:
      return TryRenderer();
    case ScreenRoute::kX11Image: {
      int width = 0, height = 0;
      SDL_GetWindowSize(window_, &width, &height);
      windowImage_ = X11WindowImage::Create(window_, width, height);
      return windowImage_ != nullptr;
    }
    case ScreenRoute::kWaylandBuffers: {
      // In physical pixels: one image pixel is one screen pixel at any scale.
      int width = 0, height = 0;
      SDL_GetWindowSizeInPixels(window_, &width, &height);
      std::string failure;
      waylandImage_ = WaylandWindowImage::Create(window_, width, height, failure);
      if (!waylandImage_ && !failure.empty())
        platform_.Fail("get the window's pixels", "", failure);
      return waylandImage_ != nullptr;
    }
    case ScreenRoute::kSdlWindowPixels: {
      // Wayland gives no window pixels of its own: SDL keeps them in a
      // texture of a GL renderer, which it declines to make once the
      // software renderer is asked for, unless told to. A setting of the
      // user's wins.
      const char* driver = SDL_GetCurrentVideoDriver();
      if (driver && SDL_strcmp(driver, "wayland") == 0) {
        SDL_SetHint(SDL_HINT_FRAMEBUFFER_ACCELERATION, "1");
      }
      windowSurface_ = SDL_GetWindowSurface(window_);
      if (!windowSurface_) reason = SDL_GetError();
      return windowSurface_ != nullptr;
    }
    case ScreenRoute::kConvertingRenderer:
      renderer_.reset(CreateRendererOtherThanSoftware(window_));
      return renderer_ != nullptr;
  }
  return false;
}

bool Presenter::TryRenderer() {
  // A driver that the X server refuses (an indirect or broken OpenGL) would
  // otherwise end the program in Xlib's error handler.
  const char* asked = SDL_GetHint(SDL_HINT_RENDER_DRIVER);
  X11ErrorTrap trap(window_);
  renderer_.reset(SDL_CreateRenderer(window_, -1, SDL_RENDERER_PRESENTVSYNC));
  if (trap.Caught() != 0 || !renderer_) {
    const std::string reason = SDL_GetError();
    renderer_.reset();
    // A renderer the user named and SDL could not make is theirs to hear of.
    if (asked && trap.Caught() == 0) platform_.Fail("create the window's renderer", "", reason);
    return false;
  }
  // The renderer's own context has the last word: OpenGL that rasterises on
  // the CPU goes the way of the software renderer.
  SDL_RendererInfo info{};
  if (SDL_GetRendererInfo(renderer_.get(), &info) != 0) return true;
  if (SDL_strcasecmp(info.name, "software") == 0 || (!asked && RasterisesOnCpu(info))) {
    renderer_.reset();
    return false;
  }
  return true;
}

std::unique_ptr<Surface> Presenter::CreateImage() {
  if (windowImage_) return windowImage_->MakeSurface();
  if (waylandImage_)
    return std::make_unique<Surface>(waylandImage_->Width(), waylandImage_->Height());
  if (windowSurface_) return ImageForWindowSurface();
  int width = 0, height = 0;
  if (SDL_GetRendererOutputSize(renderer_.get(), &width, &height) != 0) {
    platform_.Fail("find the window's size", "", SDL_GetError());
  }
  texture_.reset(SDL_CreateTexture(renderer_.get(), SDL_PIXELFORMAT_RGB888,
                                   SDL_TEXTUREACCESS_STREAMING, width, height));
  if (!texture_) platform_.Fail("create the window's image", "", SDL_GetError());
  return std::make_unique<Surface>(width, height);
}

std::unique_ptr<Surface> Presenter::Present(Surface& image, const std::vector<PixelRect>& changes) {
  image.TakeLinePixels(lines_);
  if (!resized_) {
    if (windowImage_) {
      windowImage_->Put(lines_, changes);
      return nullptr;
    }
    if (waylandImage_) {
      PutOnWayland(image, changes);
      return nullptr;
    }
    if (!windowSurface_) {
      PresentThroughRenderer(image, changes);
      return nullptr;
    }
    if (PresentToWindowSurface(image, changes)) return nullptr;
  }
  resized_ = false;
  // Until the caller has the renewed image, a failure must not draw on
  // `image`, whose pixels Renew releases.
  renewing_ = true;
  std::unique_ptr<Surface> renewed = Renew(image);
  const std::vector<PixelRect> all = renewed->TakeChanges();
  if (windowImage_) {
    windowImage_->Put(LinePixels{}, all);
  } else if (waylandImage_) {
    PutOnWayland(*renewed, all);
  } else if (windowSurface_) {
    if (!PresentToWindowSurface(*renewed, all)) {
      platform_.Fail("show the window's pixels", "", SDL_GetError());
    }
  } else {
    PresentThroughRenderer(*renewed, all);
  }
  renewing_ = false;
  return renewed;
}

bool Presenter::WindowResized() {
  if (waylandImage_) {
    int width = 0, height = 0;
    SDL_GetWindowSizeInPixels(window_, &width, &height);
    resized_ = width != waylandImage_->Width() || height != waylandImage_->Height();
    return resized_;
  }
  if (windowImage_) {
    int width = 0, height = 0;
    SDL_GetWindowSize(window_, &width, &height);
    resized_ = width != windowImage_->Width() || height != windowImage_->Height();
    return resized_;
  }
  // SDL takes updates of the window's pixels for as long as they have the
  // window's size; an update of no rectangles asks just that.
  const SDL_Rect none{0, 0, 0, 0};
  if (windowSurface_ && SDL_UpdateWindowSurfaceRects(window_, &none, 0) == 0) return false;
  resized_ = true;
  return true;
}

std::unique_ptr<Surface> Presenter::Renew(const Surface& image) {
  // The window's old pixels are freed as the new ones are made, so the
  // picture is kept aside first: the part that was drawn, the rest being
  // black as the new image is.
  const PixelRect drawn = image.DrawnBounds();
  Image picture{drawn.width, drawn.height, {}};
  picture.pixels.reserve(static_cast<std::size_t>(drawn.width) *
                         static_cast<std::size_t>(drawn.height));
  for (int y = drawn.y; y < drawn.y + drawn.height; ++y) {
    const Color* row = image.Pixels() + static_cast<std::ptrdiff_t>(y) * image.Stride() + drawn.x;
    picture.pixels.insert(picture.pixels.end(), row, row + drawn.width);
  }
  if (windowImage_ || waylandImage_) {
    windowImage_.reset();
    waylandImage_.reset();
    TakeFirstRouteThatWorks(route_);
  } else if (windowSurface_) {
    windowSurface_ = SDL_GetWindowSurface(window_);
    if (!windowSurface_) platform_.Fail("get the window's pixels", "", SDL_GetError());
  }
  std::unique_ptr<Surface> renewed = CreateImage();
  renewed->DrawImage(drawn.x, drawn.y, picture);
  renewed->MarkAllChanged();
  return renewed;
}

void Presenter::PutOnWayland(const Surface& image, const std::vector<PixelRect>& changes) {
  std::string reason;
  if (!waylandImage_->Put(image, changes, reason)) platform_.Fail("show the window", "", reason);
}

void Presenter::WaitForRefresh() {
  if (renderer_ && PresentsWaitForVerticalBlank(renderer_.get())) return;
  SleepUntilMonotonic(pacer_.NextPresent(MonotonicSeconds()));
}

void Presenter::WaitForVerticalBlank(bool waits) {
  // The window's own pixels never wait. A renderer that cannot turn vsync
  // off still shows every refresh, only later; one that cannot turn it on
  // is paced by sleeping.
  if (!renderer_ || waits == waitsForVerticalBlank_) return;
  waitsForVerticalBlank_ = waits;
  (void)SDL_RenderSetVSync(renderer_.get(), waits ? 1 : 0);
}

void Presenter::PresentThroughRenderer(const Surface& image,
                                       const std::vector<PixelRect>& changes) {
  for (const PixelRect& changed : changes) {
    const SDL_Rect area{changed.x, changed.y, changed.width, changed.height};
    const Color* first = image.Pixels() + changed.y * image.Stride() + changed.x;
    if (SDL_UpdateTexture(texture_.get(), &area, first,
                          image.Stride() * static_cast<int>(sizeof(Color))) != 0) {
      platform_.Fail("update the window's image", "", SDL_GetError());
    }
  }
  // The renderer keeps no picture between presents: copy all of it each
  // time, pixel for pixel, never scaled to a window of another size.
  const SDL_Rect whole{0, 0, image.Width(), image.Height()};
  if (SDL_RenderCopy(renderer_.get(), texture_.get(), &whole, &whole) != 0) {
    platform_.Fail("draw the window", "", SDL_GetError());
  }
  SDL_RenderPresent(renderer_.get());
}

std::unique_ptr<Surface> Presenter::ImageForWindowSurface() {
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

std::vector<SDL_Rect> Presenter::CopyToWindowSurface(const Surface& image,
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

bool Presenter::PresentToWindowSurface(const Surface& image,
                                       const std::vector<PixelRect>& changes) {
  const std::vector<SDL_Rect> areas = CopyToWindowSurface(image, changes);
  // SDL refuses the update once the window has a new size and wants new
  // pixels for it.
  return areas.empty() ||
         SDL_UpdateWindowSurfaceRects(window_, areas.data(), static_cast<int>(areas.size())) == 0;
}

}  // namespace tessara
