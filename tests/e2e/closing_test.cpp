// The closing screen a mouse press brings up, its pause, and cutting the
// pause short with a second press.
#include <gtest/gtest.h>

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
  Image img = wait_for_closing(&seen);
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

  // ...and then the program ends by itself, successfully.
  const auto status = program_.wait_exit();
  ASSERT_TRUE(status.has_value()) << "did not exit after the closing pause";
  EXPECT_TRUE(status->success()) << status->describe();
  const auto pause = status->at - seen;
  EXPECT_GE(pause, milliseconds{4000}) << ms(pause) << " ms";
  EXPECT_LE(pause, milliseconds{8000}) << ms(pause) << " ms";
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
