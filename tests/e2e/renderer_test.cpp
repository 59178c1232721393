// The program through SDL's default renderer (OpenGL, on llvmpipe under
// Xvfb) rather than the window's own pixels: the texture it uploads the
// changed tiles to must give the same pictures.
#include <gtest/gtest.h>

#include "tessara_session.h"
#include "x_harness.h"

namespace tessara::e2e {
namespace {

class RendererTest : public TessaraSession {};

TEST_F(RendererTest, ShowsTheSamePicturesThroughSdlsDefaultRenderer) {
  // Vsync off, so that the steps are not held to the display's rate.
  ASSERT_NO_FATAL_FAILURE(launch_with_env({{"SDL_RENDER_VSYNC", "0"}}));
  ASSERT_FALSE(wait_for_animation().empty());
  ASSERT_TRUE(expect_one_window_over_the_screen().has_value());

  // Most frames with lines on them are exact mirrors; a grab may catch one
  // half uploaded.
  int symmetric = 0, asymmetric = 0;
  Image last;
  std::string problem;
  const auto deadline = Clock::now() + kPatience;
  while (symmetric < 5 && asymmetric < 5 && Clock::now() < deadline) {
    ASSERT_TRUE(program_.running()) << program_.exit_status()->describe();
    last = grab_screen(dpy());
    if (line_pixel_count(last, kAnimationArea) < 4) continue;
    expect_clean(black_outside_animation(last), last, "outside-renderer");
    problem = four_fold_symmetry(last);
    problem.empty() ? ++symmetric : ++asymmetric;
    pause_for(milliseconds{50});
  }
  if (symmetric < 5) fail_with_grab(problem, last, "asymmetric-renderer");

  click(dpy(), 900, 700, 1);
  Clock::time_point seen;
  const Image closing = wait_for_closing(&seen);
  ASSERT_FALSE(closing.empty());
  expect_clean(tiles_repeat(closing), closing, "tiles-renderer");
  expect_band_with_caption(closing);
  expect_clean(black_outside(closing, kClosingArea), closing, "outside-closing-renderer");

  const auto status = program_.wait_exit();
  ASSERT_TRUE(status.has_value()) << "still running long after the closing screen";
  EXPECT_TRUE(status->success()) << status->describe() << "\n" << program_.stderr_text();
}

}  // namespace
}  // namespace tessara::e2e
