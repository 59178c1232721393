// A long run of the real animation loop on the in-memory platform: twenty
// whole cycles with no click, each starting again from a white area, a
// fresh cycle state and random positions of its own.
#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "animation/animate_lines.h"
#include "platform/memory_platform.h"
#include "platform/palette.h"

namespace tessara {
namespace {

struct StopRun {};

TEST(Soak, TwentyCyclesEachStartingFromAWhiteAreaAFreshStateAndNewPositions) {
  constexpr int kCycles = 20;
  constexpr int kWidth = 700, kHeight = 520;
  MemoryPlatform platform(kWidth, kHeight);
  AnimationState state;
  int cyclesStarted = 0;
  int badStarts = 0;
  double cycleStartClock = 0;
  std::vector<MovingSegment> starts;
  platform.onPump = [&] {
    if (state.Step != 1) return;
    ++cyclesStarted;
    const Surface& screen = platform.BackingImage();
    bool good = state.Lead == state.Trail && state.ColorIndex == kMaroon && state.TrailLag == 74 &&
                state.Speed == 10;
    // After the first cycle the wipe has left the strip right of the area
    // white too; nothing below row 482 or right of column 644 was touched.
    const int whiteRight = cyclesStarted == 1 ? 640 : 644;
    for (int y = 0; y < kHeight && good; ++y) {
      for (int x = 0; x < kWidth && good; ++x) {
        const Color seen = screen.Pixel(x, y);
        if (x <= whiteRight && y <= 480) good = seen == PaletteColor(kWhite);
        if (x > 644 || y > 482) good = seen == 0u;
      }
    }
    if (cyclesStarted > 1) {
      // Each cycle in between spent its one-second pause and no more.
      good &=
          platform.Clock() - cycleStartClock >= 1.0 && platform.Clock() - cycleStartClock < 1.01;
    }
    cycleStartClock = platform.Clock();
    // Each from random positions of its own.
    good &= std::find(starts.begin(), starts.end(), state.Lead) == starts.end();
    starts.push_back(state.Lead);
    badStarts += !good;
    if (cyclesStarted == kCycles + 1) throw StopRun{};
  };
  EXPECT_THROW(AnimateLines(platform, state), StopRun);
  EXPECT_EQ(cyclesStarted, kCycles + 1);
  EXPECT_EQ(badStarts, 0);
}

}  // namespace
}  // namespace tessara
