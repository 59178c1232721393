// Pacing to the display: the animation's presents each wait for the next
// refresh; the closing screen's sweep and Pause's idle pumps do not; and the
// deadlines the window's own pixels sleep to.
#include <gtest/gtest.h>

#include "animation/animate_lines.h"
#include "platform/refresh_pacer.h"
#include "test_support.h"

namespace tessara {
namespace {

TEST(RefreshPacer, EachPresentIsDueAtTheNextRefreshAfterThePreviousOne) {
  RefreshPacer pacer(0.010);
  struct Case {
    double now, due;
  };
  // The first goes at once; then early presents wait for the next tick,
  // late ones for the tick after the one they missed, on the same grid.
  const Case cases[] = {{5.000, 5.000}, {5.001, 5.010}, {5.010, 5.020}, {5.0305, 5.040},
                        {5.040, 5.050}, {6.003, 6.010}, {6.010, 6.020}};
  for (const Case& c : cases) EXPECT_NEAR(pacer.NextPresent(c.now), c.due, 1e-9) << c.now;
}

TEST(RefreshPacer, SleepsUntilTheDeadline) {
  const double deadline = MonotonicSeconds() + 0.02;
  SleepUntilMonotonic(deadline);
  EXPECT_GE(MonotonicSeconds(), deadline);
}

struct Counts {
  long pumps, presents, waits;
};
Counts CountsOf(const MemoryPlatform& platform) {
  return {platform.PumpCount(), platform.PresentCount(), platform.RefreshWaitCount()};
}

TEST(Pacing, EveryStepOfTheCycleWaitsOnceForTheDisplayPauseOnlyForItsOnePresent) {
  MemoryPlatform platform(700, 520);
  AnimationState state;
  state.Speed = 10;
  platform.SeedRandom(77.0f);
  BeginCycle(platform, state);
  for (state.Step = 1; state.Step <= 200; ++state.Step) DrawingStep(platform, state);
  HoldPhase(platform, state);
  OpeningWipe(platform, state);
  const Counts cycle = CountsOf(platform);
  EXPECT_EQ(cycle.pumps, 200 + 325 + 325) << "drawing, hold and wipe steps";
  EXPECT_EQ(cycle.presents, cycle.pumps) << "every step shows what the one before drew";
  EXPECT_EQ(cycle.waits, cycle.presents);

  // Pause shows the last step once and then only waits on its own clock.
  Pause(platform, 1.0);
  const Counts paused = CountsOf(platform);
  EXPECT_GT(paused.pumps - cycle.pumps, 100);
  EXPECT_EQ(paused.presents - cycle.presents, 1);
  EXPECT_EQ(paused.waits - cycle.waits, 1);
}

TEST(Pacing, TheClosingScreensTilesNeverWaitForTheDisplay) {
  testing::ProgramRun run;
  run.platform.ScheduleClickAtPump(30);
  Counts atFirstTile{};
  run.platform.onRefresh = [&] {
    if (run.platform.RefreshCount() == 1) atFirstTile = CountsOf(run.platform);
  };
  EXPECT_EQ(run.RunToEnd(), 0);
  const Counts atEnd = CountsOf(run.platform);
  EXPECT_EQ(atFirstTile.presents, 31);
  EXPECT_EQ(atFirstTile.waits, 30) << "the animation's presents wait, the first tile's does not";
  EXPECT_EQ(run.platform.RefreshCount(), 300);
  EXPECT_GE(atEnd.presents - atFirstTile.presents, 299) << "every tile is shown";
  // The band and caption go at the closing pause's first pump, at the next
  // refresh like any step's picture; the pause's other pumps show nothing.
  EXPECT_EQ(atEnd.waits, atFirstTile.waits + 1) << "the sweep waits for the display";
}

}  // namespace
}  // namespace tessara
