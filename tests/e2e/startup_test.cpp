// Start-up of the real program on a 1024x768 Xvfb: the window, the animated
// area and the icon it shows. How start-up fails, and where the icon file
// goes, is tested with the other failures and places.
#include <gtest/gtest.h>

#include <algorithm>
#include <iostream>
#include <optional>
#include <set>
#include <sstream>

#include "x_display.h"
#include "x_session.h"

namespace tessara::e2e {
namespace {

class StartupTest : public XSession {
 protected:
  // Lines are what make symmetry and motion checks mean anything: an
  // all-white canvas is trivially symmetric.
  Image WaitForLines() {
    Image img;
    if (WaitUntil([&] {
          img = GrabScreen(Connection());
          return AnimationShowing(img) && LinePixelCount(img, kAnimationArea) > 0;
        })) {
      return img;
    }
    FailWithGrab("no line pixels on the white area", img, "no-lines");
    return {};
  }
};

TEST_F(StartupTest, OneBorderlessWindowCoversTheWholeScreen) {
  ASSERT_NO_FATAL_FAILURE(Launch());
  Image first = WaitForAnimation();
  ASSERT_FALSE(first.Empty());

  const auto window = ExpectOneWindowOverTheScreen();
  ASSERT_TRUE(window.has_value());

  // flags, functions, decorations, ...: bit 1 of flags says decorations
  // are given, and none are wanted.
  const auto hints = CardinalProperty(Connection(), *window, "_MOTIF_WM_HINTS");
  ASSERT_TRUE(hints.has_value() && hints->size() >= 3)
      << "no _MOTIF_WM_HINTS: a window manager would give the window a frame";
  EXPECT_TRUE((*hints)[0] & 2) << "decorations not stated";
  EXPECT_EQ((*hints)[2], 0u) << "window asks for decorations";

  // Over several frames nothing but black shows outside the area; the
  // root's weave would show through anywhere the window fails to paint.
  Image img = first;
  for (int i = 0; i < 5; ++i) {
    ExpectClean(BlackOutsideAnimation(img), img, "outside-area-" + std::to_string(i));
    PauseFor(milliseconds{200});
    img = GrabScreen(Connection());
  }
}

TEST_F(StartupTest, AreaIsWhiteUpToColumn640AndRow480WithColouredLines) {
  ASSERT_NO_FATAL_FAILURE(Launch());
  // Later cycles wipe the canvas anew and leave its rim black, so the rim
  // is judged on the first frames.
  const Image first = WaitForAnimation();
  ASSERT_FALSE(first.Empty());
  EXPECT_GT(WhiteFraction(first, Rect{640, 0, 640, 480}), 0.5) << "column 640";
  EXPECT_GT(WhiteFraction(first, Rect{0, 480, 640, 480}), 0.5) << "row 480";
  EXPECT_GT(WhiteFraction(first, Rect{0, 0, 15, 15}), 0.5) << "top-left corner";

  // The band of the latest 74 steps, four lines a step some hundreds of
  // pixels long, covers thousands of pixels; every one of them is a palette
  // colour, and a bounce now and then changes the colour.
  std::set<Rgb> colours;
  int grabs = 0;
  int mostLinePixels = 0;
  Image img;
  const bool seen = WaitUntil(
      [&] {
        img = GrabScreen(Connection());
        ++grabs;
        if (!AnimationShowing(img)) return false;
        ExpectClean(LinesInPaletteColours(img), img, "not-palette-" + std::to_string(grabs));
        mostLinePixels = std::max(mostLinePixels, LinePixelCount(img, kAnimationArea));
        for (int y = 0; y <= kAnimationArea.y1; ++y)
          for (int x = 0; x <= kAnimationArea.x1; ++x)
            if (img.At(x, y) != kWhite && img.At(x, y) != kBlack) colours.insert(img.At(x, y));
        return mostLinePixels >= 10000 && colours.size() >= 3;
      },
      kPatience, milliseconds{50});
  if (!seen) {
    FailWithGrab("at most " + std::to_string(mostLinePixels) + " line pixels in a grab and " +
                     std::to_string(colours.size()) + " line colours over " +
                     std::to_string(grabs) + " grabs",
                 img, "few-lines");
  }
  std::cout << "[ lines ] up to " << mostLinePixels << " line pixels, " << colours.size()
            << " colours in " << grabs << " grabs\n";
}

// Every frame, and the change between cycles (the picture standing, the
// black rim, the wipe), where a one-sided step would show. Frames are
// presented whole, but a grab can still land between two rectangles of one
// present: such a grab is forgiven when the grab right after it is exact,
// and only now and then. Watches until the rim has gone black, i.e. a new
// cycle is under way, or for a fixed time at most; grabs without lines (a
// wipe) prove little, so enough of them must have lines.
TEST_F(StartupTest, EveryFrameIsSymmetricAndBlackOutsideIntoTheNextCycle) {
  ASSERT_NO_FATAL_FAILURE(Launch());
  ASSERT_FALSE(WaitForLines().Empty());

  int grabs = 0;
  int withLines = 0;
  int forgiven = 0;
  const auto deadline = Clock::now() + kPatience;
  std::optional<Clock::time_point> nextCycle;
  while (Clock::now() < deadline &&
         (!nextCycle || Clock::now() < *nextCycle + milliseconds{1000})) {
    ASSERT_TRUE(program_.Running()) << program_.Outcome()->Describe();
    const Image img = GrabScreen(Connection());
    ++grabs;
    withLines += LinePixelCount(img, kAnimationArea) > 0;
    Image bad;
    if (std::string p = CheckWithRegrab(img, FourFoldSymmetry, &bad, &forgiven); !p.empty()) {
      FailWithGrab(p, bad, "asymmetric-over-cycle");
      return;
    }
    if (std::string p = CheckWithRegrab(img, BlackOutsideAnimation, &bad, &forgiven); !p.empty()) {
      FailWithGrab(p, bad, "outside-over-cycle");
      return;
    }
    if (!nextCycle && AnimationShowing(img) && WhiteFraction(img, Rect{640, 0, 640, 480}) < 0.5) {
      nextCycle = Clock::now();
    }
    PauseFor(milliseconds{20});
  }
  EXPECT_TRUE(nextCycle.has_value()) << "no new cycle began in " << grabs << " grabs";
  EXPECT_GE(withLines, 12) << "too few grabs with lines on them, of " << grabs;
  EXPECT_LE(forgiven, std::max(2, grabs / 10)) << "grabs forgiven of " << grabs;
}

TEST_F(StartupTest, WindowIconIsTheOpaqueIconPicture) {
  ASSERT_NO_FATAL_FAILURE(Launch());
  ASSERT_FALSE(WaitForAnimation().Empty());
  const auto window = FindProgramWindow(Connection(), program_.Pid());
  ASSERT_TRUE(window.has_value());

  const auto icon = CardinalProperty(Connection(), *window, "_NET_WM_ICON");
  ASSERT_TRUE(icon.has_value()) << "no _NET_WM_ICON";
  ASSERT_EQ(icon->size(), 2u + 32u * 32u) << "expected exactly one 32x32 picture";
  EXPECT_EQ((*icon)[0], 32u) << "width";
  EXPECT_EQ((*icon)[1], 32u) << "height";

  std::string why;
  const auto file = DecodeIconFile(ReadFile(program_.IconPath()), &why);
  ASSERT_TRUE(file.has_value()) << why;

  int translucent = 0;
  int differ = 0;
  std::string firstDiff;
  for (std::size_t i = 0; i < 32 * 32; ++i) {
    const auto argb = static_cast<std::uint32_t>((*icon)[2 + i] & 0xFFFFFFFFu);
    if ((argb >> 24) != 0xFF) ++translucent;
    if ((argb & 0xFFFFFF) != ((*file)[i] & 0xFFFFFF) && differ++ == 0) {
      std::ostringstream at;
      at << "(" << i % 32 << "," << i / 32 << ") window " << Hex(argb & 0xFFFFFF) << ", file "
         << Hex((*file)[i] & 0xFFFFFF);
      firstDiff = at.str();
    }
  }
  EXPECT_EQ(translucent, 0) << "icon pixels not fully opaque";
  EXPECT_EQ(differ, 0) << "icon pixels differ from tessara.ico, first at " << firstDiff;
}

}  // namespace
}  // namespace tessara::e2e
