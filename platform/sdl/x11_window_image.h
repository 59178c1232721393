// The window's pixels on X, in an image of the program's own. Where the X
// server can read the program's memory, the image lives in shared memory and
// a present is one request clipped to the rectangles that changed, so the
// server copies only those. Where it cannot (a remote display, no MIT-SHM,
// or a server that would attach some other process's memory under the same
// id), the changed rectangles are sent in the requests themselves. Either
// way the pixels the lines set go as lists of points.
#pragma once

#include <SDL.h>

#include <memory>
#include <vector>

#include "platform/image.h"
#include "platform/sdl/window_route.h"
#include "platform/surface.h"

namespace tessara {

class X11WindowImage {
 public:
  // An image of `width` × `height` for `window`, black. Null where the
  // window is not on an X server or its pixels are not 24 bits of 8-bit
  // red, green and blue in 32-bit words in the backing image's order.
  static std::unique_ptr<X11WindowImage> Create(SDL_Window* window, int width, int height);
  X11WindowImage(const X11WindowImage&) = delete;
  X11WindowImage& operator=(const X11WindowImage&) = delete;
  ~X11WindowImage();

  int Width() const { return width_; }
  int Height() const { return height_; }
  // The backing image drawn straight into the image's pixels; it keeps its
  // lines' pixels, which the X server draws itself from a list.
  std::unique_ptr<Surface> MakeSurface();
  // Puts `lines` and then `changes` on the window. Where the X server reads
  // the changes from shared memory, returns only once it has, so that the
  // next step's drawing cannot reach the screen half done; points and
  // pixels sent in the requests themselves are only flushed.
  void Put(const LinePixels& lines, const std::vector<PixelRect>& changes);
  // Whether nothing from the X server waits to be read: no event in the
  // connection's queue and, unless a Put has just read the socket, no byte
  // on it. Asks the server nothing.
  bool NothingToRead();

 private:
  struct XResources;
  explicit X11WindowImage(std::unique_ptr<XResources> x, int width, int height);
  // True where the server reads the rectangles from shared memory.
  bool PutRectangles(const std::vector<PixelRect>& changes);

  std::unique_ptr<XResources> x_;
  int width_;
  int height_;
  bool justRead_ = false;  // a Put has flushed since the last NothingToRead
};

// The window's pixels on X as an image of the program's own, made anew at
// the window's size when it changes.
class X11ImageRoute final : public WindowRoute {
 public:
  explicit X11ImageRoute(SDL_Window* window) : window_(window) {}

  std::expected<std::unique_ptr<Surface>, std::string> MakeImage() override;
  bool Present(const Surface& image, const LinePixels& lines,
               const std::vector<PixelRect>& changes) override;
  bool SizeChanged() override;
  bool NothingToRead() override { return image_ && image_->NothingToRead(); }

 private:
  SDL_Window* window_;
  std::unique_ptr<X11WindowImage> image_;
};

}  // namespace tessara
