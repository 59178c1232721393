// The program on a headless KWin on Wayland with Xwayland, as in a KDE
// session: an output at scale 1, 1.25, 1.5 or 2, and the program left to
// pick its way to the screen with both DISPLAY and WAYLAND_DISPLAY set. The
// area is 640x480 of the output's physical pixels at its top-left, exact,
// and so is the closing screen, which comes at once and ends the program
// five seconds after the click or a tap.
#include <gtest/gtest.h>
#include <signal.h>

#include <cmath>
#include <filesystem>
#include <functional>
#include <iostream>
#include <string>
#include <vector>

#include "kwin_session.h"
#include "screen_checks.h"
#include "session.h"

namespace tessara::e2e {
namespace {

namespace fs = std::filesystem;

// The output's size in physical pixels.
struct Output {
  int width;
  int height;
};

void PrintTo(const Output& o, std::ostream* os) { *os << o.width << "x" << o.height; }

class KwinTest : public OnKwin<ProgramSession> {
 protected:
  virtual Output OutputSize() const { return {1280, 1024}; }
  virtual double Scale() const { return 2; }

  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(StartKwin(OutputSize().width, OutputSize().height, Scale()));
  }

  // Off the area, near the output's bottom-right corner: a click anywhere
  // on the window counts.
  int ClickX() const { return OutputSize().width - 80; }
  int ClickY() const { return OutputSize().height - 24; }
  void Click() { kwin_.Click(ClickX(), ClickY()); }

  // The animation, then the closing screen after a click (or a tap),
  // exact; a second click ends the program at once.
  void ExpectExactRun(bool tap = false);
};

void KwinTest::ExpectExactRun(bool tap) {
  const auto answer = [&] {
    if (tap) {
      ASSERT_EQ(kwin_.Tap(OutputSize().width / 2, OutputSize().height / 2), "");
    } else {
      Click();
    }
  };
  ASSERT_NO_FATAL_FAILURE(Launch());
  const Image first = WaitFor(AnimationShowing, "animation");
  ASSERT_FALSE(first.Empty());
  EXPECT_EQ(first.Width(), OutputSize().width) << "the grab is not in physical pixels";
  ExpectClean(BlackOutsideAnimation(first), first, "outside-animation");
  ExpectClean(FourFoldSymmetry(first), first, "symmetry");
  ExpectClean(LinesInPaletteColours(first), first, "colours");
  Image later;
  const bool moving = WaitUntil([&] {
    later = kwin_.Grab();
    return !later.Empty() && AreaDiffers(first, later);
  });
  EXPECT_TRUE(moving) << "the picture stands still";

  const auto clicked = Clock::now();
  answer();
  const Image closing =
      WaitFor([](const Image& img) { return ClosingShowing(img) && TilesRepeat(img).empty(); },
              "whole closing screen");
  ASSERT_FALSE(closing.Empty());
  ExpectClosingScreen(closing);

  ASSERT_NO_FATAL_FAILURE(ExpectASecondClickEndsAtOnce(clicked, ClickX(), ClickY()));
  EXPECT_EQ(program_.StderrText(), "");
  // Nothing the program started on the session (a bus, a helper) runs on.
  ExpectNothingLeft();
}

// The output's size and scale, and how the run is answered.
struct Screen {
  const char* name;
  Output size;
  double scale;
  bool tap = false;
};

void PrintTo(const Screen& s, std::ostream* os) { *os << s.name; }

class KwinScreenTest : public KwinTest, public ::testing::WithParamInterface<Screen> {
 protected:
  Output OutputSize() const override { return GetParam().size; }
  double Scale() const override { return GetParam().scale; }
};

// Scaled by KWin, the area would cover more of the output; blurred, its
// lines would show colours of no palette entry. At 1.25 and 1.5 the
// outputs' logical sizes are whole (1024x768, 768x512); KWin gives the
// window its fractional scale and the program's buffers are shown as they
// are.
TEST_P(KwinScreenTest, TheAreaAndTheClosingScreenAreExactPhysicalPixels) {
  ExpectExactRun(GetParam().tap);
}

const Screen kScreens[] = {
    {"Scale1", {1280, 1024}, 1},
    {"Scale1_25", {1280, 960}, 1.25},
    {"Scale1_5", {1152, 768}, 1.5},
    {"Scale2", {1280, 1024}, 2},
    {"Scale2Tapped", {1280, 1024}, 2, true},
};

INSTANTIATE_TEST_SUITE_P(Kwin, KwinScreenTest, ::testing::ValuesIn(kScreens),
                         [](const auto& c) { return std::string(c.param.name); });

// KWin tells its seat idle half a second after the last input; under the
// animation it never does (the screen would blank or lock), and once the
// program has ended it does again.
class KwinIdleTest : public KwinTest, public ::testing::WithParamInterface<double> {
 protected:
  double Scale() const override { return GetParam(); }
};

TEST_P(KwinIdleTest, KeepsTheSeatFromGoingIdleWhileItAnimates) {
  constexpr milliseconds kIdleAfter{500};
  const auto idlesBefore = kwin_.SeatIdlesWithin(kIdleAfter, milliseconds{5000});
  ASSERT_TRUE(idlesBefore.has_value()) << idlesBefore.error();
  ASSERT_TRUE(*idlesBefore) << "KWin never tells its seat idle, with nothing running";

  ASSERT_NO_FATAL_FAILURE(Launch());
  ASSERT_FALSE(WaitFor(AnimationShowing, "animation").Empty());
  const auto idlesUnder = kwin_.SeatIdlesWithin(kIdleAfter, milliseconds{3000});
  ASSERT_TRUE(idlesUnder.has_value()) << idlesUnder.error();
  EXPECT_FALSE(*idlesUnder) << "KWin let its seat go idle under the animation";

  Click();
  ASSERT_FALSE(WaitFor(ClosingShowing, "closing screen").Empty());
  const auto status = program_.WaitForExit();
  ASSERT_TRUE(status.has_value()) << "still running after the closing pause";
  EXPECT_TRUE(status->Succeeded()) << status->Describe();
  const auto idlesAfter = kwin_.SeatIdlesWithin(kIdleAfter, milliseconds{5000});
  ASSERT_TRUE(idlesAfter.has_value()) << idlesAfter.error();
  EXPECT_TRUE(*idlesAfter) << "the seat is still held from going idle after the program ended";
}

INSTANTIATE_TEST_SUITE_P(Kwin, KwinIdleTest, ::testing::Values(1.0, 2.0), [](const auto& c) {
  return "Scale" + std::to_string(std::lround(c.param));
});

// Every tile is there soon after the click, and the program ends five
// seconds after it, on an output of 1280x1024 and of 3840x2160 physical
// pixels. A screenshot of the larger
// output takes KWin a few hundred milliseconds, over a second on a loaded
// machine, and the first that shows every tile may have begun just before
// they came: the click to its end counts two screenshots beside the
// program's own time. So no screenshot begun two seconds after the click
// may miss a tile. The figures are printed.
class KwinClosingTest : public KwinTest, public ::testing::WithParamInterface<Output> {
 protected:
  Output OutputSize() const override { return GetParam(); }
};

TEST_P(KwinClosingTest, ComesAtOnceAndEndsFiveSecondsAfterTheClick) {
  ASSERT_NO_FATAL_FAILURE(Launch());
  ASSERT_FALSE(WaitFor(AnimationShowing, "animation").Empty());
  const auto clicked = Clock::now();
  Click();
  const auto times = TimeTheClosingScreen(clicked);
  ASSERT_TRUE(times.has_value());
  std::cout << "[ timing ] click to the whole closing screen " << times->toWhole.count()
            << " ms (missed on a screenshot begun " << times->stillMissing.count()
            << " ms after it), to the end " << times->toEnd.count() << " ms; a screenshot takes "
            << times->lastGrab.count() << " ms\n";
  EXPECT_LT(times->stillMissing, milliseconds{2000});
  ExpectEndFiveSecondsAfterTheClick(times->toEnd);
}

INSTANTIATE_TEST_SUITE_P(Scale2, KwinClosingTest,
                         ::testing::Values(Output{1280, 1024}, Output{3840, 2160}),
                         [](const ::testing::TestParamInfo<Output>& p) {
                           return std::to_string(p.param.width) + "x" +
                                  std::to_string(p.param.height);
                         });

}  // namespace
}  // namespace tessara::e2e
