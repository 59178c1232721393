// The program in a GNOME session: a headless GNOME Shell on one virtual
// monitor, with Xwayland, the program started with both DISPLAY and
// WAYLAND_DISPLAY set and left to pick its way to the screen. Pictures come
// from the shell's screenshots, clicks from mutter's remote desktop pointer.
#include <gtest/gtest.h>
#include <signal.h>

#include <filesystem>
#include <functional>
#include <iostream>
#include <string>

#include "gnome_session.h"
#include "screen_checks.h"
#include "session.h"

namespace tessara::e2e {
namespace {

namespace fs = std::filesystem;

struct Monitor {
  const char* name;
  int width;
  int height;
  double scale;
};

void PrintTo(const Monitor& m, std::ostream* os) { *os << m.name; }

class GnomeShellTest : public InGnomeShell<ProgramSession>,
                       public ::testing::WithParamInterface<Monitor> {
 protected:
  void SetUp() override {
    const Monitor& m = GetParam();
    ASSERT_NO_FATAL_FAILURE(StartShell(m.width, m.height, m.scale));
  }

  // Unpaced.
  void Launch() { InGnomeShell::Launch({{"TESSARA_UNPACED", "1"}}); }
};

// One image pixel is one physical pixel at the monitor's scale: the area is
// 640x480 of them at the top-left, black around it, mirrored exactly; the
// closing screen likewise, its tiles tessara.ico's pixels. The tiles come
// at once after the click, and the program ends five seconds after it; the
// figures are printed.
TEST_P(GnomeShellTest, ShowsEveryPixelAsItIsAndEndsFiveSecondsAfterTheClick) {
  ASSERT_NO_FATAL_FAILURE(Launch());
  const auto whole = [&] { return shell_.Grab(); };
  const Image first = WaitFor(whole, AnimationShowing, "animation");
  ASSERT_FALSE(first.Empty());
  EXPECT_EQ(first.Width(), shell_.Width()) << "the grab is not in physical pixels";
  ExpectClean(BlackOutsideAnimation(first), first, "outside-animation");
  ExpectClean(FourFoldSymmetry(first), first, "symmetry");
  Image later;
  const bool moving = WaitUntil([&] {
    later = shell_.GrabTopLeft(kAnimationSpill.x1 + 1, kAnimationSpill.y1 + 1);
    return !later.Empty() && AreaDiffers(first, later);
  });
  EXPECT_TRUE(moving) << "the picture stands still";
  ExpectClean(FourFoldSymmetry(later), later, "symmetry-later");
  // The shell's own account: one window, full screen, with the focus, a
  // Wayland client at every scale.
  const std::vector<ShellWindow> windows = shell_.Windows();
  ASSERT_EQ(windows.size(), 1u) << "the shell lists other windows than the program's, or none";
  EXPECT_EQ(windows[0].wmClass, "tessara");
  EXPECT_FALSE(windows[0].x11) << "the program took Xwayland";
  EXPECT_EQ(windows[0].width, shell_.LayoutWidth());
  EXPECT_EQ(windows[0].height, shell_.LayoutHeight());
  EXPECT_TRUE(windows[0].focused);

  const auto clicked = Clock::now();
  ASSERT_EQ(shell_.Click(shell_.Width() / 2, shell_.Height() / 2), "") << "mutter took no click";
  Clock::time_point tiled{};
  const Image closing =
      WaitFor([&] { return shell_.GrabTopLeft(kClosingArea.x1 + 1, kClosingArea.y1 + 1); },
              [&](const Image& img) {
                if (!ClosingShowing(img) || !TilesRepeat(img).empty()) return false;
                tiled = Clock::now();
                return true;
              },
              "whole closing screen");
  ASSERT_FALSE(closing.Empty());
  ExpectClosingScreen(shell_.Grab());

  const auto status = program_.WaitForExit(milliseconds{10000});
  ASSERT_TRUE(status.has_value()) << "still running after the closing pause";
  EXPECT_TRUE(status->Succeeded()) << status->Describe();
  EXPECT_EQ(program_.StderrText(), "");
  const auto toTiles = std::chrono::duration_cast<milliseconds>(tiled - clicked);
  const auto toEnd = std::chrono::duration_cast<milliseconds>(status->at - clicked);
  std::cout << "[ timing ] " << GetParam().name << ": click to the whole closing screen "
            << toTiles.count() << " ms\n";
  EXPECT_LT(toTiles, milliseconds{2000});
  ExpectEndFiveSecondsAfterTheClick(toEnd);

  ExpectNothingLeft();
}

// Mutter offers 200 % only on a monitor of at least 1600x960. At 3840x2160
// each repaint of the shell costs most: a present that waited for one at
// each tile made the closing screen slow. At 125 % and 150 % (mutter's
// frame buffers scaled) the shell tells the outputs' scale as 2 and gives
// the window its logical size; the program reads the scale from the
// monitor's pixels over that size.
const Monitor kMonitors[] = {
    {"Scale2At1920x1080", 1920, 1080, 2},     {"Scale1At1280x1024", 1280, 1024, 1},
    {"Scale2At3840x2160", 3840, 2160, 2},     {"Scale1_5At1152x768", 1152, 768, 1.5},
    {"Scale1_25At1280x960", 1280, 960, 1.25},
};

INSTANTIATE_TEST_SUITE_P(Gnome, GnomeShellTest, ::testing::ValuesIn(kMonitors),
                         [](const ::testing::TestParamInfo<Monitor>& p) { return p.param.name; });

// Paced at 200 % on 2560x2048, where the shell holds the window's buffers
// until its next repaint and repaints slowly: the program keeps drawing at
// the pace of the shell's frames, with no failure, and a click ends it.
class GnomePacedTest : public InGnomeShell<ProgramSession> {
 protected:
  void SetUp() override { ASSERT_NO_FATAL_FAILURE(StartShell(2560, 2048, 2)); }
};

TEST_F(GnomePacedTest, AtScale2ItKeepsDrawingAtTheShellsPaceAndEndsOnAClick) {
  ASSERT_NO_FATAL_FAILURE(Launch({{"TESSARA_UNPACED", "0"}}));
  const auto grab = [&] {
    return shell_.GrabTopLeft(kAnimationSpill.x1 + 1, kAnimationSpill.y1 + 1);
  };
  Image before = WaitFor(grab, AnimationShowing, "animation");
  ASSERT_FALSE(before.Empty());
  // Past the time a held buffer once ended the run.
  for (int second = 0; second < 16; second += 4) {
    PauseFor(milliseconds{4000});
    ASSERT_TRUE(program_.Running()) << "ended: " << program_.Outcome()->Describe() << "\n"
                                    << program_.StderrText();
    Image now;
    const bool moving = WaitUntil([&] {
      now = grab();
      return !now.Empty() && AreaDiffers(before, now);
    });
    EXPECT_TRUE(moving) << "the picture stood still after " << second + 4 << " s";
    before = now;
  }
  ASSERT_EQ(shell_.Click(shell_.Width() / 2, shell_.Height() / 2), "") << "mutter took no click";
  const auto status = program_.WaitForExit(milliseconds{15000});
  ASSERT_TRUE(status.has_value()) << "still running after the closing pause";
  EXPECT_TRUE(status->Succeeded()) << status->Describe();
  EXPECT_EQ(program_.StderrText(), "");
}

}  // namespace
}  // namespace tessara::e2e
