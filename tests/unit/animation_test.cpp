// The animation cycle on the in-memory platform: what a viewer would see
// after each phase, the trail's exact erasing, and the timing routines.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <map>
#include <vector>

#include "animation/animate_lines.h"
#include "platform/memory_platform.h"
#include "platform/palette.h"

namespace tessara {
namespace {

constexpr int kScreenWidth = 700, kScreenHeight = 520;
const Color kWhiteColor = PaletteColor(kWhite);

struct StopRun {};

// A seed whose cycles end with lines below the area.
constexpr float kSeedReachingBelow = 2.5f;

struct Animation : ::testing::Test {
  MemoryPlatform platform{kScreenWidth, kScreenHeight};
  AnimationState state;

  Animation() {
    state.Speed = 10;
    platform.SeedRandom(4242.5f);
  }
  const Surface& Screen() { return platform.BackingImage(); }

  bool AreaIsSymmetric() {
    for (int y = 0; y <= 480; ++y)
      for (int x = 0; x <= 640; ++x) {
        const Color here = Screen().Pixel(x, y);
        if (here != Screen().Pixel(640 - x, y) || here != Screen().Pixel(x, 480 - y)) {
          ADD_FAILURE() << "not symmetric at (" << x << "," << y << ")";
          return false;
        }
      }
    return true;
  }
};

TEST_F(Animation, BeginCycleFillsTheAreaWhiteAndSeedsBothSegments) {
  platform.ScriptRandom({0.25, 0.5, 1.0 - 1e-12, 0.0});
  BeginCycle(platform, state);
  const MovingSegment expected{160, 240, 640, 0, -2, 2, 2, -1};
  EXPECT_EQ(state.Lead, expected);
  EXPECT_EQ(state.Trail, expected);
  EXPECT_EQ(state.ColorIndex, 4) << "maroon";
  EXPECT_EQ(state.TrailLag, 74);
  for (const auto& [x, y] : {std::pair{0, 0}, {640, 480}, {320, 240}})
    EXPECT_EQ(Screen().Pixel(x, y), kWhiteColor);
  EXPECT_EQ(Screen().Pixel(641, 0), 0u);
  EXPECT_EQ(Screen().Pixel(0, 481), 0u);
}

// Draws each recorded step's lead lines on their own and collects the pixels.
std::vector<std::pair<int, int>> FigurePixels(const MovingSegment& segment) {
  Surface scratch(kScreenWidth, kScreenHeight);
  for (const LineFigure& line : MirroredFigures(segment))
    scratch.DrawLine(line.x1, line.y1, line.x2, line.y2, 1);
  std::vector<std::pair<int, int>> pixels;
  for (int y = 0; y < kScreenHeight; ++y)
    for (int x = 0; x < kScreenWidth; ++x)
      if (scratch.Pixel(x, y) == 1) pixels.push_back({x, y});
  return pixels;
}

TEST_F(Animation, OnlyTheLatestSeventyFourStepsStayOnScreen) {
  platform.ScriptRandom({0.1, 0.3, 0.8, 0.6});
  BeginCycle(platform, state);
  std::vector<MovingSegment> leadAt{MovingSegment{}};  // index = step
  std::vector<Color> colorAt{0};
  for (std::int16_t step = 1; step <= 300; ++step) {
    leadAt.push_back(state.Lead);
    colorAt.push_back(PaletteColor(state.ColorIndex));
    state.Step = step;
    DrawingStep(platform, state);
    if (step != 74 && step != 75 && step != 150 && step != 300) continue;

    // Every pixel of the area should be white, or the colour of the newest
    // recent step that covers it, unless a later erasing line crossed it.
    const int oldest = std::max(1, step - 73);
    std::map<std::pair<int, int>, Color> expected;
    for (int s = oldest; s <= step; ++s)
      for (const auto& pixel : FigurePixels(leadAt[static_cast<std::size_t>(s)]))
        expected[pixel] = colorAt[static_cast<std::size_t>(s)];
    std::map<std::pair<int, int>, bool> erasedLater;
    for (int s = std::max(75, oldest); s <= step; ++s)
      for (const auto& pixel : FigurePixels(leadAt[static_cast<std::size_t>(s - 74)]))
        erasedLater[pixel] = true;

    int wrong = 0;
    for (int y = 0; y <= 482; ++y) {
      for (int x = 0; x <= 642; ++x) {
        const auto found = expected.find({x, y});
        const Color seen = Screen().Pixel(x, y);
        const bool insideArea = x <= 640 && y <= 480;
        if (found == expected.end()) {
          // Nothing recent here: white inside the area; outside it black, or
          // white where an old line was erased.
          wrong += insideArea ? seen != kWhiteColor : seen != 0u && seen != kWhiteColor;
        } else if (!erasedLater.count({x, y})) {
          wrong += seen != found->second;
        }
      }
    }
    EXPECT_EQ(wrong, 0) << "after step " << step;
  }
}

TEST_F(Animation, ThePictureIsMirrorSymmetricAtEveryStage) {
  BeginCycle(platform, state);
  for (std::int16_t step = 1; step <= 4000; ++step) {
    state.Step = step;
    DrawingStep(platform, state);
    if (step == 1 || step == 74 || step == 75 || step == 1234 || step == 4000) {
      EXPECT_TRUE(AreaIsSymmetric()) << "after step " << step;
    }
  }
  EXPECT_EQ(state.SpinCounter, 1001) << "a drawing step spins 1000 counts";
  state.Step = 4001;
  HoldPhase(platform, state);
  EXPECT_TRUE(AreaIsSymmetric()) << "after the hold phase";
  EXPECT_EQ(state.SpinCounter, 501) << "a hold step spins 500 counts";
}

TEST_F(Animation, AWholeCycleEndsWithTheAreaAndTheStripRightOfItWhite) {
  // The one-second pause sleeps through the in-memory clock.
  AnimationCycle(platform, state);
  for (int y = 0; y < kScreenHeight; ++y) {
    for (int x = 0; x < kScreenWidth; ++x) {
      const Color seen = Screen().Pixel(x, y);
      if (x <= 644 && y <= 480) {
        ASSERT_EQ(seen, kWhiteColor) << x << "," << y;
      } else if (y > 482 || x > 644) {
        ASSERT_EQ(seen, 0u) << x << "," << y;  // lines reach at most two rows below
      }
    }
  }
  EXPECT_EQ(state.Step, 4001);
  EXPECT_EQ(state.WipeCounter, 326);
  EXPECT_EQ(state.WipeLeft, -5);
  EXPECT_EQ(state.WipeRight, 645);
  EXPECT_EQ(state.SpinCounter, 501);
}

// Nothing the animation does clears what lies outside the area: from the
// first wipe on, the strip it leaves right of column 640 stays white through
// the next cycle, whose lines never reach past column 642, and the two rows
// below the area keep the pixels the last lines of a cycle left there,
// through the pause, the hold, the wipe and the next cycle's white fill.
TEST_F(Animation, FromTheFirstWipeOnTheStripRightOfTheAreaStaysWhiteAndTheRowsBelowKeepTheirLines) {
  // This seed's last 74 steps reach below the area in both cycles.
  platform.SeedRandom(kSeedReachingBelow);
  constexpr char kNoLineBelow[] =
      "no line pixel left below the area: lines clipped to it, or a seed whose last steps keep "
      "off the bottom";
  using Rows = std::vector<Color>;
  auto rowsBelow = [&] {
    Rows rows;
    for (int y = 481; y <= 482; ++y)
      for (int x = 0; x <= 642; ++x) rows.push_back(Screen().Pixel(x, y));
    return rows;
  };
  auto stripIsWhite = [&](int fromColumn) {
    for (int y = 0; y <= 480; ++y)
      for (int x = fromColumn; x <= 644; ++x)
        if (Screen().Pixel(x, y) != kWhiteColor) return false;
    return true;
  };
  auto linePixels = [](const Rows& rows) {
    return std::count_if(rows.begin(), rows.end(),
                         [](Color c) { return c != 0u && c != kWhiteColor; });
  };

  // The rows below as the last drawing step of a cycle left them, taken at
  // the first pump after it.
  Rows leftBelow;
  auto keepWhatTheStepsLeft = [&] {
    if (state.Step == 4001 && leftBelow.empty()) leftBelow = rowsBelow();
  };
  platform.onPump = keepWhatTheStepsLeft;
  AnimationCycle(platform, state);
  const Rows firstCycleBelow = leftBelow;
  ASSERT_GT(linePixels(firstCycleBelow), 0) << kNoLineBelow;
  EXPECT_TRUE(stripIsWhite(641)) << "after the first wipe";
  EXPECT_EQ(rowsBelow(), firstCycleBelow) << "after the first pause, hold and wipe";

  int pumpsWithoutStrip = 0;
  bool belowKeptAtFirstStep = false;
  platform.onPump = [&] {
    if (state.Step == 1) {
      belowKeptAtFirstStep = rowsBelow() == firstCycleBelow;
      leftBelow.clear();
    }
    pumpsWithoutStrip += !stripIsWhite(643);
    keepWhatTheStepsLeft();
  };
  AnimationCycle(platform, state);
  EXPECT_TRUE(belowKeptAtFirstStep) << "the second cycle's white fill touched the rows below";
  EXPECT_EQ(pumpsWithoutStrip, 0) << "pumps of the second cycle with columns 643-644 not white";
  ASSERT_GT(linePixels(leftBelow), 0) << kNoLineBelow;
  EXPECT_TRUE(stripIsWhite(641)) << "after the second wipe";
  EXPECT_EQ(rowsBelow(), leftBelow) << "after the second pause, hold and wipe";
  for (int y = 0; y < kScreenHeight; ++y) {
    for (int x = 0; x < kScreenWidth; ++x) {
      if (x > 644 || y > 482) {
        ASSERT_EQ(Screen().Pixel(x, y), 0u) << x << "," << y;
      }
    }
  }
}

TEST_F(Animation, TheHoldPhaseDrawsTheBlackFrameAroundTheArea) {
  BeginCycle(platform, state);
  HoldPhase(platform, state);
  for (const auto& [x, y] :
       {std::pair{0, 0}, {640, 0}, {0, 480}, {640, 480}, {320, 0}, {0, 240}, {640, 240}}) {
    EXPECT_EQ(Screen().Pixel(x, y), 0u) << x << "," << y;
  }
  EXPECT_EQ(Screen().Pixel(1, 1), kWhiteColor);
  EXPECT_EQ(platform.PumpCount(), 325) << "hold steps";
}

// Fields: X1 Y1 X2 Y2 VX1 VY1 VX2 VY2, before the step moves them.
TEST_F(Animation, EveryBounceOfTheLeadDrawsANewColourAndTheLastDecides) {
  const MovingSegment inside{100, 100, 200, 200, -2, 2, 2, -1};
  const struct {
    const char* what;
    MovingSegment lead, trail;
    std::int16_t step;
    std::vector<double> fractions;  // scripted, one per expected draw
    std::int16_t color;             // the colour after the step
  } cases[] = {
      {"no bounce", inside, inside, 1, {}, kMaroon},
      {"X1 to 4", {6, 100, 200, 200, -2, 2, 2, -1}, inside, 1, {0.5}, 8},
      {"X2 to 642", {100, 100, 640, 200, -2, 2, 2, -1}, inside, 1, {0.9}, 14},
      {"Y1 and Y2 near the top: two draws, the second decides",
       {100, 6, 200, 6, -2, -2, 2, -1},
       inside,
       1,
       {0.2, 0.9},
       14},
      {"a corner: four draws, the last black",
       {640, 480, 6, 6, 2, 2, -2, -1},
       inside,
       1,
       {0.1, 0.4, 0.7, 0.0},
       kBlack},
      {"the last of two draws white", {6, 6, 200, 200, -2, -2, 2, -1}, inside, 1, {0.3, 0.99}, 15},
      {"the trail bounces, the lead does not",
       inside,
       {640, 480, 6, 6, 2, 2, -2, -1},
       75,
       {},
       kMaroon},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    MemoryPlatform memory(kScreenWidth, kScreenHeight);
    AnimationState s;
    s.Speed = 10;
    s.TrailLag = 74;
    s.ColorIndex = kMaroon;
    s.Lead = c.lead;
    s.Trail = c.trail;
    s.Step = c.step;
    for (const double f : c.fractions) memory.ScriptRandom({f});
    const long drawsBefore = memory.RandomCount();
    DrawingStep(memory, s);
    EXPECT_EQ(memory.RandomCount() - drawsBefore, static_cast<long>(c.fractions.size()));
    EXPECT_EQ(s.ColorIndex, c.color);
    // This step's lines were drawn before the bounce, in the colour before it.
    EXPECT_EQ(memory.BackingImage().Pixel(c.lead.X1, c.lead.Y1), PaletteColor(kMaroon));
  }
}

TEST_F(Animation, TheWipeOpensFromTheMiddleColumnOutwardAColumnPairAStep) {
  BeginCycle(platform, state);
  const Color before = PaletteColor(kMaroon);
  platform.FillBox(0, 0, 640, 480, before);
  // Rows where the box's top and bottom edges run and rows where only its
  // sides do.
  const int rows[] = {0, 1, 240, 479, 480};
  int wrongSteps = 0;
  platform.onPump = [&] {
    // At the kth step's pump the first k − 1 outlines are drawn: columns
    // 320 − (k − 2) to 320 + (k − 2) are white.
    const int opened = static_cast<int>(platform.PumpCount()) - 2;
    for (const int y : rows) {
      for (int x = 0; x <= 644; ++x) {
        const bool white = Screen().Pixel(x, y) == kWhiteColor;
        const bool expected = std::abs(x - 320) <= opened;
        if (x <= 640 ? white != expected : white && !expected) {
          if (++wrongSteps <= 3) ADD_FAILURE() << "step " << opened + 2 << " at " << x << "," << y;
          return;
        }
      }
    }
  };
  OpeningWipe(platform, state);
  EXPECT_EQ(platform.PumpCount(), 325) << "wipe steps";
  EXPECT_EQ(wrongSteps, 0);
  // The last outline reaches x = −4 and x = 644.
  for (int y = 0; y <= 480; ++y)
    for (int x = 0; x <= 644; ++x) ASSERT_EQ(Screen().Pixel(x, y), kWhiteColor) << x << "," << y;
  EXPECT_EQ(Screen().Pixel(645, 0), 0u);
}

// From a clock start in the day and from one a moment before midnight,
// where the clock restarts from 0.
TEST(Pause, WaitsTheWholeTimeHandlingEventsAsItGoesAcrossMidnightToo) {
  const struct {
    const char* what;
    double start;
  } cases[] = {{"in the day", 100.0}, {"across midnight", 86399.7}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    MemoryPlatform platform(1, 1);
    platform.SetClock(c.start);
    // A pause that never sees its time pass would wait for ever.
    platform.onPump = [&] {
      if (platform.PumpCount() > 10000) throw StopRun{};
    };
    ASSERT_NO_THROW(Pause(platform, 1.0));
    EXPECT_GE(platform.Clock(), c.start + 1.0);
    EXPECT_LE(platform.Clock(), c.start + 1.006);
    // It sleeps between readings rather than spinning, yet looks often.
    EXPECT_GT(platform.PumpCount(), 100);
    EXPECT_LT(platform.PumpCount(), 1000);
  }
}

TEST(Pause, ZeroSecondsReturnsWithoutHandlingAnyEvent) {
  MemoryPlatform platform(1, 1);
  platform.SetClockTick(0.001);
  Pause(platform, 0.0);
  EXPECT_EQ(platform.PumpCount(), 0);
}

}  // namespace
}  // namespace tessara
