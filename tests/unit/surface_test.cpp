// The backing image's drawing: exact pixels, mirror-exact lines, clipping,
// block copies and the record of what changed, as tiles or as the pixels of
// its lines.
#include "platform/surface.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <ostream>
#include <set>
#include <utility>
#include <vector>

namespace tessara {
namespace {

constexpr Color kInk = 0x123456;
using PixelSet = std::set<std::pair<int, int>>;

PixelSet Inked(const Surface& surface) {
  PixelSet pixels;
  for (int y = 0; y < surface.Height(); ++y)
    for (int x = 0; x < surface.Width(); ++x)
      if (surface.Pixel(x, y) == kInk) pixels.insert({x, y});
  return pixels;
}

PixelSet InkedByLine(int x1, int y1, int x2, int y2) {
  Surface surface(641, 481);
  surface.DrawLine(x1, y1, x2, y2, kInk);
  return Inked(surface);
}

struct LineCase {
  int x1, y1, x2, y2;
};
void PrintTo(const LineCase& c, std::ostream* out) {
  *out << "(" << c.x1 << "," << c.y1 << ")-(" << c.x2 << "," << c.y2 << ")";
}

class MirroredLines : public ::testing::TestWithParam<LineCase> {};

// Lines of every slope and direction, with end points on and near the edges.
INSTANTIATE_TEST_SUITE_P(Slopes, MirroredLines,
                         ::testing::Values(LineCase{10, 20, 300, 37}, LineCase{300, 37, 10, 20},
                                           LineCase{5, 5, 635, 475}, LineCase{0, 480, 640, 0},
                                           LineCase{100, 7, 103, 400}, LineCase{320, 0, 320, 480},
                                           LineCase{17, 240, 600, 240}, LineCase{2, 3, 9, 8},
                                           LineCase{639, 1, 0, 479}, LineCase{200, 100, 201, 333},
                                           LineCase{0, 0, 0, 0}));

TEST_P(MirroredLines, MirrorImagesCoverMirroredPixels) {
  const auto [x1, y1, x2, y2] = GetParam();
  const PixelSet line = InkedByLine(x1, y1, x2, y2);
  PixelSet acrossX, acrossY;
  for (const auto& [x, y] : line) {
    acrossX.insert({640 - x, y});
    acrossY.insert({x, 480 - y});
  }
  EXPECT_EQ(InkedByLine(640 - x1, y1, 640 - x2, y2), acrossX);
  EXPECT_EQ(InkedByLine(x1, 480 - y1, x2, 480 - y2), acrossY);
}

TEST_P(MirroredLines, HasOnePixelPerStepEachNextToTheOneBeforeAndNearTheTrueLine) {
  const auto [x1, y1, x2, y2] = GetParam();
  const PixelSet line = InkedByLine(x1, y1, x2, y2);
  const bool alongX = std::abs(x2 - x1) >= std::abs(y2 - y1);
  const int major = alongX ? std::abs(x2 - x1) : std::abs(y2 - y1);
  const int minor = alongX ? std::abs(y2 - y1) : std::abs(x2 - x1);
  const int majorStart = alongX ? x1 : y1, minorStart = alongX ? y1 : x1;
  const int majorStep = (alongX ? x2 >= x1 : y2 >= y1) ? 1 : -1;
  const int minorStep = (alongX ? y2 >= y1 : x2 >= x1) ? 1 : -1;
  // Step i along the longer axis has exactly one pixel, its offset across
  // no more than half a pixel from the true line's and at most one from the
  // step before's.
  std::size_t seen = 0;
  int previousOffset = 0;
  for (int i = 0; i <= major; ++i) {
    const int at = majorStart + majorStep * i;
    std::vector<int> offsets;
    for (const auto& [x, y] : line)
      if ((alongX ? x : y) == at) offsets.push_back(((alongX ? y : x) - minorStart) * minorStep);
    ASSERT_EQ(offsets.size(), 1u) << "step " << i;
    const int offset = offsets[0];
    EXPECT_LE(std::abs(2 * major * offset - 2 * i * minor), major) << "step " << i;
    if (i > 0) {
      EXPECT_LE(std::abs(offset - previousOffset), 1) << "step " << i;
    }
    EXPECT_GE(offset, 0) << "step " << i;
    previousOffset = offset;
    seen += offsets.size();
  }
  EXPECT_EQ(seen, line.size()) << "pixels off the line's steps";
  EXPECT_TRUE(line.count({x1, y1}));
  EXPECT_TRUE(line.count({x2, y2}));
}

TEST_P(MirroredLines, KeepsExactlyThePixelsItDraws) {
  const auto [x1, y1, x2, y2] = GetParam();
  Surface surface(641, 481);
  surface.StartKeepingLinePixels();
  surface.DrawLine(x1, y1, x2, y2, kInk);
  tessara::LinePixels lines;
  surface.TakeLinePixels(lines);
  PixelSet kept;
  for (const PixelPoint& p : lines.points) kept.insert({p.x, p.y});
  EXPECT_EQ(kept, InkedByLine(x1, y1, x2, y2));
  EXPECT_EQ(Inked(surface), kept);
  ASSERT_EQ(lines.runs.size(), 1u);
  EXPECT_EQ(lines.runs[0].color, kInk);
  EXPECT_TRUE(surface.TakeChanges().empty()) << "a kept line marks no tiles";
}

TEST_P(MirroredLines, MarksExactlyTheTilesItsPixelsLieIn) {
  const auto [x1, y1, x2, y2] = GetParam();
  Surface surface(641, 481);
  surface.DrawLine(x1, y1, x2, y2, kInk);
  std::set<std::pair<int, int>> inkedTiles, changedTiles;
  for (const auto& [x, y] : Inked(surface))
    inkedTiles.insert({x / Surface::kTileSize, y / Surface::kTileSize});
  for (const PixelRect& r : surface.TakeChanges())
    for (int y = r.y; y < r.y + r.height; y += Surface::kTileSize)
      for (int x = r.x; x < r.x + r.width; x += Surface::kTileSize)
        changedTiles.insert({x / Surface::kTileSize, y / Surface::kTileSize});
  EXPECT_EQ(changedTiles, inkedTiles);
}

PixelSet Block(int left, int top, int right, int bottom) {
  PixelSet pixels;
  for (int y = top; y <= bottom; ++y)
    for (int x = left; x <= right; ++x) pixels.insert({x, y});
  return pixels;
}

// What a drawing inks on a 20x10 image must be exactly its pixels that lie
// inside: nothing wraps from one row's end into the next row, and clipping a
// line does not move its pixels.
TEST(Surface, ClipsEveryOperationToExactlyThePixelsInsideTheImage) {
  // The unclipped line's pixels that fall inside, from a larger image.
  auto insideOf = [](int x1, int y1, int x2, int y2) {
    PixelSet inside;
    for (const auto& [x, y] : InkedByLine(x1 + 100, y1 + 100, x2 + 100, y2 + 100))
      if (x >= 100 && x < 120 && y >= 100 && y < 110) inside.insert({x - 100, y - 100});
    return inside;
  };
  const Image ink4x4{4, 4, std::vector<Color>(16, kInk)};
  const CoverageMask full3x3{3, 3, std::vector<std::uint8_t>(9, 255)};
  const struct {
    const char* what;
    std::function<void(Surface&)> draw;
    PixelSet expected;
  } cases[] = {
      {"a pixel left of row 3", [](Surface& s) { s.FillBox(-1, 3, -1, 3, kInk); }, {}},
      {"a pixel right of row 0", [](Surface& s) { s.FillBox(20, 0, 20, 0, kInk); }, {}},
      {"pixels above and below",
       [](Surface& s) { s.FillBox(5, -1, 5, -1, kInk), s.FillBox(5, 10, 5, 10, kInk); },
       {}},
      {"a column left of the image", [](Surface& s) { s.DrawLine(-1, 0, -1, 9, kInk); }, {}},
      {"a column right of the image", [](Surface& s) { s.DrawLine(20, 0, 20, 9, kInk); }, {}},
      {"a row across the image", [](Surface& s) { s.DrawLine(-4, 3, 25, 3, kInk); },
       Block(0, 3, 19, 3)},
      {"a steep line across the right edge", [](Surface& s) { s.DrawLine(17, -2, 23, 12, kInk); },
       insideOf(17, -2, 23, 12)},
      {"a long line through two corners", [](Surface& s) { s.DrawLine(-30, -4, 50, 14, kInk); },
       insideOf(-30, -4, 50, 14)},
      {"a box wider than the image", [](Surface& s) { s.DrawBox(-5, 2, 25, 7, kInk); },
       [] {
         PixelSet rows = Block(0, 2, 19, 2);
         rows.merge(Block(0, 7, 19, 7));
         return rows;
       }()},
      {"a box taller than the image", [](Surface& s) { s.DrawBox(3, -4, 8, 20, kInk); },
       [] {
         PixelSet columns = Block(3, 0, 3, 9);
         columns.merge(Block(8, 0, 8, 9));
         return columns;
       }()},
      {"a filled box over the bottom right corner",
       [](Surface& s) { s.FillBox(15, 8, 40, 40, kInk); }, Block(15, 8, 19, 9)},
      {"a filled box over the top left corner", [](Surface& s) { s.FillBox(-3, -2, 2, 1, kInk); },
       Block(0, 0, 2, 1)},
      {"a picture over the top left corner", [&](Surface& s) { s.DrawImage(-2, -3, ink4x4); },
       Block(0, 0, 1, 0)},
      {"a picture over the right edge", [&](Surface& s) { s.DrawImage(18, 4, ink4x4); },
       Block(18, 4, 19, 7)},
      {"a mask over the bottom right corner",
       [&](Surface& s) { s.BlendMask(18, 8, full3x3, kInk); }, Block(18, 8, 19, 9)},
      {"a mask over the left edge", [&](Surface& s) { s.BlendMask(-2, 5, full3x3, kInk); },
       Block(0, 5, 0, 7)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Surface surface(20, 10);
    c.draw(surface);
    EXPECT_EQ(Inked(surface), c.expected);
  }
}

TEST(Surface, BoxesIncludeBothCornersInEitherOrder) {
  Surface surface(12, 12);
  surface.FillBox(8, 6, 2, 3, kInk);
  EXPECT_EQ(Inked(surface).size(), 7u * 4u);
  EXPECT_EQ(surface.Pixel(2, 3), kInk);
  EXPECT_EQ(surface.Pixel(8, 6), kInk);

  Surface outline(12, 12);
  outline.DrawBox(1, 1, 5, 4, kInk);
  EXPECT_EQ(Inked(outline).size(), 2u * 5u + 2u * 2u);
  EXPECT_NE(outline.Pixel(3, 2), kInk);  // the inside stays
}

TEST(Surface, CopyBlockCopiesPixelForPixelEvenOverItself) {
  Surface surface(8, 8);
  for (int y = 0; y < 8; ++y)
    for (int x = 0; x < 8; ++x) surface.FillBox(x, y, x, y, static_cast<Color>(y * 8 + x));
  // Down and right by one over an overlapping source.
  ASSERT_TRUE(surface.CopyBlock(1, 1, 4, 4, 0, 0));
  for (int y = 0; y < 4; ++y)
    for (int x = 0; x < 4; ++x)
      EXPECT_EQ(surface.Pixel(x + 1, y + 1), static_cast<Color>(y * 8 + x));
  EXPECT_EQ(surface.Pixel(0, 0), 0u);
  EXPECT_EQ(surface.Pixel(5, 5), static_cast<Color>(5 * 8 + 5));
}

TEST(Surface, CopyBlockClipsAtTheEdges) {
  Surface surface(10, 10);
  surface.FillBox(0, 0, 3, 3, kInk);
  // Half of the destination lies beyond the right and bottom edges.
  ASSERT_TRUE(surface.CopyBlock(8, 8, 4, 4, 0, 0));
  EXPECT_EQ(surface.Pixel(9, 9), kInk);
  EXPECT_EQ(Inked(surface).size(), 16u + 4u);
  EXPECT_FALSE(surface.CopyBlock(20, 20, 4, 4, 0, 0));
  EXPECT_FALSE(surface.CopyBlock(0, 0, 4, 4, -10, 0));
}

TEST(Surface, BlendMaskMixesInProportionToCoverage) {
  Surface surface(4, 1);
  surface.Fill(0x000080);
  const CoverageMask mask{3, 1, {0, 255, 128}};
  surface.BlendMask(1, 0, mask, 0xFFFF00);
  EXPECT_EQ(surface.Pixel(1, 0), 0x000080u);
  EXPECT_EQ(surface.Pixel(2, 0), 0xFFFF00u);
  EXPECT_EQ(surface.Pixel(3, 0), 0x808040u);
}

TEST(Surface, ChangesCoverEveryChangedTileAndNothingFar) {
  Surface surface(100, 50);
  surface.TakeChanges();
  EXPECT_FALSE(surface.HasChanges());
  EXPECT_TRUE(surface.TakeChanges().empty());

  surface.FillBox(3, 3, 3, 3, kInk);
  surface.FillBox(99, 49, 99, 49, kInk);
  surface.FillBox(40, 0, 60, 40, kInk);
  const auto changes = surface.TakeChanges();
  auto covered = [&](int x, int y) {
    for (const PixelRect& r : changes)
      if (x >= r.x && x < r.x + r.width && y >= r.y && y < r.y + r.height) return true;
    return false;
  };
  EXPECT_TRUE(covered(3, 3));
  EXPECT_TRUE(covered(99, 49));
  EXPECT_TRUE(covered(50, 20));
  EXPECT_FALSE(covered(20, 30));  // a tile nothing touched
  for (const PixelRect& r : changes) {
    EXPECT_LE(r.x + r.width, 100);
    EXPECT_LE(r.y + r.height, 50);
  }
  EXPECT_FALSE(surface.HasChanges());
}

// Changes a screen could not take yet, handed back, come out of the next
// take again; a rectangle partly or wholly off the image marks only what
// lies on it.
TEST(Surface, ChangesHandedBackComeAgainClippedToTheImage) {
  Surface surface(100, 50);
  surface.TakeChanges();
  surface.MarkChanged(PixelRect{-20, 200, 10, 10});
  EXPECT_FALSE(surface.HasChanges()) << "nothing of it is on the image";

  surface.FillBox(40, 0, 60, 40, kInk);
  const std::vector<PixelRect> first = surface.TakeChanges();
  for (const PixelRect& r : first) surface.MarkChanged(r);
  surface.MarkChanged(PixelRect{90, 40, 50, 50});
  std::vector<PixelRect> again = surface.TakeChanges();
  auto covered = [&](int x, int y) {
    for (const PixelRect& r : again)
      if (x >= r.x && x < r.x + r.width && y >= r.y && y < r.y + r.height) return true;
    return false;
  };
  for (const PixelRect& r : first) {
    EXPECT_TRUE(covered(r.x, r.y) && covered(r.x + r.width - 1, r.y + r.height - 1));
  }
  EXPECT_TRUE(covered(99, 49));
  EXPECT_FALSE(covered(3, 45));
  for (const PixelRect& r : again) {
    EXPECT_LE(r.x + r.width, 100);
    EXPECT_LE(r.y + r.height, 50);
  }
}

// What a screen that held the picture at the last take shows after it is
// sent the changes: the kept line pixels in order, then the rectangles
// copied from the image. As in the program, nothing is sent unless the
// surface says it changed.
std::vector<Color> ScreenAfter(std::vector<Color> screen, Surface& surface,
                               std::size_t* pointsSent = nullptr) {
  if (pointsSent) *pointsSent = 0;
  if (!surface.HasChanges()) return screen;
  tessara::LinePixels lines;
  surface.TakeLinePixels(lines);
  if (pointsSent) *pointsSent = lines.points.size();
  const std::vector<PixelRect> rects = surface.TakeChanges();
  for (std::size_t run = 0; run < lines.runs.size(); ++run) {
    const std::size_t end =
        run + 1 < lines.runs.size() ? lines.runs[run + 1].first : lines.points.size();
    for (std::size_t i = lines.runs[run].first; i < end; ++i) {
      const PixelPoint p = lines.points[i];
      screen[static_cast<std::size_t>(p.y * surface.Width() + p.x)] = lines.runs[run].color;
    }
  }
  for (const PixelRect& r : rects)
    for (int y = r.y; y < r.y + r.height; ++y)
      for (int x = r.x; x < r.x + r.width; ++x)
        screen[static_cast<std::size_t>(y * surface.Width() + x)] = surface.Pixel(x, y);
  return screen;
}

std::vector<Color> PixelsOf(const Surface& surface) {
  std::vector<Color> pixels;
  for (int y = 0; y < surface.Height(); ++y)
    for (int x = 0; x < surface.Width(); ++x) pixels.push_back(surface.Pixel(x, y));
  return pixels;
}

// Whether every pixel outside the image's drawn box is black.
bool BlackOutsideDrawnBounds(const Surface& surface) {
  const PixelRect drawn = surface.DrawnBounds();
  for (int y = 0; y < surface.Height(); ++y)
    for (int x = 0; x < surface.Width(); ++x) {
      const bool inside =
          x >= drawn.x && x < drawn.x + drawn.width && y >= drawn.y && y < drawn.y + drawn.height;
      if (!inside && surface.Pixel(x, y) != 0) return false;
    }
  return true;
}

TEST(Surface, KeptLinePixelsThenTheRectanglesRebuildThePicture) {
  // Lines over lines in other colours, lines and outlines that leave the
  // image, and boxes, blocks, pictures and black fills drawn before and
  // after them, presented in steps of every mix; the screen must end as the
  // image, every step, and nothing outside the drawn box may be other than
  // black.
  Surface surface(200, 150);
  surface.StartKeepingLinePixels();
  std::vector<Color> screen = PixelsOf(surface);
  std::uint32_t state = 12345;
  auto next = [&](int below) {
    state = state * 1664525u + 1013904223u;
    return static_cast<int>((state >> 8) % static_cast<std::uint32_t>(below));
  };
  const Image picture{3, 2, {1, 2, 3, 4, 5, 6}};
  for (int step = 0; step < 300; ++step) {
    for (int op = next(6); op >= 0; --op) {
      const Color color = static_cast<Color>(next(4)) * 0x404040u;
      switch (next(8)) {
        case 0:
        case 1:
          surface.DrawLine(next(200), next(150), next(200), next(150), color);
          break;
        case 2:
          surface.DrawLine(next(260) - 30, next(210) - 30, next(260) - 30, next(210) - 30, color);
          break;
        case 3:
          surface.FillBox(next(200), next(150), next(200), next(150), color);
          break;
        case 4:
          surface.DrawBox(next(240) - 20, next(190) - 20, next(240) - 20, next(190) - 20, color);
          break;
        case 5:
          if (next(8) == 0) surface.Fill(0);
          break;
        default:
          surface.DrawImage(next(200), next(150), picture);
          surface.CopyBlock(next(200), next(150), 20, 10, next(200), next(150));
          break;
      }
    }
    ASSERT_TRUE(BlackOutsideDrawnBounds(surface)) << "after step " << step;
    screen = ScreenAfter(std::move(screen), surface);
    ASSERT_EQ(screen, PixelsOf(surface)) << "after step " << step;
    EXPECT_FALSE(surface.HasChanges());
  }
}

// The drawing steps of the animation, where lines and outlines cross the
// image's edge, must still be sent as points alone: no tile, and so nothing
// for the screen to read from the image's memory.
TEST(Surface, LinesAndOutlinesAcrossTheEdgeKeepTheirPixelsInside) {
  struct Case {
    const char* name;
    std::function<void(Surface&)> draw;
  };
  const Case cases[] = {
      {"a line from left of the image", [](Surface& s) { s.DrawLine(-2, 5, 30, 17, kInk); }},
      {"a line from above to below", [](Surface& s) { s.DrawLine(12, -3, 25, 44, kInk); }},
      {"a line that passes the image by", [](Surface& s) { s.DrawLine(-5, 10, 10, -5, kInk); }},
      {"an outline wholly inside", [](Surface& s) { s.DrawBox(3, 4, 30, 20, kInk); }},
      {"an outline over the left edge", [](Surface& s) { s.DrawBox(-4, 0, 38, 39, kInk); }},
      {"an outline one pixel high", [](Surface& s) { s.DrawBox(2, 7, 20, 7, kInk); }},
      {"an outline two pixels wide", [](Surface& s) { s.DrawBox(9, 3, 10, 30, kInk); }},
  };
  for (const Case& c : cases) {
    Surface tiled(40, 40);
    c.draw(tiled);
    Surface kept(40, 40);
    kept.StartKeepingLinePixels();
    c.draw(kept);
    tessara::LinePixels lines;
    kept.TakeLinePixels(lines);
    PixelSet sent;
    for (const PixelPoint& p : lines.points) sent.insert({p.x, p.y});
    EXPECT_EQ(sent, Inked(tiled)) << c.name;
    EXPECT_EQ(Inked(kept), Inked(tiled)) << c.name;
    EXPECT_TRUE(kept.TakeChanges().empty()) << c.name;
    EXPECT_EQ(lines.runs.size(), lines.points.empty() ? 0u : 1u) << c.name;
  }
}

TEST(Surface, KeptLinePixelsBecomeTilesPastTheirLimit) {
  // Many long lines with no present between them: the pixels held stay
  // bounded, and the picture still comes out whole.
  Surface surface(1000, 1000);
  surface.StartKeepingLinePixels();
  const std::vector<Color> screen = PixelsOf(surface);
  for (int i = 0; i < 200; ++i) surface.DrawLine(0, i, 999, 999 - i, kInk + static_cast<Color>(i));
  std::size_t pointsSent = 0;
  EXPECT_EQ(ScreenAfter(screen, surface, &pointsSent), PixelsOf(surface));
  EXPECT_GT(pointsSent, 0u);
  EXPECT_LE(pointsSent, std::size_t{1} << 17);
}

}  // namespace
}  // namespace tessara
