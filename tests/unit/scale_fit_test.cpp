// The drawing area's surface at a scale: whole pixels on a whole logical
// length, one buffer pixel per physical pixel.
#include "platform/wayland/scale_fit.h"

#include <gtest/gtest.h>

#include <utility>

namespace tessara {
namespace {

struct FitCase {
  int needed;
  int scale120;
  int windowLogical;
  AreaSide expected;
};

void PrintTo(const FitCase& c, std::ostream* os) {
  *os << c.needed << " pixels at " << c.scale120 << "/120 in " << c.windowLogical;
}

class FitAreaSideTest : public ::testing::TestWithParam<FitCase> {};

TEST_P(FitAreaSideTest, CoversWhatIsDrawnInWholePixelsOrTakesTheWindow) {
  const FitCase& c = GetParam();
  const AreaSide side = FitAreaSide(c.needed, c.scale120, c.windowLogical);
  EXPECT_EQ(side, c.expected);
  // Wherever the side is short of the window, its pixels are exactly its
  // logical length at the scale, and no fewer than needed.
  if (side.logical < c.windowLogical) {
    EXPECT_EQ(static_cast<long long>(side.logical) * c.scale120,
              static_cast<long long>(side.pixels) * kScaleDenominator);
    EXPECT_GE(side.pixels, c.needed);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Scales, FitAreaSideTest,
    ::testing::Values(FitCase{648, 120, 1024, {648, 648}},     // scale 1
                      FitCase{648, 240, 1024, {324, 648}},     // 2
                      FitCase{649, 240, 1024, {325, 650}},     // 2, an odd need
                      FitCase{648, 180, 768, {432, 648}},      // 1.5: even logical lengths
                      FitCase{488, 150, 614, {392, 490}},      // 1.25: multiples of 4
                      FitCase{648, 210, 1097, {372, 651}},     // 1.75: multiples of 4
                      FitCase{648, 360, 1280, {216, 648}},     // 3
                      FitCase{648, 121, 1000, {720, 726}},     // a scale of no short step
                      FitCase{648, 180, 400, {400, 600}},      // the window is smaller
                      FitCase{1366, 180, 911, {911, 1367}}));  // the whole of a non-whole window

// Damage widened to these many pixels covers whole logical units, which a
// compositor scaling the buffer cannot round into fewer pixels.
TEST(WholeStepPixelsTest, MakesWholeLogicalUnits) {
  for (const auto& [scale, pixels] :
       {std::pair{120, 1}, {150, 5}, {180, 3}, {210, 7}, {240, 2}, {360, 3}, {121, 121}}) {
    EXPECT_EQ(WholeStepPixels(scale), pixels) << scale;
    EXPECT_EQ(pixels * kScaleDenominator % scale, 0) << scale;
  }
}

TEST(ScaleFromSizesTest, ReadsTheScaleInWholeHundredTwentieths) {
  EXPECT_EQ(ScaleFromSizes(2048, 1024), 240);
  EXPECT_EQ(ScaleFromSizes(1152, 768), 180);
  // A logical width the compositor rounded: 1366 / 1.5 = 910.67.
  EXPECT_EQ(ScaleFromSizes(1366, 911), 180);
  EXPECT_EQ(ScaleFromSizes(1920, 1097), 210);
  EXPECT_EQ(ScaleFromSizes(0, 1024), 120);
  EXPECT_EQ(PhysicalOf(911, 180), 1367);  // 1366.5 rounds away from zero
  EXPECT_EQ(PhysicalOf(614, 150), 768);
}

}  // namespace
}  // namespace tessara
