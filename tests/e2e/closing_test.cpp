// The closing screen a mouse press brings up, its pause, and cutting the
// pause short with a second press.
#include <gtest/gtest.h>

#include <iostream>
#include <thread>

#include "tessara_session.h"
#include "x_harness.h"

namespace tessara::e2e {
namespace {

using std::chrono::duration_cast;

long long ms(Clock::duration d) { return duration_cast<milliseconds>(d).count(); }

class ClosingTest : public TessaraSession {};

TEST_F(ClosingTest, PressShowsTiledIconUnderCaptionBandThenExitsAfterPause) {
  ASSERT_NO_FATAL_FAILURE(launch());
  ASSERT_FALSE(wait_for_animation().empty());

  // Outside the animated area: a press anywhere on the screen counts.
  click(dpy(), 900, 700, 1);
  Clock::time_point seen;
  Clock::time_point missed;
  Image img = wait_for_closing(&seen, &missed);
  ASSERT_FALSE(img.empty());

  const Image tile = top_left_tile(img);
  EXPECT_GE(distinct_colours(tile), 3) << "the icon tile is not a picture";
  expect_clean(tiles_repeat(img), img, "tiles");

  std::string why;
  const auto icon = decode_icon_file(read_file(program_.icon_path()), &why);
  ASSERT_TRUE(icon.has_value()) << why;
  int differ = 0;
  for (int y = 0; y < kTile; ++y) {
    for (int x = 0; x < kTile; ++x) {
      if (tile.at(x, y) != ((*icon)[static_cast<std::size_t>(y * kTile + x)] & 0xFFFFFF)) ++differ;
    }
  }
  EXPECT_EQ(differ, 0) << "tile pixels that differ from tessara.ico";

  expect_band_with_caption(img);

  expect_clean(black_outside(img, kClosingArea), img, "outside-closing");

  // The screen stands unchanged through the pause...
  std::this_thread::sleep_until(seen + milliseconds{2000});
  ASSERT_TRUE(program_.running()) << "ended early: " << program_.exit_status()->describe();
  const Image later = grab_screen(dpy());
  if (!(later == img)) fail_with_grab("closing screen changed during the pause", later, "later");

  // ...for five seconds: then its window goes, and the program ends by
  // itself, successfully. The screen came up between the last grab without
  // it and the first with it, and went between the last with it and the
  // first without: the pause lies between the shortest and the longest span
  // those allow.
  Clock::time_point last_shown = Clock::now();
  Clock::time_point gone_at;
  const bool gone = wait_until(
      [&] {
        const auto began = Clock::now();
        if (closing_showing(grab_screen(dpy()))) {
          last_shown = began;
          return false;
        }
        gone_at = Clock::now();
        return true;
      },
      kPatience, milliseconds{10});
  ASSERT_TRUE(gone) << "the closing screen still stands";
  const auto at_least = last_shown - seen;
  const auto at_most = gone_at - missed;
  std::cout << "[ timing ] closing screen stood " << ms(at_least) << " to " << ms(at_most)
            << " ms\n";
  EXPECT_GE(at_most, milliseconds{4900}) << ms(at_most) << " ms at most";
  EXPECT_LE(at_least, milliseconds{5500}) << ms(at_least) << " ms at least";

  const auto status = program_.wait_exit();
  ASSERT_TRUE(status.has_value()) << "did not exit after the closing pause";
  EXPECT_TRUE(status->success()) << status->describe();
}

TEST_F(ClosingTest, SecondPressDuringPauseEndsAtOnce) {
  ASSERT_NO_FATAL_FAILURE(launch());
  ASSERT_FALSE(wait_for_animation().empty());

  // Right button inside the area: any button counts.
  click(dpy(), 320, 240, 3);
  Clock::time_point seen;
  ASSERT_FALSE(wait_for_closing(&seen).empty());

  pause_for(milliseconds{500});
  ASSERT_TRUE(program_.running()) << "ended before the second press: "
                                  << program_.exit_status()->describe();
  const auto pressed = Clock::now();
  click(dpy(), 100, 100, 1);

  const auto status = program_.wait_exit();
  ASSERT_TRUE(status.has_value()) << "did not exit after the second press";
  EXPECT_TRUE(status->success()) << status->describe();
  // The rest of the pause would be 4.5 s.
  EXPECT_LT(status->at - pressed, milliseconds{2500}) << ms(status->at - pressed) << " ms";
}

}  // namespace
}  // namespace tessara::e2e
