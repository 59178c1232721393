#include "platform/sdl/sdl_presenter.h"

#include <algorithm>
#include <cstddef>
#include <string>

#include "platform/sdl/renderer_route.h"
#include "platform/sdl/sdl_window_pixels.h"
#include "platform/sdl/wayland_window_image.h"
#include "platform/sdl/x11_window_image.h"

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
}  // namespace

Presenter::Presenter(Platform& platform, SDL_Window* window, ProbedRenderer probed)
    : platform_(platform), window_(window), pacer_(RefreshPeriod(window)) {
  const char* asked = SDL_GetHint(SDL_HINT_RENDER_DRIVER);
  const char* driver = SDL_GetCurrentVideoDriver();
  routes_ = RoutesToTry({asked ? asked : "", probed, driver ? driver : ""});
}

std::unique_ptr<WindowRoute> Presenter::MakeRoute(std::size_t index) {
  switch (routes_[index]) {
    case ScreenRoute::kRenderer:
      return RendererRoute::Accelerated(platform_, window_);
    case ScreenRoute::kX11Image:
      return std::make_unique<X11ImageRoute>(window_);
    case ScreenRoute::kWaylandBuffers:
      return std::make_unique<WaylandBuffersRoute>(platform_, window_);
    case ScreenRoute::kSdlWindowPixels:
      return std::make_unique<SdlWindowPixels>(platform_, window_);
    case ScreenRoute::kConvertingRenderer:
      return RendererRoute::Converting(platform_, window_);
  }
  return nullptr;
}

std::unique_ptr<Surface> Presenter::TakeFirstRouteThatWorks(std::size_t first) {
  std::string reason = "no way to the window's pixels";
  for (std::size_t index = first; index < routes_.size(); ++index) {
    std::unique_ptr<WindowRoute> route = MakeRoute(index);
    if (!route) continue;
    auto image = route->MakeImage();
    if (image) {
      route_ = std::move(route);
      routeIndex_ = index;
      return std::move(*image);
    }
    if (!image.error().empty()) reason = image.error();
  }
  platform_.Fail("get the window's pixels", "", reason);
}

void Presenter::Start() { image_ = TakeFirstRouteThatWorks(0); }

void Presenter::Present(const std::vector<PixelRect>& changes) {
  image_->TakeLinePixels(lines_);
  if (!resized_ && route_->Present(*image_, lines_, changes)) {
    KeepUnshown();
    return;
  }
  resized_ = false;
  // Until the renewed image is in place, a failure must not draw on the
  // old one, whose pixels Renew releases.
  renewing_ = true;
  std::unique_ptr<Surface> renewed = Renew(*image_);
  image_ = std::move(renewed);
  const std::vector<PixelRect> all = image_->TakeChanges();
  if (!route_->Present(*image_, LinePixels{}, all)) {
    platform_.Fail("show the window's pixels", "", SDL_GetError());
  }
  KeepUnshown();
  renewing_ = false;
}

void Presenter::KeepUnshown() {
  for (const PixelRect& r : route_->TakeUnshown()) image_->MarkChanged(r);
}

bool Presenter::WindowResized() {
  resized_ = route_->SizeChanged();
  return resized_;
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
  // The same route at the new size, or the next that works.
  auto remade = route_->MakeImage();
  std::unique_ptr<Surface> renewed;
  if (remade) {
    renewed = std::move(*remade);
  } else {
    route_.reset();
    renewed = TakeFirstRouteThatWorks(routeIndex_ + 1);
  }
  renewed->DrawImage(drawn.x, drawn.y, picture);
  renewed->MarkAllChanged();
  return renewed;
}

void Presenter::WaitForRefresh() {
  if (route_->WaitsForVerticalBlank()) return;
  SleepUntilMonotonic(pacer_.NextPresent(MonotonicSeconds()));
}

}  // namespace tessara
