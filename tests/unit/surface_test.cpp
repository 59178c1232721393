// The backing image's drawing: exact pixels, mirror-exact lines, clipping,
// block copies and the record of what changed.
#include "platform/surface.h"

#include <gtest/gtest.h>

#include <set>
#include <utility>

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

PixelSet LinePixels(int x1, int y1, int x2, int y2) {
  Surface surface(641, 481);
  surface.DrawLine(x1, y1, x2, y2, kInk);
  return Inked(surface);
}

struct LineCase {
  int x1, y1, x2, y2;
};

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
  const PixelSet line = LinePixels(x1, y1, x2, y2);
  PixelSet acrossX, acrossY;
  for (const auto& [x, y] : line) {
    acrossX.insert({640 - x, y});
    acrossY.insert({x, 480 - y});
  }
  EXPECT_EQ(LinePixels(640 - x1, y1, 640 - x2, y2), acrossX);
  EXPECT_EQ(LinePixels(x1, 480 - y1, x2, 480 - y2), acrossY);
}

TEST_P(MirroredLines, IsConnectedAndIncludesBothEnds) {
  const auto [x1, y1, x2, y2] = GetParam();
  const PixelSet line = LinePixels(x1, y1, x2, y2);
  EXPECT_TRUE(line.count({x1, y1}));
  EXPECT_TRUE(line.count({x2, y2}));
  // One pixel per step along the longer axis: no gaps, no doubled pixels.
  EXPECT_EQ(line.size(),
            static_cast<std::size_t>(std::max(std::abs(x2 - x1), std::abs(y2 - y1)) + 1));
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

TEST(Surface, ClipsEverythingToTheImage) {
  Surface surface(20, 10);
  surface.DrawLine(-30, -4, 50, 14, kInk);
  surface.DrawBox(-5, -5, 25, 15, kInk);
  surface.FillBox(15, 8, 40, 40, kInk);
  surface.SetPixel(20, 0, kInk);
  surface.SetPixel(-1, 3, kInk);
  for (const auto& [x, y] : Inked(surface)) {
    EXPECT_TRUE(x >= 0 && x < 20 && y >= 0 && y < 10);
  }
  EXPECT_EQ(surface.Pixel(19, 9), kInk);  // the filled corner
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
    for (int x = 0; x < 8; ++x) surface.SetPixel(x, y, static_cast<Color>(y * 8 + x));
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

  surface.SetPixel(3, 3, kInk);
  surface.SetPixel(99, 49, kInk);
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

}  // namespace
}  // namespace tessara
