// The window's pixels in shared memory of the program's own, put on the
// screen by the X server straight from that memory: one request a present,
// clipped to the rectangles that changed, so the server copies only those.
#pragma once

#include <SDL.h>

#include <memory>
#include <vector>

#include "platform/image.h"
#include "platform/surface.h"

namespace tessara {

class X11SharedImage {
 public:
  // An image of `width` × `height` for `window`, black. Null where the
  // window is not on an X server, the server shares no memory with this
  // client (a remote display, no MIT-SHM), or its pixels are not 32 bits
  // of 8-bit red, green and blue in the backing image's order.
  static std::unique_ptr<X11SharedImage> Create(SDL_Window* window, int width, int height);
  X11SharedImage(const X11SharedImage&) = delete;
  X11SharedImage& operator=(const X11SharedImage&) = delete;
  ~X11SharedImage();

  int Width() const { return width_; }
  int Height() const { return height_; }
  // The backing image drawn straight into the shared pixels; it keeps its
  // lines' pixels, which the X server draws itself from a list.
  std::unique_ptr<Surface> MakeSurface();
  // Puts `lines` and then `changes` on the window and returns once the X
  // server has read them, so that the next step's drawing cannot reach the
  // screen half done.
  void Put(const LinePixels& lines, const std::vector<PixelRect>& changes);
  // Whether the X server's answer to the last Put came with no event
  // before it, and none waits in the program's queue: then the window
  // system has nothing to read. True at most once a Put.
  bool QuietSinceLastPut();

 private:
  struct Parts;
  explicit X11SharedImage(std::unique_ptr<Parts> parts, int width, int height);
  void PutRectangles(const std::vector<PixelRect>& changes);

  std::unique_ptr<Parts> parts_;
  int width_;
  int height_;
  bool answered_ = false;
};

}  // namespace tessara
