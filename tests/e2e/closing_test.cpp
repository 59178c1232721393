// The closing screen a mouse press brings up, its pause, and cutting the
// pause short with a second press.
#include <gtest/gtest.h>

#include <iostream>
#include <thread>

#include "x_display.h"
#include "x_session.h"

namespace tessara::e2e {
namespace {

using std::chrono::duration_cast;

long long Ms(Clock::duration d) { return duration_cast<milliseconds>(d).count(); }

class ClosingTest : public XSession {};

TEST_F(ClosingTest, PressShowsTiledIconUnderCaptionBandThenExitsAfterPause) {
  ASSERT_NO_FATAL_FAILURE(Launch());
  ASSERT_FALSE(WaitForAnimation().Empty());

  // Outside the animated area: a press anywhere on the screen counts.
  const auto clicked = Clock::now();
  Click(Connection(), 900, 700, 1);
  Clock::time_point seen;
  Clock::time_point missed;
  Image img = WaitForClosing(&seen, &missed);
  ASSERT_FALSE(img.Empty());
  ExpectClosingScreen(img);

  // The screen stands unchanged through the pause...
  std::this_thread::sleep_until(seen + milliseconds{2000});
  ASSERT_TRUE(program_.Running()) << "ended early: " << program_.Outcome()->Describe();
  const Image later = GrabScreen(Connection());
  if (!(later == img)) FailWithGrab("closing screen changed during the pause", later, "later");

  // ...for five seconds: then its window goes, and the program ends by
  // itself, successfully. The screen came up between the last grab without
  // it and the first with it, and went between the last with it and the
  // first without: the pause lies between the shortest and the longest span
  // those allow.
  Clock::time_point lastShown = Clock::now();
  Clock::time_point goneAt;
  const bool gone = WaitUntil(
      [&] {
        const auto began = Clock::now();
        if (ClosingShowing(GrabScreen(Connection()))) {
          lastShown = began;
          return false;
        }
        goneAt = Clock::now();
        return true;
      },
      kPatience, milliseconds{10});
  ASSERT_TRUE(gone) << "the closing screen still stands";
  const auto atLeast = lastShown - seen;
  const auto atMost = goneAt - missed;
  std::cout << "[ timing ] closing screen stood " << Ms(atLeast) << " to " << Ms(atMost) << " ms\n";
  EXPECT_GE(atMost, milliseconds{4900}) << Ms(atMost) << " ms at most";
  EXPECT_LE(atLeast, milliseconds{5500}) << Ms(atLeast) << " ms at least";

  const auto status = program_.WaitForExit();
  ASSERT_TRUE(status.has_value()) << "did not exit after the closing pause";
  EXPECT_TRUE(status->Succeeded()) << status->Describe();
  ExpectEndFiveSecondsAfterTheClick(duration_cast<milliseconds>(status->at - clicked));
}

TEST_F(ClosingTest, SecondPressDuringPauseEndsAtOnce) {
  ASSERT_NO_FATAL_FAILURE(Launch());
  ASSERT_FALSE(WaitForAnimation().Empty());

  // Right button inside the area: any button counts.
  const auto clicked = Clock::now();
  Click(Connection(), 320, 240, 3);
  Clock::time_point seen;
  ASSERT_FALSE(WaitForClosing(&seen).Empty());
  PauseFor(milliseconds{500});
  ExpectASecondClickEndsAtOnce(clicked, 100, 100);
}

}  // namespace
}  // namespace tessara::e2e
