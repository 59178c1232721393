// The window's pixels on X, in an image of the program's own. Where the X
// server can read the program's memory, the image lives in shared memory and
// a present is one request clipped to the rectangles that changed, so the
// server copies only those. Where it cannot (a remote display, no MIT-SHM,
// or a server that would attach some other process's memory under the same
// id), the changed rectangles are sent in the requests themselves. Either
// way the pixels the lines set go as lists of points.
//
// At depth 24 (8 bits a channel in 32-bit pixels) the backing image is the
// image the server reads. At any other TrueColor depth (16, 30) the backing
// image is the program's own and each changed rectangle is converted into
// the server's layout as it goes.
#pragma once

#include <X11/Xlib.h>

#include <expected>
#include <memory>
#include <vector>

#include "platform/surface.h"
#include "platform/x11/pixel_format.h"

namespace tessara {

class X11WindowPixels {
 public:
  enum class Refusal { kUnknownVisual, kNoMemory };
  // An image of `width` × `height` for `window` (of `visual` and `depth`),
  // black; or why not: the visual is not TrueColor in 16- or 32-bit pixels,
  // or the memory cannot be had.
  static std::expected<std::unique_ptr<X11WindowPixels>, Refusal> Create(Display* display,
                                                                         Window window,
                                                                         Visual* visual, int depth,
                                                                         int width, int height);
  X11WindowPixels(const X11WindowPixels&) = delete;
  X11WindowPixels& operator=(const X11WindowPixels&) = delete;
  ~X11WindowPixels();

  int Width() const { return width_; }
  int Height() const { return height_; }
  // The backing image: black, its memory untouched until drawn on. It keeps
  // its lines' pixels, which the X server draws itself from a list.
  Surface& BackingImage() { return *surface_; }
  const PixelFormat& Format() const;
  // Whether the server reads the pixels from shared memory.
  bool Shared() const;
  // Puts `lines` and then `changes` on the window. Where the X server reads
  // the changes from shared memory, returns only once it has finished with
  // them, so that the next step's drawing cannot reach the screen half
  // done; points and pixels sent in the requests themselves are only
  // flushed.
  void Put(const LinePixels& lines, const std::vector<PixelRect>& changes);
  // Whether nothing from the X server waits to be read: no event in the
  // connection's queue and, unless a Put has just read the socket, no byte
  // on it. Asks the server nothing.
  bool NothingToRead();

 private:
  struct XResources;
  X11WindowPixels(std::unique_ptr<XResources> x, int width, int height);
  // The changes clipped to the image; false where none is left.
  bool ClipChanges(const std::vector<PixelRect>& changes);
  // Converts the clipped changes into the server's layout where the
  // backing image is not it.
  void ConvertChanges();
  // True where the server read the rectangles from shared memory (and has
  // finished with them).
  bool PutRectangles();

  std::unique_ptr<XResources> x_;
  std::unique_ptr<Surface> surface_;
  int width_;
  int height_;
  bool justRead_ = false;  // a Put has flushed since the last NothingToRead
};

}  // namespace tessara
