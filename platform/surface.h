// The backing image: the program's own 32-bit pixel buffer of the window's
// size, or of the part of it that is drawn in. Every drawing operation
// clips to it and records which 16×16 tiles it changed, so that presenting
// can upload only those; where the screen can set single pixels, lines and
// box outlines keep their pixels instead. The image also knows the box
// outside of which it has stayed black since it was made, so that clearing
// it touches only what was drawn: on a large screen the rest of its memory
// is never written or read.
#pragma once

#include <algorithm>
#include <cstdint>
#include <vector>

#include "platform/image.h"

namespace tessara {

struct PixelRect {
  int x = 0;
  int y = 0;
  int width = 0;
  int height = 0;
};

struct PixelPoint {
  std::int16_t x = 0;
  std::int16_t y = 0;
};

// The pixels that lines set, in the order they were drawn: each run gives a
// colour and where its points start; it ends where the next one starts.
struct LinePixels {
  struct Run {
    Color color = 0;
    std::size_t first = 0;
  };
  std::vector<PixelPoint> points;
  std::vector<Run> runs;
  bool Empty() const { return points.empty(); }
};

class Surface {
 public:
  static constexpr int kTileSize = 16;

  // A black image that owns its pixels.
  Surface(int width, int height);
  // A view of pixels owned elsewhere (a window's own framebuffer);
  // `stride` counts pixels from one row to the next. `startsBlack` says the
  // pixels are all black already (fresh zeroed memory); otherwise they count
  // as drawn until the first black Fill.
  Surface(Color* pixels, int width, int height, int stride, bool startsBlack = false);

  Surface(const Surface&) = delete;
  Surface& operator=(const Surface&) = delete;

  int Width() const { return width_; }
  int Height() const { return height_; }
  int Stride() const { return stride_; }
  const Color* Pixels() const { return pixels_; }
  // Draws from here on into `pixels`, a view of the same size and stride
  // that holds the same picture: what was drawn and changed stays recorded.
  // A screen that shows the image from buffers of its own draws in each in
  // turn.
  void UsePixels(Color* pixels) { pixels_ = pixels; }
  // Callers must pass a point inside the image.
  Color Pixel(int x, int y) const { return pixels_[Index(x, y)]; }

  // A black fill writes and marks only the drawn box: the rest is black
  // already and does not change.
  void Fill(Color color);
  // Both end points are drawn. The pixels depend only on the start point and
  // the distances travelled, never on the direction: a line and its mirror
  // image about any vertical or horizontal axis cover mirrored pixels.
  void DrawLine(int x1, int y1, int x2, int y2, Color color);
  // Outline and filled rectangle with corners (x1,y1) and (x2,y2), both
  // corners included, in either order. An outline's pixels are a line's:
  // kept where lines are kept.
  void DrawBox(int x1, int y1, int x2, int y2, Color color);
  void FillBox(int x1, int y1, int x2, int y2, Color color);
  // Copies `picture` with its top-left at (x,y), every pixel opaque.
  void DrawImage(int x, int y, const Image& picture);
  // Paints `color` over the image where the mask covers it, in proportion.
  void BlendMask(int x, int y, const CoverageMask& mask, Color color);
  // Copies the width×height block at (sourceX,sourceY) to (x,y), pixel for
  // pixel; overlapping blocks copy as if through a scratch buffer. Returns
  // false when nothing of the block lies inside the image.
  bool CopyBlock(int x, int y, int width, int height, int sourceX, int sourceY);

  // From here on a line (or box outline) keeps the pixels it sets inside
  // the image for TakeLinePixels instead of marking their tiles: a screen
  // that can draw single pixels is then sent those few rather than whole
  // tiles. Only a presenter that sends them may turn this on: the kept
  // pixels are in no changed rectangle.
  void StartKeepingLinePixels() {
    keepsLinePixels_ = width_ <= kMostKeptCoordinate && height_ <= kMostKeptCoordinate;
  }
  bool HasChanges() const { return changed_; }
  // The pixels kept since the last call, into `into` (whose old content is
  // dropped). Together with TakeChanges taken at the same time they give
  // everything that changed: the kept pixels first, then the rectangles,
  // which show the final state of their area.
  void TakeLinePixels(LinePixels& into);
  // Rectangles covering every changed tile, clipped to the image; clears the
  // record.
  std::vector<PixelRect> TakeChanges();
  // After the screen lost its copy (an expose), everything must go again.
  void MarkAllChanged();
  // The tiles under `r` (clipped to the image) go again with the next
  // present: a screen that could not take them yet still owes them.
  void MarkChanged(const PixelRect& r);
  // The box outside of which every pixel is black: what was drawn since the
  // image was made or last filled black; empty where nothing was.
  PixelRect DrawnBounds() const;

 private:
  std::size_t Index(int x, int y) const {
    return static_cast<std::size_t>(y) * static_cast<std::size_t>(stride_) +
           static_cast<std::size_t>(x);
  }
  bool Inside(int x, int y) const {
    return static_cast<unsigned>(x) < static_cast<unsigned>(width_) &&
           static_cast<unsigned>(y) < static_cast<unsigned>(height_);
  }
  // Callers must pass a point inside the image.
  void MarkTile(int x, int y) {
    MarkTileAt(x / kTileSize, y / kTileSize);
    changed_ = true;
  }
  void MarkTileAt(int tileX, int tileY) {
    changedTiles_[static_cast<std::size_t>(tileY * wordsPerTileRow_ + tileX / 64)] |=
        std::uint64_t{1} << (tileX % 64);
  }
  // The first tile of the row at or after `from` that is changed (or not);
  // tilesAcross_ when there is none.
  int FindTile(int tileY, int from, bool changed) const;
  // Marks the tiles of a line that lies inside the image, given along its
  // longer (major) and shorter (minor) axis.
  void MarkLineTiles(int majorStart, int majorDirection, int minorStart, int minorDirection,
                     bool alongX, int major, int minor);
  // Marks the tiles of a rectangle already clipped to the image.
  void MarkRect(int left, int top, int right, int bottom);
  // Grows the drawn box over a rectangle already clipped to the image, ends
  // included.
  void NoteDrawn(int left, int top, int right, int bottom) {
    drawnLeft_ = std::min(drawnLeft_, left);
    drawnTop_ = std::min(drawnTop_, top);
    drawnRight_ = std::max(drawnRight_, right);
    drawnBottom_ = std::max(drawnBottom_, bottom);
  }
  // Fills a rectangle already clipped to the image, ends included.
  void FillClipped(int left, int top, int right, int bottom, Color color);

  // Kept pixels become tile marks past this many, so that a long run of
  // drawing without a present holds little memory.
  static constexpr std::size_t kMostKeptPixels = 1 << 16;
  static constexpr int kMostKeptCoordinate = 32767;
  // Sets and keeps the pixels of a line from (x, y), those inside the image
  // only where `clip` says it may leave it.
  void KeepLine(int x, int y, int majorX, int majorY, int minorX, int minorY, int major, int minor,
                Color color, bool clip);
  void MarkKeptPixels();

  std::vector<Color> ownPixels_;
  Color* pixels_;
  int width_;
  int height_;
  int stride_;
  int tilesAcross_;
  int tilesDown_;
  int wordsPerTileRow_;
  // One bit a tile, each tile row in whole 64-bit words.
  std::vector<std::uint64_t> changedTiles_;
  bool changed_ = false;
  bool keepsLinePixels_ = false;
  // The drawn box, ends included; right < left where nothing was drawn.
  int drawnLeft_;
  int drawnTop_;
  int drawnRight_;
  int drawnBottom_;
  void ForgetDrawn() {
    drawnLeft_ = width_;
    drawnTop_ = height_;
    drawnRight_ = -1;
    drawnBottom_ = -1;
  }
  LinePixels kept_;
  // Scratch for TakeChanges: rectangles still growing down from the tile
  // row above and from this one.
  std::vector<std::size_t> openAbove_;
  std::vector<std::size_t> openHere_;
};

}  // namespace tessara
