// The program in a GNOME session: a headless GNOME Shell on one virtual
// monitor, with Xwayland, the program started with both DISPLAY and
// WAYLAND_DISPLAY set and left to pick its way to the screen. Pictures come
// from the shell's screenshots, clicks from mutter's remote desktop pointer.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <iostream>
#include <string>

#include "gnome_session.h"
#include "tessara_session.h"
#include "wayland_harness.h"
#include "x_harness.h"

namespace tessara::e2e {
namespace {

namespace fs = std::filesystem;

struct Monitor {
  const char* name;
  int width;
  int height;
  int scale;
  bool through_x;  // the driver the program takes there
};

void PrintTo(const Monitor& m, std::ostream* os) { *os << m.name; }

class GnomeShellTest : public ::testing::TestWithParam<Monitor> {
 protected:
  void SetUp() override {
    // The shell, its buses and the program run as nobody, as a session is a
    // user's; only root can hand a process to another user.
    if (geteuid() != 0)
      GTEST_SKIP() << "not root: the GNOME session runs as nobody, which needs root";
    const Monitor& m = GetParam();
    ASSERT_EQ(shell_.start(m.width, m.height, m.scale), "")
        << "headless GNOME Shell could not start";
    ASSERT_TRUE(hand_program_to(program_, shell_.account()));
  }

  void TearDown() override {
    if (HasFailure()) {
      const Image img = shell_.grab();
      if (!img.empty()) img.write_ppm(program_.root() / "screen-at-teardown.ppm");
      program_.keep();
      std::cerr << "[ e2e ] kept " << program_.root().string() << "\n[ e2e ] program stderr:\n"
                << program_.stderr_text() << "\n[ e2e ] gnome-shell log:\n"
                << shell_.log_text() << "\n";
    }
    program_.kill_now();
    for (const LiveProcess& p : marked_processes(program_.root().string())) {
      ::kill(p.pid, SIGKILL);
    }
    shell_.stop();
  }

  // Unpaced, as the session's user, in the session's environment: X and
  // Wayland both there, no driver named.
  void launch() {
    std::map<std::string, std::string> env = {{"SDL_RENDER_VSYNC", "0"},
                                              {kRunMarker, program_.root().string()}};
    env.merge(shell_.client_env());
    LaunchOptions options;
    options.uid = shell_.account().uid;
    options.gid = shell_.account().gid;
    ASSERT_EQ(program_.start_with(shell_.x_display(), drawing_through_gl(env), options), "")
        << "could not launch " << TESSARA_EXE;
  }

  Image wait_for(const std::function<Image()>& grab,
                 const std::function<bool(const Image&)>& showing, const std::string& what) {
    Image img;
    const bool up = wait_until([&] {
      img = grab();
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

  HeadlessGnomeShell shell_;
  Program program_;
};

// One image pixel is one physical pixel at the monitor's scale: the area is
// 640x480 of them at the top-left, black around it, mirrored exactly; the
// closing screen likewise. The tiles come at once after the click, and the
// program ends five seconds after it. The timing bands are wide; the
// figures are printed.
TEST_P(GnomeShellTest, ShowsEveryPixelAsItIsAndEndsFiveSecondsAfterTheClick) {
  ASSERT_NO_FATAL_FAILURE(launch());
  const auto whole = [&] { return shell_.grab(); };
  const Image first = wait_for(whole, animation_showing, "animation");
  ASSERT_FALSE(first.empty());
  EXPECT_EQ(first.width(), shell_.width()) << "the grab is not in physical pixels";
  expect_clean(black_outside_animation(first), first, "outside-animation");
  expect_clean(four_fold_symmetry(first), first, "symmetry");
  Image later;
  const bool moving = wait_until([&] {
    later = shell_.grab_top_left(kAnimationSpill.x1 + 1, kAnimationSpill.y1 + 1);
    return !later.empty() && area_differs(first, later);
  });
  EXPECT_TRUE(moving) << "the picture stands still";
  expect_clean(four_fold_symmetry(later), later, "symmetry-later");
  // The shell's own account: one window, full screen, with the focus, a
  // client of the driver the program should have taken.
  const std::vector<ShellWindow> windows = shell_.windows();
  ASSERT_EQ(windows.size(), 1u) << "the shell lists other windows than the program's, or none";
  EXPECT_EQ(windows[0].wm_class, "tessara");
  EXPECT_EQ(windows[0].x11, GetParam().through_x)
      << "the program took the " << (windows[0].x11 ? "X" : "Wayland") << " driver";
  EXPECT_EQ(windows[0].width, shell_.width());
  EXPECT_EQ(windows[0].height, shell_.height());
  EXPECT_TRUE(windows[0].focused);

  const auto clicked = Clock::now();
  ASSERT_EQ(shell_.click(shell_.width() / 2, shell_.height() / 2), "") << "mutter took no click";
  Clock::time_point tiled{};
  const Image closing =
      wait_for([&] { return shell_.grab_top_left(kClosingArea.x1 + 1, kClosingArea.y1 + 1); },
               [&](const Image& img) {
                 if (!closing_showing(img) || !tiles_repeat(img).empty()) return false;
                 tiled = Clock::now();
                 return true;
               },
               "whole closing screen");
  ASSERT_FALSE(closing.empty());
  const Image screen = shell_.grab();
  expect_clean(tiles_repeat(screen), screen, "tiles");
  expect_clean(black_outside(screen, kClosingArea), screen, "outside-closing");
  int caption = 0, solid = 0;
  expect_clean(band_and_caption(screen, &caption, &solid), screen, "band");
  EXPECT_GT(caption, 500) << "no caption on the band";

  const auto status = program_.wait_exit(milliseconds{10000});
  ASSERT_TRUE(status.has_value()) << "still running after the closing pause";
  EXPECT_TRUE(status->success()) << status->describe();
  EXPECT_EQ(program_.stderr_text(), "");
  const auto to_tiles = std::chrono::duration_cast<milliseconds>(tiled - clicked);
  const auto to_end = std::chrono::duration_cast<milliseconds>(status->at - clicked);
  std::cout << "[ timing ] " << GetParam().name << ": click to the whole closing screen "
            << to_tiles.count() << " ms, to the end " << to_end.count() << " ms\n";
  EXPECT_LT(to_tiles, milliseconds{2000});
  EXPECT_GE(to_end, milliseconds{4800});
  EXPECT_LE(to_end, milliseconds{6500});

  std::vector<LiveProcess> left;
  const bool none = wait_until([&] {
    left = marked_processes(program_.root().string());
    return left.empty();
  });
  EXPECT_TRUE(none) << "still running after the program ended:" << describe(left);
}

// At 200 % the program takes the Wayland driver, whose window has every
// physical pixel; at 100 % it keeps X through Xwayland, whose windows the
// shell shows unscaled there. Mutter offers 200 % only on a monitor of at
// least 1600x960. At 3840x2160 each repaint of the shell costs most: a
// present that waited for one at each tile made the closing screen slow.
const Monitor kMonitors[] = {
    {"Scale2At1920x1080", 1920, 1080, 2, false},
    {"Scale1At1280x1024", 1280, 1024, 1, true},
    {"Scale2At3840x2160", 3840, 2160, 2, false},
};

INSTANTIATE_TEST_SUITE_P(Gnome, GnomeShellTest, ::testing::ValuesIn(kMonitors),
                         [](const ::testing::TestParamInfo<Monitor>& p) { return p.param.name; });

}  // namespace
}  // namespace tessara::e2e
