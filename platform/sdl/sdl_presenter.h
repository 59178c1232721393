// Puts the backing image on the screen of one SDL window, by the first of
// the routes that RoutesToTry (platform/screen_route.h) lists that works
// here: a vsync'd accelerated SDL renderer where there is one
// (renderer_route.h), else the window's own pixels, paced to the display's
// refresh by sleeping: on X an image of the program's own
// (x11_window_image.h), on Wayland buffers of its own
// (wayland_window_image.h), elsewhere SDL's (sdl_window_pixels.h). The
// presenter owns the route and, through it, the window's pixels; it makes
// them anew when the window's size changes, keeping the picture.
#pragma once

#include <SDL.h>

#include <cstddef>
#include <memory>
#include <string>
#include <vector>

#include "platform/platform.h"
#include "platform/refresh_pacer.h"
#include "platform/screen_route.h"
#include "platform/sdl/window_route.h"

namespace tessara {

class Presenter {
 public:
  // The way to the screen for `window`, which must outlive this, chosen
  // from what the probe found SDL's renderer to be. Failures end the
  // program through `platform`'s Fail.
  Presenter(Platform& platform, SDL_Window* window, ProbedRenderer probed);
  Presenter(const Presenter&) = delete;
  Presenter& operator=(const Presenter&) = delete;

  // Takes the first route that works and makes the backing image: black,
  // of the window's size, laid over the window's own pixels where they can
  // be drawn on directly.
  void Start();
  // Whether Start tries SDL's renderer first, which on X makes the window
  // anew for OpenGL.
  bool TriesRendererFirst() const {
    return !routes_.empty() && routes_.front() == ScreenRoute::kRenderer;
  }
  // The backing image, which the presenter keeps with the window's pixels.
  Surface& BackingImage() { return *image_; }
  // Whether the screen needs all of a new image once, even where the X
  // server paints the window black.
  bool NeedsFirstFill() const { return route_->NeedsFirstFill(); }
  // Puts `changes` of the backing image on the screen, with the line pixels
  // it kept (which it takes) where it keeps them. Where the window has a
  // new size, the backing image is made anew at that size first, holding
  // its picture at the same place, new pixels black, all of it shown.
  void Present(const std::vector<PixelRect>& changes);
  // The window system gave the window a new size: the next present makes a
  // backing image of that size. Returns false where that is not needed: the
  // window's own pixels were made after the change, at the new size (SDL
  // reports the full-screen size it gives the window at start this way).
  bool WindowResized();
  // Returns at the display's next refresh: sleeps until then on the
  // window's own pixels; at once on a renderer whose present waits itself.
  void WaitForRefresh();
  // Whether a renderer's next presents wait for the vertical blank.
  void WaitForVerticalBlank(bool waits) { route_->SetVerticalBlankWait(waits); }
  // Whether the window system has sent nothing that waits to be read, as
  // the X connection's queue and socket show it; false where that cannot
  // be told.
  bool NothingToRead() { return route_->NothingToRead(); }
  // False while a present makes the window's pixels anew: the backing image
  // may then be a view of pixels already released, and nothing may draw on
  // it or present it.
  bool HoldsWindowPixels() const { return !renewing_; }

 private:
  // Makes the route at `index` of routes_, or null where it cannot be had.
  std::unique_ptr<WindowRoute> MakeRoute(std::size_t index);
  // The backing image of the first of the routes from `first` on that
  // works; where none does, the program ends with the last one's reason.
  std::unique_ptr<Surface> TakeFirstRouteThatWorks(std::size_t first);
  // A backing image of the window's present size with `image`'s picture.
  std::unique_ptr<Surface> Renew(const Surface& image);
  // Marks what the route could not show yet as changed, for the next
  // present: the pump of a pause sends it where no drawing follows.
  void KeepUnshown();

  Platform& platform_;
  SDL_Window* window_;
  RefreshPacer pacer_;
  std::vector<ScreenRoute> routes_;
  std::size_t routeIndex_ = 0;  // the one taken, in routes_
  std::unique_ptr<WindowRoute> route_;
  std::unique_ptr<Surface> image_;  // after the route, whose pixels it may lie over
  LinePixels lines_;                // taken from the image at each present, memory kept
  bool resized_ = false;
  bool renewing_ = false;
};

}  // namespace tessara
