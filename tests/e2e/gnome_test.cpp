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
  bool throughX;  // the driver the program takes there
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
  // client of the driver the program should have taken.
  const std::vector<ShellWindow> windows = shell_.Windows();
  ASSERT_EQ(windows.size(), 1u) << "the shell lists other windows than the program's, or none";
  EXPECT_EQ(windows[0].wmClass, "tessara");
  EXPECT_EQ(windows[0].x11, GetParam().throughX)
      << "the program took the " << (windows[0].x11 ? "X" : "Wayland") << " driver";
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

// At 200 % the program takes the Wayland driver, whose window has every
// physical pixel; at 100 % it keeps X through Xwayland, whose windows the
// shell shows unscaled there. Mutter offers 200 % only on a monitor of at
// least 1600x960. At 3840x2160 each repaint of the shell costs most: a
// present that waited for one at each tile made the closing screen slow.
// At 150 % (mutter's frame buffers scaled) the shell tells the outputs'
// scale as 2, the program takes Wayland, and its window, made at the
// physical size and shown at the logical one, keeps every pixel.
const Monitor kMonitors[] = {
    {"Scale2At1920x1080", 1920, 1080, 2, false},
    {"Scale1At1280x1024", 1280, 1024, 1, true},
    {"Scale2At3840x2160", 3840, 2160, 2, false},
    {"Scale1_5At1152x768", 1152, 768, 1.5, false},
};

INSTANTIATE_TEST_SUITE_P(Gnome, GnomeShellTest, ::testing::ValuesIn(kMonitors),
                         [](const ::testing::TestParamInfo<Monitor>& p) { return p.param.name; });

}  // namespace
}  // namespace tessara::e2e
