#include "platform/sdl/renderer_route.h"

#include <string>

#include "platform/sdl/renderer_probe.h"
#include "platform/sdl/x11_errors.h"

namespace tessara {

namespace {
// A renderer that could not turn on vsync presents at once: the program
// then paces it as it paces the window's own pixels.
bool PresentsWaitForVerticalBlank(SDL_Renderer* renderer) {
  SDL_RendererInfo info{};
  return SDL_GetRendererInfo(renderer, &info) == 0 && (info.flags & SDL_RENDERER_PRESENTVSYNC) != 0;
}
}  // namespace

RendererRoute::RendererRoute(Platform& platform, SDL_Renderer* renderer)
    : platform_(platform),
      renderer_(renderer),
      waitsForVerticalBlank_(PresentsWaitForVerticalBlank(renderer)) {}

std::unique_ptr<RendererRoute> RendererRoute::Accelerated(Platform& platform, SDL_Window* window) {
  // A driver that the X server refuses (an indirect or broken OpenGL) would
  // otherwise end the program in Xlib's error handler.
  const char* asked = SDL_GetHint(SDL_HINT_RENDER_DRIVER);
  X11ErrorTrap trap(window);
  SdlRenderer renderer(SDL_CreateRenderer(window, -1, SDL_RENDERER_PRESENTVSYNC));
  if (trap.Caught() != 0 || !renderer) {
    const std::string reason = SDL_GetError();
    renderer.reset();
    // A renderer the user named and SDL could not make is theirs to hear of.
    if (asked && trap.Caught() == 0) platform.Fail("create the window's renderer", "", reason);
    return nullptr;
  }
  // The renderer's own context has the last word: OpenGL that rasterises on
  // the CPU goes the way of the software renderer.
  SDL_RendererInfo info{};
  if (SDL_GetRendererInfo(renderer.get(), &info) == 0 &&
      (SDL_strcasecmp(info.name, "software") == 0 || (!asked && RasterisesOnCpu(info)))) {
    return nullptr;
  }
  return std::unique_ptr<RendererRoute>(new RendererRoute(platform, renderer.release()));
}

std::unique_ptr<RendererRoute> RendererRoute::Converting(Platform& platform, SDL_Window* window) {
  for (int index = 0; index < SDL_GetNumRenderDrivers(); ++index) {
    SDL_RendererInfo info{};
    // SDL's software renderer would need the window's pixels too.
    if (SDL_GetRenderDriverInfo(index, &info) != 0 || SDL_strcasecmp(info.name, "software") == 0) {
      continue;
    }
    X11ErrorTrap trap(window);
    SdlRenderer renderer(SDL_CreateRenderer(window, index, SDL_RENDERER_PRESENTVSYNC));
    if (renderer && trap.Caught() == 0) {
      return std::unique_ptr<RendererRoute>(new RendererRoute(platform, renderer.release()));
    }
  }
  return nullptr;
}

std::expected<std::unique_ptr<Surface>, std::string> RendererRoute::MakeImage() {
  int width = 0, height = 0;
  texture_.reset();
  if (SDL_GetRendererOutputSize(renderer_.get(), &width, &height) != 0) {
    return std::unexpected(std::string(SDL_GetError()));
  }
  texture_.reset(SDL_CreateTexture(renderer_.get(), SDL_PIXELFORMAT_RGB888,
                                   SDL_TEXTUREACCESS_STREAMING, width, height));
  if (!texture_) return std::unexpected(std::string(SDL_GetError()));
  return std::make_unique<Surface>(width, height);
}

bool RendererRoute::Present(const Surface& image, const LinePixels&,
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
  return true;
}

bool RendererRoute::WaitsForVerticalBlank() const {
  return waitsForVerticalBlank_ && PresentsWaitForVerticalBlank(renderer_.get());
}

void RendererRoute::SetVerticalBlankWait(bool waits) {
  // A renderer that cannot turn vsync off still shows every refresh, only
  // later; one that cannot turn it on is paced by sleeping.
  if (waits == waitsForVerticalBlank_) return;
  waitsForVerticalBlank_ = waits;
  (void)SDL_RenderSetVSync(renderer_.get(), waits ? 1 : 0);
}

}  // namespace tessara
