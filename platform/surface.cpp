#include "platform/surface.h"

#include <algorithm>
#include <bit>
#include <cstdlib>
#include <cstring>

namespace tessara {

namespace {
int TilesFor(int pixels) { return (pixels + Surface::kTileSize - 1) / Surface::kTileSize; }

// Calls visit(x, y) at each pixel of a line from (x, y) that takes `major`
// steps along its longer axis, with DrawLine's error term.
template <typename Visit>
void StepAlongLine(int x, int y, int majorX, int majorY, int minorX, int minorY, int major,
                   int minor, Visit visit) {
  int error = major;
  for (int i = 0; i <= major; ++i) {
    visit(x, y);
    x += majorX;
    y += majorY;
    error += 2 * minor;
    if (error >= 2 * major) {
      error -= 2 * major;
      x += minorX;
      y += minorY;
    }
  }
}
}  // namespace

Surface::Surface(int width, int height)
    : ownPixels_(static_cast<std::size_t>(std::max(width, 0)) *
                     static_cast<std::size_t>(std::max(height, 0)),
                 Color{0}),
      pixels_(ownPixels_.data()),
      width_(std::max(width, 0)),
      height_(std::max(height, 0)),
      stride_(std::max(width, 0)),
      tilesAcross_(TilesFor(width_)),
      tilesDown_(TilesFor(height_)),
      wordsPerTileRow_((tilesAcross_ + 63) / 64),
      changedTiles_(static_cast<std::size_t>(wordsPerTileRow_ * tilesDown_), 0) {
  ForgetDrawn();
}

Surface::Surface(Color* pixels, int width, int height, int stride, bool startsBlack)
    : pixels_(pixels),
      width_(width),
      height_(height),
      stride_(stride),
      tilesAcross_(TilesFor(width)),
      tilesDown_(TilesFor(height)),
      wordsPerTileRow_((tilesAcross_ + 63) / 64),
      changedTiles_(static_cast<std::size_t>(wordsPerTileRow_ * tilesDown_), 0) {
  ForgetDrawn();
  if (!startsBlack && width_ > 0 && height_ > 0) NoteDrawn(0, 0, width_ - 1, height_ - 1);
}

void Surface::Fill(Color color) {
  if (width_ <= 0 || height_ <= 0) return;
  if (color != 0) {
    FillClipped(0, 0, width_ - 1, height_ - 1, color);
    return;
  }
  if (drawnRight_ >= drawnLeft_ && drawnBottom_ >= drawnTop_) {
    FillClipped(drawnLeft_, drawnTop_, drawnRight_, drawnBottom_, 0);
  }
  ForgetDrawn();
}

PixelRect Surface::DrawnBounds() const {
  if (drawnRight_ < drawnLeft_ || drawnBottom_ < drawnTop_) return PixelRect{};
  return PixelRect{drawnLeft_, drawnTop_, drawnRight_ - drawnLeft_ + 1,
                   drawnBottom_ - drawnTop_ + 1};
}

void Surface::DrawLine(int x1, int y1, int x2, int y2, Color color) {
  const int stepX = x2 >= x1 ? 1 : -1;
  const int stepY = y2 >= y1 ? 1 : -1;
  const bool alongX = std::abs(x2 - x1) >= std::abs(y2 - y1);
  const int major = alongX ? std::abs(x2 - x1) : std::abs(y2 - y1);
  const int minor = alongX ? std::abs(y2 - y1) : std::abs(x2 - x1);
  // At step i along the major axis the minor offset is i·minor/major rounded
  // with halves away from the start. `error` is 2·i·minor + major − 2·major·offset,
  // kept in integers; it depends on distances only, so mirrored lines get
  // mirrored pixels.
  int error = major;
  const int majorX = alongX ? stepX : 0, majorY = alongX ? 0 : stepY;
  const int minorX = alongX ? 0 : stepX, minorY = alongX ? stepY : 0;

  // The line's pixels lie in the box of its ends; what of it is inside.
  const int left = std::max(std::min(x1, x2), 0), right = std::min(std::max(x1, x2), width_ - 1);
  const int top = std::max(std::min(y1, y2), 0), bottom = std::min(std::max(y1, y2), height_ - 1);
  if (left > right || top > bottom) return;
  NoteDrawn(left, top, right, bottom);

  const bool inside = Inside(x1, y1) && Inside(x2, y2);
  if (keepsLinePixels_) {
    KeepLine(x1, y1, majorX, majorY, minorX, minorY, major, minor, color, !inside);
    return;
  }
  if (inside) {
    // The whole line lies inside: no clipping per pixel, and its tiles are
    // marked apart from the pixel loop. It steps an offset rather than a
    // pointer, since after the last pixel it steps once more, possibly past
    // the image, where no pointer may go.
    std::ptrdiff_t at = static_cast<std::ptrdiff_t>(Index(x1, y1));
    const std::ptrdiff_t majorStep = majorX + std::ptrdiff_t{majorY} * stride_;
    const std::ptrdiff_t minorStep = minorX + std::ptrdiff_t{minorY} * stride_;
    for (int i = 0; i <= major; ++i) {
      pixels_[at] = color;
      at += majorStep;
      error += 2 * minor;
      if (error >= 2 * major) {
        error -= 2 * major;
        at += minorStep;
      }
    }
    MarkLineTiles(alongX ? x1 : y1, alongX ? stepX : stepY, alongX ? y1 : x1,
                  alongX ? stepY : stepX, alongX, major, minor);
    return;
  }

  StepAlongLine(x1, y1, majorX, majorY, minorX, minorY, major, minor, [&](int x, int y) {
    if (Inside(x, y)) {
      pixels_[Index(x, y)] = color;
      MarkTile(x, y);
    }
  });
}

void Surface::KeepLine(int x, int y, int majorX, int majorY, int minorX, int minorY, int major,
                       int minor, Color color, bool clip) {
  if (kept_.runs.empty() || kept_.runs.back().color != color) {
    kept_.runs.push_back(LinePixels::Run{color, kept_.points.size()});
  }
  StepAlongLine(x, y, majorX, majorY, minorX, minorY, major, minor, [&](int px, int py) {
    if (clip && !Inside(px, py)) return;
    pixels_[Index(px, py)] = color;
    kept_.points.push_back(
        PixelPoint{static_cast<std::int16_t>(px), static_cast<std::int16_t>(py)});
  });
  // A clipped line may pass the image by: no run without pixels.
  if (kept_.runs.back().first == kept_.points.size()) {
    kept_.runs.pop_back();
    return;
  }
  changed_ = true;
  if (kept_.points.size() > kMostKeptPixels) MarkKeptPixels();
}

void Surface::MarkKeptPixels() {
  for (const PixelPoint& point : kept_.points) MarkTile(point.x, point.y);
  kept_.points.clear();
  kept_.runs.clear();
}

void Surface::TakeLinePixels(LinePixels& into) {
  into.points.clear();
  into.runs.clear();
  std::swap(into, kept_);
}

void Surface::MarkLineTiles(int majorStart, int majorDirection, int minorStart, int minorDirection,
                            bool alongX, int major, int minor) {
  // The minor offset at step i, exactly as DrawLine's error term makes it.
  auto offsetAt = [&](int i) {
    return major == 0 ? 0 : static_cast<int>((2LL * i * minor + major) / (2LL * major));
  };
  // Cut the line where it enters a new tile along the major axis; in each
  // piece the minor coordinate only moves one way, so the piece touches the
  // tiles between its two ends and no others.
  for (int first = 0; first <= major;) {
    const int at = majorStart + majorDirection * first;
    const int tile = at / kTileSize;
    const int stepsLeftInTile =
        majorDirection > 0 ? tile * kTileSize + kTileSize - 1 - at : at - tile * kTileSize;
    const int last = std::min(major, first + stepsLeftInTile);
    const int minorFirst = minorStart + minorDirection * offsetAt(first);
    const int minorLast = minorStart + minorDirection * offsetAt(last);
    for (int across = std::min(minorFirst, minorLast) / kTileSize;
         across <= std::max(minorFirst, minorLast) / kTileSize; ++across) {
      if (alongX) {
        MarkTileAt(tile, across);
      } else {
        MarkTileAt(across, tile);
      }
    }
    first = last + 1;
  }
  changed_ = true;
}

void Surface::DrawBox(int x1, int y1, int x2, int y2, Color color) {
  const int left = std::min(x1, x2), right = std::max(x1, x2);
  const int top = std::min(y1, y2), bottom = std::max(y1, y2);
  if (keepsLinePixels_) {
    // Each side is a straight line of the same pixels; the corners come
    // once, with the top and bottom sides.
    DrawLine(left, top, right, top, color);
    if (bottom == top) return;
    DrawLine(left, bottom, right, bottom, color);
    if (bottom - top < 2) return;
    DrawLine(left, top + 1, left, bottom - 1, color);
    if (right != left) DrawLine(right, top + 1, right, bottom - 1, color);
    return;
  }
  FillBox(left, top, right, top, color);
  FillBox(left, bottom, right, bottom, color);
  FillBox(left, top, left, bottom, color);
  FillBox(right, top, right, bottom, color);
}

void Surface::FillBox(int x1, int y1, int x2, int y2, Color color) {
  const int left = std::max(std::min(x1, x2), 0);
  const int right = std::min(std::max(x1, x2), width_ - 1);
  const int top = std::max(std::min(y1, y2), 0);
  const int bottom = std::min(std::max(y1, y2), height_ - 1);
  if (left > right || top > bottom) return;
  FillClipped(left, top, right, bottom, color);
}

void Surface::FillClipped(int left, int top, int right, int bottom, Color color) {
  for (int y = top; y <= bottom; ++y) {
    Color* row = pixels_ + Index(left, y);
    std::fill(row, row + (right - left + 1), color);
  }
  MarkRect(left, top, right, bottom);
  NoteDrawn(left, top, right, bottom);
}

void Surface::DrawImage(int x, int y, const Image& picture) {
  const int left = std::max(x, 0), top = std::max(y, 0);
  const int right = std::min(x + picture.width, width_) - 1;
  const int bottom = std::min(y + picture.height, height_) - 1;
  if (left > right || top > bottom) return;
  for (int row = top; row <= bottom; ++row) {
    for (int column = left; column <= right; ++column) {
      pixels_[Index(column, row)] = picture.At(column - x, row - y) & 0xFFFFFFu;
    }
  }
  MarkRect(left, top, right, bottom);
  NoteDrawn(left, top, right, bottom);
}

void Surface::BlendMask(int x, int y, const CoverageMask& mask, Color color) {
  for (int row = 0; row < mask.height; ++row) {
    for (int column = 0; column < mask.width; ++column) {
      const unsigned cover = mask.At(column, row);
      const int px = x + column, py = y + row;
      if (cover == 0 || !Inside(px, py)) continue;
      Color& pixel = pixels_[Index(px, py)];
      Color blended = 0;
      for (int shift = 0; shift <= 16; shift += 8) {
        const unsigned over = (color >> shift) & 0xFFu;
        const unsigned under = (pixel >> shift) & 0xFFu;
        blended |= ((over * cover + under * (255u - cover) + 127u) / 255u) << shift;
      }
      pixel = blended;
      MarkTile(px, py);
      NoteDrawn(px, py, px, py);
    }
  }
}

bool Surface::CopyBlock(int x, int y, int width, int height, int sourceX, int sourceY) {
  // Trim the block until both its source and its destination lie inside.
  const int trimLeft = std::max({0, -x, -sourceX});
  const int trimTop = std::max({0, -y, -sourceY});
  const int trimRight = std::max({0, x + width - width_, sourceX + width - width_});
  const int trimBottom = std::max({0, y + height - height_, sourceY + height - height_});
  const int columns = width - trimLeft - trimRight;
  const int rows = height - trimTop - trimBottom;
  if (columns <= 0 || rows <= 0) return false;
  x += trimLeft;
  sourceX += trimLeft;
  y += trimTop;
  sourceY += trimTop;
  const std::size_t rowBytes = static_cast<std::size_t>(columns) * sizeof(Color);
  // Moving down over an overlapping source, go bottom-up so no row is read
  // after it was overwritten.
  const bool bottomUp = y > sourceY;
  for (int i = 0; i < rows; ++i) {
    const int row = bottomUp ? rows - 1 - i : i;
    std::memmove(pixels_ + Index(x, y + row), pixels_ + Index(sourceX, sourceY + row), rowBytes);
  }
  MarkRect(x, y, x + columns - 1, y + rows - 1);
  NoteDrawn(x, y, x + columns - 1, y + rows - 1);
  return true;
}

void Surface::MarkRect(int left, int top, int right, int bottom) {
  for (int tileY = top / kTileSize; tileY <= bottom / kTileSize; ++tileY) {
    for (int tileX = left / kTileSize; tileX <= right / kTileSize; ++tileX) {
      MarkTileAt(tileX, tileY);
    }
  }
  changed_ = true;
}

void Surface::MarkAllChanged() {
  if (width_ > 0 && height_ > 0) MarkRect(0, 0, width_ - 1, height_ - 1);
}

void Surface::MarkChanged(const PixelRect& r) {
  const int left = std::max(0, r.x), top = std::max(0, r.y);
  const int right = std::min(width_, r.x + r.width) - 1;
  const int bottom = std::min(height_, r.y + r.height) - 1;
  if (left <= right && top <= bottom) MarkRect(left, top, right, bottom);
}

int Surface::FindTile(int tileY, int from, bool changed) const {
  const std::uint64_t* words = &changedTiles_[static_cast<std::size_t>(tileY * wordsPerTileRow_)];
  while (from < tilesAcross_) {
    const int word = from / 64;
    std::uint64_t bits = changed ? words[word] : ~words[word];
    bits &= ~std::uint64_t{0} << (from % 64);
    if (bits) return std::min(word * 64 + std::countr_zero(bits), tilesAcross_);
    from = (word + 1) * 64;
  }
  return tilesAcross_;
}

std::vector<PixelRect> Surface::TakeChanges() {
  std::vector<PixelRect> rects;
  if (!changed_) return rects;
  // Runs of changed tiles in each tile row; a run that spans the same tile
  // columns as one in the row above extends that rectangle downward.
  openAbove_.clear();
  for (int tileY = 0; tileY < tilesDown_; ++tileY) {
    openHere_.clear();
    const int top = tileY * kTileSize;
    const int height = std::min(kTileSize, height_ - top);
    for (int first = FindTile(tileY, 0, true); first < tilesAcross_;) {
      const int end = FindTile(tileY, first, false);
      const int left = first * kTileSize;
      const int width = std::min(end * kTileSize, width_) - left;
      const auto above = std::find_if(openAbove_.begin(), openAbove_.end(), [&](std::size_t i) {
        return rects[i].x == left && rects[i].width == width;
      });
      if (above != openAbove_.end()) {
        rects[*above].height += height;
        openHere_.push_back(*above);
      } else {
        rects.push_back(PixelRect{left, top, width, height});
        openHere_.push_back(rects.size() - 1);
      }
      first = FindTile(tileY, end, true);
    }
    std::swap(openAbove_, openHere_);
  }
  std::fill(changedTiles_.begin(), changedTiles_.end(), 0);
  changed_ = false;
  return rects;
}

}  // namespace tessara
