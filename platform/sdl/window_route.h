// One way to the screen for an SDL window: the window's pixels, however
// they are had, and how what changed reaches them. The presenter takes the
// first route that works, in the order RoutesToTry gives; each route is a
// class of its own, whose header says where it is used and what it costs.
#pragma once

#include <expected>
#include <memory>
#include <string>
#include <vector>

#include "platform/surface.h"

namespace tessara {

class WindowRoute {
 public:
  WindowRoute() = default;
  WindowRoute(const WindowRoute&) = delete;
  WindowRoute& operator=(const WindowRoute&) = delete;
  virtual ~WindowRoute() = default;

  // Makes the window's pixels at its present size (anew after a resize,
  // releasing the old ones) and returns a black backing image for them, or
  // why this route cannot have them (empty where it does not apply here).
  virtual std::expected<std::unique_ptr<Surface>, std::string> MakeImage() = 0;
  // Whether the screen needs all of a new image once, even where the X
  // server paints the window black.
  virtual bool NeedsFirstFill() const { return false; }
  // Puts `changes` of `image`, and the line pixels it kept, on the window.
  // False where the window's pixels are gone (it has a new size): they are
  // to be made anew.
  virtual bool Present(const Surface& image, const LinePixels& lines,
                       const std::vector<PixelRect>& changes) = 0;
  // What the last present could not show yet, the window system holding
  // every buffer of the route's: it goes again with the next present.
  // Empty where the present showed everything.
  virtual std::vector<PixelRect> TakeUnshown() { return {}; }
  // The window system gave the window a new size: whether its pixels must
  // be made anew.
  virtual bool SizeChanged() = 0;
  // Whether a present waits for the display's vertical blank itself, and
  // the switch for it where there is one.
  virtual bool WaitsForVerticalBlank() const { return false; }
  virtual void SetVerticalBlankWait(bool) {}
  // Whether the window system has certainly sent nothing that waits to be
  // read; false where that cannot be told.
  virtual bool NothingToRead() { return false; }
};

}  // namespace tessara
