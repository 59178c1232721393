// Moving and bouncing a segment, and the random numbers that pick positions
// and colours.
#include "animation/moving_segment.h"

#include <gtest/gtest.h>

#include <array>

#include "animation/animate_lines.h"
#include "platform/memory_platform.h"
#include "platform/random_source.h"
#include "platform/rounding.h"

namespace tessara {
namespace {

// Checks the arithmetic beneath the animation: moving, bouncing and mirroring a segment, rounding,
// and random draws. A StepCase holds a segment before and after one step; MoveSegment must run
// before BounceSegment, which judges the moved coordinates, alters velocities only and returns how
// many edge tests held. That count includes a test that leaves the velocity as it was, as when an
// end point is still near the edge but already moving back. The random tests reach RandomUpTo
// through a MemoryPlatform, seeded to measure the spread or scripted to hit chosen fractions.
struct StepCase {
  const char* what;
  MovingSegment before;  // before the move
  MovingSegment after;   // after the move and the edge tests
  int bounces;
};

// Fields: X1 Y1 X2 Y2 VX1 VY1 VX2 VY2. Each coordinate moves by its own
// velocity, then the edge tests look at where it went.
// clang-format off
const StepCase kSteps[] = {
    {"inside, nothing holds", {102, 98, 198, 201, -2, 2, 2, -1}, {100, 100, 200, 200, -2, 2, 2, -1}, 0},
    {"onto the limits, which do not bounce", {638, 478, 8, 7, 2, 2, -2, -1}, {640, 480, 6, 6, 2, 2, -2, -1}, 0},
    {"X1 past the right edge", {639, 98, 198, 201, 2, 2, 2, -1}, {641, 100, 200, 200, -2, 2, 2, -1}, 1},
    {"X1 from 0 to -2", {0, 98, 198, 201, -2, 2, 2, -1}, {-2, 100, 200, 200, 2, 2, 2, -1}, 1},
    {"X2 near the left edge", {102, 98, 6, 201, -2, 2, -2, -1}, {100, 100, 4, 200, -2, 2, 2, -1}, 1},
    {"X2 past the right edge", {102, 98, 640, 201, -2, 2, 2, -1}, {100, 100, 642, 200, -2, 2, -2, -1}, 1},
    {"Y1 past the bottom", {102, 480, 198, 201, -2, 2, 2, -1}, {100, 482, 200, 200, -2, -2, 2, -1}, 1},
    {"Y1 near the top", {102, 6, 198, 201, -2, -2, 2, -1}, {100, 4, 200, 200, -2, 2, 2, -1}, 1},
    {"Y2 past the bottom goes up by 2", {102, 98, 198, 480, -2, 2, 2, 1}, {100, 100, 200, 481, -2, 2, 2, -2}, 1},
    {"Y2 near the top comes down by only 1", {102, 98, 198, 6, -2, 2, 2, -1}, {100, 100, 200, 5, -2, 2, 2, 1}, 1},
    {"still beyond while already moving back", {2, 98, 198, 201, 2, 2, 2, -1}, {4, 100, 200, 200, 2, 2, 2, -1}, 1},
    {"a corner: every coordinate at once", {640, 480, 2, 1, 2, 2, -2, -1}, {642, 482, 0, 0, -2, -2, 2, 1}, 4},
    // One end point's way off the left edge: it turns at 2, bounces once
    // more at 4 and no longer at 6.
    {"X2 from 4 to 2", {300, 200, 4, 200, 0, 0, -2, 0}, {300, 200, 2, 200, 0, 0, 2, 0}, 1},
    {"X2 from 2 to 4", {300, 200, 2, 200, 0, 0, 2, 0}, {300, 200, 4, 200, 0, 0, 2, 0}, 1},
    {"X2 from 4 to 6", {300, 200, 4, 200, 0, 0, 2, 0}, {300, 200, 6, 200, 0, 0, 2, 0}, 0},
};
// clang-format on

TEST(MoveAndBounceSegment, AddTheVelocitiesThenApplyTheEightEdgeTests) {
  for (const StepCase& c : kSteps) {
    // Works on a copy, since both calls change the segment in place and the table is constant.
    MovingSegment segment = c.before;
    MoveSegment(segment);
    // For Y2 near the top, 6 - 1 gives 5, which is below the limit of 6, so VY2 becomes 1 and one
    // bounce is counted. Velocities are set to fixed values, not negated: at 481, a VY2 of 1
    // becomes -2.
    EXPECT_EQ(BounceSegment(segment), c.bounces) << c.what;
    EXPECT_EQ(segment, c.after) << c.what;
  }
}

TEST(MirroredFigures, AreThePlaceAndItsThreeMirrorsInDrawingOrder) {
  // Mirroring takes x to 640 - x and y to 480 - y, so 10 becomes 630 and 470 becomes 10. The
  // velocities play no part and are left at zero.
  const MovingSegment segment{10, 20, 600, 470, 0, 0, 0, 0};
  const auto figures = MirroredFigures(segment);
  const std::array<std::array<int, 4>, 4> expected = {
      {{10, 20, 600, 470}, {630, 20, 40, 470}, {10, 460, 600, 10}, {630, 460, 40, 10}}};
  for (std::size_t i = 0; i < 4; ++i) {
    // The extra parentheses are needed because the preprocessor would otherwise split the macro's
    // arguments at the commas inside the braces.
    EXPECT_EQ((std::array<int, 4>{figures[i].x1, figures[i].y1, figures[i].x2, figures[i].y2}),
              expected[i]);
  }
}

TEST(RoundHalfEven, RoundsHalvesToTheEvenNeighbour) {
  // 0.49999999999999994 is the largest double below one half; adding 0.5 and truncating would
  // wrongly give 1. 14.500000000000002 lies just above a half, so it goes up while 14.5 goes down
  // to the even 14.
  const std::pair<double, int> cases[] = {{0.0, 0},
                                          {0.49999999999999994, 0},
                                          {0.5, 0},
                                          {1.5, 2},
                                          {2.5, 2},
                                          {14.5, 14},
                                          {14.500000000000002, 15},
                                          {-0.5, 0},
                                          {-1.5, -2},
                                          {639.5, 640},
                                          {2.4999, 2},
                                          {2.6, 3}};
  for (const auto& [value, rounded] : cases) EXPECT_EQ(RoundHalfEven(value), rounded) << value;
}

TEST(RandomUpTo, GivesTheEndsHalfAsOftenAsTheOthers) {
  MemoryPlatform platform(1, 1);
  // A fixed seed makes the counts the same on every run, so the tolerance cannot fail by chance.
  platform.SeedRandom(12345.678f);
  constexpr int kDraws = 600000;
  std::array<int, 16> counts{};
  for (int i = 0; i < kDraws; ++i) {
    const std::int16_t value = RandomUpTo(platform, 15);
    // These range checks must stop the test before the value is used as an index into the 16
    // counters.
    ASSERT_GE(value, 0);
    ASSERT_LE(value, 15);
    ++counts[static_cast<std::size_t>(value)];
  }
  // Each inner value has probability 1/15, each end 1/30; allow 5%.
  const double inner = kDraws / 15.0;
  for (int v = 1; v <= 14; ++v)
    EXPECT_NEAR(counts[static_cast<std::size_t>(v)], inner, inner * 0.05) << v;
  // An end gathers only half a unit of the scaled range, 0 to 0.5 for the value 0, so about 20000
  // draws are expected against 40000 for an inner value. The margin stays at 2000.
  EXPECT_NEAR(counts[0], inner / 2, inner * 0.05);
  EXPECT_NEAR(counts[15], inner / 2, inner * 0.05);
}

TEST(RandomUpTo, RoundsTheDoubleProductOnceHalvesToEven) {
  MemoryPlatform platform(1, 1);
  // 0.5 × 15 and 0.625 × 4 are exact halves. 321.49999999 would become
  // 321.5 in single precision and then 322.
  platform.ScriptRandom({0.5, 0.625, 0.375, 0.99999999, 0.0, 321.49999999 / 640.0});
  // Each call takes the next scripted fraction, so the order of these lines matters: 7.5 gives 8,
  // 2.5 gives 2, 1.5 gives 2, and 14.99999985 gives 15.
  EXPECT_EQ(RandomUpTo(platform, 15), 8);
  EXPECT_EQ(RandomUpTo(platform, 4), 2);
  EXPECT_EQ(RandomUpTo(platform, 4), 2);
  EXPECT_EQ(RandomUpTo(platform, 15), 15);
  EXPECT_EQ(RandomUpTo(platform, 15), 0);
  EXPECT_EQ(RandomUpTo(platform, 640), 321);
}

TEST(RandomSource, StaysBelowOneAndRepeatsForTheSameSeed) {
  RandomSource a, b;
  a.Seed(3600.25f);
  b.Seed(3600.25f);
  for (int i = 0; i < 10000; ++i) {
    // Kept in a variable because another call would advance a and put it out of step with b.
    const double fraction = a.Fraction();
    ASSERT_GE(fraction, 0.0);
    ASSERT_LT(fraction, 1.0);
    ASSERT_EQ(fraction, b.Fraction());
  }
}

}  // namespace
}  // namespace tessara
