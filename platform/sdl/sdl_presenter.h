// Puts the backing image on the screen of one SDL window, by the first of
// the routes that RoutesToTry (platform/screen_route.h) lists that works
// here: a vsync'd accelerated SDL renderer where there is one, else the
// window's own pixels, paced to the display's refresh by sleeping. On X
// those pixels are an image of the program's own (x11_window_image.h): the
// lines' pixels go as points, the other changed rectangles from shared
// memory or, where the server cannot read it, in the requests. On Wayland
// they are buffers of the program's own (wayland_window_image.h).
// Elsewhere SDL's window pixels take the tiles that changed.
#pragma once

#include <SDL.h>

#include <cstddef>
#include <memory>
#include <string>
#include <vector>

#include "platform/platform.h"
#include "platform/refresh_pacer.h"
#include "platform/screen_route.h"
#include "platform/sdl/renderer_probe.h"
#include "platform/sdl/sdl_handles.h"
#include "platform/sdl/wayland_window_image.h"
#include "platform/sdl/x11_window_image.h"

namespace tessara {

class Presenter {
 public:
  // Chooses the way to the screen for `window`, which must outlive this,
  // given what the probe found SDL's renderer to be. Failures end the
  // program through `platform`'s Fail.
  Presenter(Platform& platform, SDL_Window* window, ProbedRenderer probed);
  Presenter(const Presenter&) = delete;
  Presenter& operator=(const Presenter&) = delete;

  // A black backing image of the window's size, laid over the window's own
  // pixels where they can be drawn on directly.
  std::unique_ptr<Surface> CreateImage();
  // Whether the screen needs all of a new image once, even where the X
  // server paints the window black: a renderer's texture starts undefined.
  // A Wayland window shows nothing until it has pixels.
  bool NeedsFirstFill() const { return renderer_ != nullptr || waylandImage_ != nullptr; }
  // Puts `changes` of `image` on the screen, with the line pixels `image`
  // kept (which it takes) where it keeps them. Where the window has a new
  // size, returns the backing image of that size that replaces `image`
  // (which is gone by then), holding its picture at the same place, new
  // pixels black, all of it shown.
  std::unique_ptr<Surface> Present(Surface& image, const std::vector<PixelRect>& changes);
  // The window system gave the window a new size: the next present makes a
  // backing image of that size. Returns false where that is not needed: the
  // window's own pixels were made after the change, at the new size (SDL
  // reports the full-screen size it gives the window at start this way).
  bool WindowResized();
  // Returns at the display's next refresh: sleeps until then on the
  // window's own pixels; at once on a renderer whose present waits itself.
  void WaitForRefresh();
  // Whether a renderer's next presents wait for the vertical blank.
  void WaitForVerticalBlank(bool waits);
  // Whether the X server has sent nothing that waits to be read, as the
  // connection's queue and socket show it; false where that cannot be told.
  bool NothingToRead() { return windowImage_ && windowImage_->NothingToRead(); }
  // False while a present makes the window's pixels anew: the backing image
  // may then be a view of pixels already released, and nothing may draw on
  // it or present it.
  bool HoldsWindowPixels() const { return !renewing_; }

 private:
  // Takes the first of the routes from `first` on that works; where none
  // does, the program ends with the last one's reason.
  void TakeFirstRouteThatWorks(std::size_t first);
  // Makes what `route` needs; false where it cannot be had here.
  bool TryRoute(ScreenRoute route, std::string& reason);
  // SDL's renderer, unless it rasterises on the CPU or the window system
  // refuses it; a renderer the user named that SDL cannot make ends the
  // program.
  bool TryRenderer();
  void PutOnWayland(const Surface& image, const std::vector<PixelRect>& changes);
  void PresentThroughRenderer(const Surface& image, const std::vector<PixelRect>& changes);
  std::unique_ptr<Surface> ImageForWindowSurface();
  // Copies the changes into the window's pixels where the image is not
  // drawn there already; returns them clipped to the window.
  std::vector<SDL_Rect> CopyToWindowSurface(const Surface& image,
                                            const std::vector<PixelRect>& changes);
  // False where the window's pixels are gone (the window was resized).
  bool PresentToWindowSurface(const Surface& image, const std::vector<PixelRect>& changes);
  // A backing image of the window's present size with `image`'s picture.
  std::unique_ptr<Surface> Renew(const Surface& image);

  Platform& platform_;
  SDL_Window* window_;
  SdlRenderer renderer_;
  SdlTexture texture_;  // before the renderer goes
  std::unique_ptr<X11WindowImage> windowImage_;
  std::unique_ptr<WaylandWindowImage> waylandImage_;
  LinePixels lines_;                      // taken from the image at each present, memory kept
  SDL_Surface* windowSurface_ = nullptr;  // owned by the window
  bool drawsOnWindowSurface_ = false;
  bool resized_ = false;
  bool renewing_ = false;
  RefreshPacer pacer_;
  bool waitsForVerticalBlank_ = true;  // as a renderer is made
  std::vector<ScreenRoute> routes_;
  std::size_t route_ = 0;  // the one taken, in routes_
};

}  // namespace tessara
