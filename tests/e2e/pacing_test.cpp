// Pacing and the choice of path, seen from outside: left to itself the
// program keeps OpenGL out of its process where GL would only be Mesa's
// rasteriser on the CPU (as under Xvfb), still runs unpaced when asked, and
// paced it draws about one step per display refresh.
#include <gtest/gtest.h>

#include <fstream>
#include <iostream>
#include <string>

#include "x_display.h"
#include "x_session.h"

namespace tessara::e2e {
namespace {

constexpr int kStepsPerCycle = 4000;

// The hold phase's black frame: every pixel of the area's outline black,
// which no line of the drawing can make.
bool HoldFrameShowing(const Image& img) {
  for (int x = 0; x <= kAnimationArea.x1; ++x)
    if (img.At(x, 0) != kBlack || img.At(x, kAnimationArea.y1) != kBlack) return false;
  for (int y = 0; y <= kAnimationArea.y1; ++y)
    if (img.At(0, y) != kBlack || img.At(kAnimationArea.x1, y) != kBlack) return false;
  return true;
}

// The opening wipe's outlines reach a few columns past the area's right
// edge, which nothing else draws: white there means a hold phase has been.
bool WipeMarkShowing(const Image& img) {
  for (int y = 0; y <= kAnimationArea.y1; ++y)
    if (img.At(kAnimationArea.x1 + 2, y) != kWhite) return false;
  return true;
}

// When a grab first showed the hold phase, or nothing. Unpaced, the hold
// and the wipe pass in some milliseconds, between two grabs as often as
// not; there the wipe's mark counts too, `orItsWipe`.
std::optional<Clock::time_point> WaitForHold(Display* dpy, Program& program, milliseconds timeout,
                                             bool orItsWipe = false) {
  std::optional<Clock::time_point> seen;
  WaitUntil(
      [&] {
        const Image img = GrabScreen(dpy);
        if (HoldFrameShowing(img) || (orItsWipe && WipeMarkShowing(img))) seen = Clock::now();
        return seen.has_value() || !program.Running();
      },
      timeout, milliseconds{20});
  return seen;
}

class PacingTest : public XSession {};

TEST_F(PacingTest, DefaultEnvironmentDrawsOnTheWindowsPixelsAndRunsUnpacedWhenAsked) {
  ASSERT_NO_FATAL_FAILURE(LaunchWithEnv({{"TESSARA_UNPACED", "1"}}));
  const auto started = Clock::now();
  ASSERT_FALSE(WaitForAnimation().Empty());
  const std::string drivers = GlDriverMappings(program_.Pid());
  EXPECT_EQ(drivers, "") << "GL here is a CPU rasteriser, yet the program loaded it";
  EXPECT_GE(SharedMemoryMapped(program_.Pid()), std::size_t{1024 * 768 * 4})
      << "the window's pixels are not in shared memory";

  // Unpaced, a cycle's 4000 steps take a second or two; paced, over a
  // minute.
  const auto hold = WaitForHold(Connection(), program_, milliseconds{30000}, /*orItsWipe=*/true);
  ASSERT_TRUE(hold.has_value()) << (program_.Running() ? "no hold phase within 30 s"
                                                       : program_.Outcome()->Describe());
  std::cout << "[ timing ] launch to the hold "
            << std::chrono::duration_cast<milliseconds>(*hold - started).count() << " ms\n";
  EXPECT_EQ(GlDriverMappings(program_.Pid()), "");
}

TEST_F(PacingTest, PacedDrawsAboutOneStepPerRefresh) {
  // Xvfb reports no refresh rate, so the program paces itself to 60 Hz:
  // a cycle's drawing takes some 67 s. Runs measure 59 to 60 steps a
  // second; the band tells 60 Hz from 50 Hz, and from unpaced (hundreds of
  // steps a second or more) and stalled.
  ASSERT_NO_FATAL_FAILURE(LaunchWithEnv({{"TESSARA_UNPACED", "0"}}));
  ASSERT_FALSE(WaitForAnimation().Empty());
  const auto first = Clock::now();
  const auto hold = WaitForHold(Connection(), program_, milliseconds{110000});
  ASSERT_TRUE(hold.has_value()) << (program_.Running() ? "no hold phase within 110 s"
                                                       : program_.Outcome()->Describe());
  // The drawing steps, then the one-second pause.
  const double seconds = std::chrono::duration<double>(*hold - first).count() - 1.0;
  const double stepsPerSecond = kStepsPerCycle / seconds;
  std::cout << "[ timing ] " << stepsPerSecond << " steps/s (" << seconds << " s of drawing)\n";
  EXPECT_GE(stepsPerSecond, 55.0);
  EXPECT_LE(stepsPerSecond, 65.0);
}

}  // namespace
}  // namespace tessara::e2e
