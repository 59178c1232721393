// The program on a headless KWin on Wayland with Xwayland, as in a KDE
// session: an output at scale 2, and the program left to pick its way to
// the screen with both DISPLAY and WAYLAND_DISPLAY set. The area is 640x480
// of the output's physical pixels at its top-left, exact, and so is the
// closing screen, which comes at once and ends the program five seconds
// after the click.
#include <gtest/gtest.h>
#include <signal.h>

#include <filesystem>
#include <functional>
#include <iostream>
#include <string>
#include <vector>

#include "kwin_session.h"
#include "tessara_session.h"
#include "x_harness.h"

namespace tessara::e2e {
namespace {

namespace fs = std::filesystem;

// The output's size in physical pixels; its scale is 2.
struct Output {
  int width;
  int height;
};
constexpr int kScale = 2;

void PrintTo(const Output& o, std::ostream* os) { *os << o.width << "x" << o.height; }

long long ms(Clock::duration d) { return std::chrono::duration_cast<milliseconds>(d).count(); }

class KwinTest : public ::testing::Test {
 protected:
  virtual Output output() const { return {1280, 1024}; }

  void SetUp() override {
    if (const std::string why = why_no_kwin(); !why.empty()) GTEST_SKIP() << why;
    ASSERT_EQ(kwin_.start(output().width, output().height, kScale), "")
        << "headless KWin could not start";
  }

  // Off the area, near the output's bottom-right corner: a click anywhere
  // on the window counts.
  void click() { kwin_.click(output().width - 80, output().height - 24); }

  void TearDown() override {
    if (HasFailure()) {
      save(kwin_.grab(), "screen-at-teardown");
      program_.keep();
      std::cerr << "[ e2e ] kept " << program_.root().string() << "\n[ e2e ] program stderr:\n"
                << program_.stderr_text() << "\n[ e2e ] KWin log:\n"
                << kwin_.log_text() << "\n";
    }
    program_.kill_now();
    for (const LiveProcess& p : marked_processes(program_.root().string())) {
      ::kill(p.pid, SIGKILL);
    }
    kwin_.stop();
  }

  // Unpaced, with the session's environment and no driver named: the
  // program chooses between Xwayland and KWin's Wayland itself.
  void launch() {
    auto env = kwin_.client_env();
    env.erase("DISPLAY");
    env.emplace(kRunMarker, program_.root().string());
    ASSERT_EQ(program_.start_with(kwin_.x_display(), drawing_through_gl(env), {}), "")
        << "could not launch " << TESSARA_EXE;
  }

  Image wait_for(const std::function<bool(const Image&)>& showing, const std::string& what) {
    Image img;
    const bool up = wait_until([&] {
      img = kwin_.grab();
      return showing(img) || !program_.running();
    });
    if (up && showing(img)) return img;
    save(img, "no-" + what);
    ADD_FAILURE() << (program_.running() ? what + " did not appear"
                                         : "program ended before " + what + ": " +
                                               program_.exit_status()->describe());
    return {};
  }

  void expect_clean(const std::string& problems, const Image& img, const std::string& name) {
    if (problems.empty()) return;
    ADD_FAILURE() << problems << "\n  grab saved to " << save(img, name);
  }

  std::string save(const Image& img, const std::string& name) {
    const fs::path path = program_.root() / (name + ".ppm");
    if (!img.empty()) img.write_ppm(path);
    return path.string();
  }

  // The tiles are tessara.ico's pixels, the band carries its caption, and
  // the rest of the output is black.
  void expect_exact_closing_screen(const Image& img) {
    expect_clean(tiles_repeat(img), img, "tiles");
    std::string why;
    const auto icon = decode_icon_file(read_file(program_.icon_path()), &why);
    ASSERT_TRUE(icon.has_value()) << why;
    const Image tile = top_left_tile(img);
    int differ = 0;
    for (int y = 0; y < kTile; ++y) {
      for (int x = 0; x < kTile; ++x) {
        if (tile.at(x, y) != ((*icon)[static_cast<std::size_t>(y * kTile + x)] & 0xFFFFFF)) {
          ++differ;
        }
      }
    }
    EXPECT_EQ(differ, 0) << "tile pixels that differ from tessara.ico; grab saved to "
                         << save(img, "tile");
    int caption = 0, solid = 0;
    expect_clean(band_and_caption(img, &caption, &solid), img, "band");
    EXPECT_GE(caption, 300) << "caption pixels in the band";
    EXPECT_GE(solid, 50) << "solid yellow caption pixels";
    expect_clean(black_outside(img, kClosingArea), img, "outside-closing");
  }

  HeadlessKwin kwin_;
  Program program_;
};

// Scaled, the area would cover 1280x960 of the output; blurred, its lines
// would show colours of no palette entry. A second click ends the program.
TEST_F(KwinTest, AtScale2TheAreaAndTheClosingScreenAreExactPhysicalPixels) {
  ASSERT_NO_FATAL_FAILURE(launch());
  const Image first = wait_for(animation_showing, "animation");
  ASSERT_FALSE(first.empty());
  EXPECT_EQ(first.width(), output().width) << "the grab is not in physical pixels";
  expect_clean(black_outside_animation(first), first, "outside-animation");
  expect_clean(four_fold_symmetry(first), first, "symmetry");
  expect_clean(lines_in_palette_colours(first), first, "colours");
  Image later;
  const bool moving = wait_until([&] {
    later = kwin_.grab();
    return !later.empty() && area_differs(first, later);
  });
  EXPECT_TRUE(moving) << "the picture stands still";

  click();
  const Image closing =
      wait_for([](const Image& img) { return closing_showing(img) && tiles_repeat(img).empty(); },
               "whole closing screen");
  ASSERT_FALSE(closing.empty());
  ASSERT_NO_FATAL_FAILURE(expect_exact_closing_screen(closing));

  click();
  const auto status = program_.wait_exit();
  ASSERT_TRUE(status.has_value()) << "did not exit after the second click";
  EXPECT_TRUE(status->success()) << status->describe();
  EXPECT_EQ(program_.stderr_text(), "");
  // Nothing the program started on the session (a bus, a helper) runs on.
  std::vector<LiveProcess> left;
  const bool none = wait_until([&] {
    left = marked_processes(program_.root().string());
    return left.empty();
  });
  EXPECT_TRUE(none) << "still running after the program ended:" << describe(left);
}

// Every tile is there soon after the click, and the program ends five
// seconds after it, on an output of 1280x1024 and of 3840x2160 physical
// pixels. Wide bands for a loaded machine, and a screenshot of the larger
// output takes KWin a few hundred milliseconds; the figures are printed.
class KwinClosingTest : public KwinTest, public ::testing::WithParamInterface<Output> {
 protected:
  Output output() const override { return GetParam(); }
};

TEST_P(KwinClosingTest, ComesAtOnceAndEndsFiveSecondsAfterTheClick) {
  ASSERT_NO_FATAL_FAILURE(launch());
  ASSERT_FALSE(wait_for(animation_showing, "animation").empty());
  const auto clicked = Clock::now();
  click();
  Clock::time_point whole{};
  Clock::duration grab_took{};
  wait_until([&] {
    const auto began = Clock::now();
    const Image img = kwin_.grab();
    grab_took = Clock::now() - began;
    if (closing_showing(img) && tiles_repeat(img).empty()) whole = Clock::now();
    return whole != Clock::time_point{} || !program_.running();
  });
  ASSERT_NE(whole, Clock::time_point{}) << "the whole closing screen never showed";
  const auto status = program_.wait_exit(milliseconds{10000});
  ASSERT_TRUE(status.has_value()) << "still running after the closing pause";
  EXPECT_TRUE(status->success()) << status->describe();
  std::cout << "[ timing ] click to the whole closing screen " << ms(whole - clicked)
            << " ms, to the end " << ms(status->at - clicked) << " ms; a screenshot takes "
            << ms(grab_took) << " ms\n";
  EXPECT_LT(whole - clicked, milliseconds{2000});
  EXPECT_GE(status->at - clicked, milliseconds{4800});
  EXPECT_LE(status->at - clicked, milliseconds{6500});
}

INSTANTIATE_TEST_SUITE_P(Scale2, KwinClosingTest,
                         ::testing::Values(Output{1280, 1024}, Output{3840, 2160}),
                         [](const ::testing::TestParamInfo<Output>& p) {
                           return std::to_string(p.param.width) + "x" +
                                  std::to_string(p.param.height);
                         });

}  // namespace
}  // namespace tessara::e2e
