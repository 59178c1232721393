// Start-up of the real program on a 1024x768 Xvfb: the window, the animated
// area and the icon it shows. How start-up fails, and where the icon file
// goes, is tested with the other failures and places.
#include <gtest/gtest.h>

#include <algorithm>
#include <iostream>
#include <optional>
#include <set>
#include <sstream>

#include "tessara_session.h"
#include "x_harness.h"

namespace tessara::e2e {
namespace {

class StartupTest : public TessaraSession {
 protected:
  // Lines are what make symmetry and motion checks mean anything: an
  // all-white canvas is trivially symmetric.
  Image wait_for_lines() {
    Image img;
    if (wait_until([&] {
          img = grab_screen(dpy());
          return animation_showing(img) && line_pixel_count(img, kAnimationArea) > 0;
        })) {
      return img;
    }
    fail_with_grab("no line pixels on the white area", img, "no-lines");
    return {};
  }
};

TEST_F(StartupTest, OneBorderlessWindowCoversTheWholeScreen) {
  ASSERT_NO_FATAL_FAILURE(launch());
  Image first = wait_for_animation();
  ASSERT_FALSE(first.empty());

  const auto window = expect_one_window_over_the_screen();
  ASSERT_TRUE(window.has_value());

  // flags, functions, decorations, ...: bit 1 of flags says decorations
  // are given, and none are wanted.
  const auto hints = cardinal_property(dpy(), *window, "_MOTIF_WM_HINTS");
  ASSERT_TRUE(hints.has_value() && hints->size() >= 3)
      << "no _MOTIF_WM_HINTS: a window manager would give the window a frame";
  EXPECT_TRUE((*hints)[0] & 2) << "decorations not stated";
  EXPECT_EQ((*hints)[2], 0u) << "window asks for decorations";

  // Over several frames nothing but black shows outside the area; the
  // root's weave would show through anywhere the window fails to paint.
  Image img = first;
  for (int i = 0; i < 5; ++i) {
    expect_clean(black_outside_animation(img), img, "outside-area-" + std::to_string(i));
    pause_for(milliseconds{200});
    img = grab_screen(dpy());
  }
}

TEST_F(StartupTest, AreaIsWhiteUpToColumn640AndRow480WithColouredLines) {
  ASSERT_NO_FATAL_FAILURE(launch());
  // Later cycles wipe the canvas anew and leave its rim black, so the rim
  // is judged on the first frames.
  const Image first = wait_for_animation();
  ASSERT_FALSE(first.empty());
  EXPECT_GT(white_fraction(first, Rect{640, 0, 640, 480}), 0.5) << "column 640";
  EXPECT_GT(white_fraction(first, Rect{0, 480, 640, 480}), 0.5) << "row 480";
  EXPECT_GT(white_fraction(first, Rect{0, 0, 15, 15}), 0.5) << "top-left corner";

  // The band of the latest 74 steps, four lines a step some hundreds of
  // pixels long, covers thousands of pixels; every one of them is a palette
  // colour, and a bounce now and then changes the colour.
  std::set<Rgb> colours;
  int grabs = 0;
  int most_line_pixels = 0;
  Image img;
  const bool seen = wait_until(
      [&] {
        img = grab_screen(dpy());
        ++grabs;
        if (!animation_showing(img)) return false;
        expect_clean(lines_in_palette_colours(img), img, "not-palette-" + std::to_string(grabs));
        most_line_pixels = std::max(most_line_pixels, line_pixel_count(img, kAnimationArea));
        for (int y = 0; y <= kAnimationArea.y1; ++y)
          for (int x = 0; x <= kAnimationArea.x1; ++x)
            if (img.at(x, y) != kWhite && img.at(x, y) != kBlack) colours.insert(img.at(x, y));
        return most_line_pixels >= 10000 && colours.size() >= 3;
      },
      kPatience, milliseconds{50});
  if (!seen) {
    fail_with_grab("at most " + std::to_string(most_line_pixels) + " line pixels in a grab and " +
                       std::to_string(colours.size()) + " line colours over " +
                       std::to_string(grabs) + " grabs",
                   img, "few-lines");
  }
  std::cout << "[ lines ] up to " << most_line_pixels << " line pixels, " << colours.size()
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
  ASSERT_NO_FATAL_FAILURE(launch());
  ASSERT_FALSE(wait_for_lines().empty());

  int grabs = 0;
  int with_lines = 0;
  int forgiven = 0;
  const auto deadline = Clock::now() + kPatience;
  std::optional<Clock::time_point> next_cycle;
  while (Clock::now() < deadline &&
         (!next_cycle || Clock::now() < *next_cycle + milliseconds{1000})) {
    ASSERT_TRUE(program_.running()) << program_.exit_status()->describe();
    const Image img = grab_screen(dpy());
    ++grabs;
    with_lines += line_pixel_count(img, kAnimationArea) > 0;
    Image bad;
    if (std::string p = check_with_regrab(img, four_fold_symmetry, &bad, &forgiven); !p.empty()) {
      fail_with_grab(p, bad, "asymmetric-over-cycle");
      return;
    }
    if (std::string p = check_with_regrab(img, black_outside_animation, &bad, &forgiven);
        !p.empty()) {
      fail_with_grab(p, bad, "outside-over-cycle");
      return;
    }
    if (!next_cycle && animation_showing(img) &&
        white_fraction(img, Rect{640, 0, 640, 480}) < 0.5) {
      next_cycle = Clock::now();
    }
    pause_for(milliseconds{20});
  }
  EXPECT_TRUE(next_cycle.has_value()) << "no new cycle began in " << grabs << " grabs";
  EXPECT_GE(with_lines, 12) << "too few grabs with lines on them, of " << grabs;
  EXPECT_LE(forgiven, std::max(2, grabs / 10)) << "grabs forgiven of " << grabs;
}

TEST_F(StartupTest, WindowIconIsTheOpaqueIconPicture) {
  ASSERT_NO_FATAL_FAILURE(launch());
  ASSERT_FALSE(wait_for_animation().empty());
  const auto window = find_program_window(dpy(), program_.pid());
  ASSERT_TRUE(window.has_value());

  const auto icon = cardinal_property(dpy(), *window, "_NET_WM_ICON");
  ASSERT_TRUE(icon.has_value()) << "no _NET_WM_ICON";
  ASSERT_EQ(icon->size(), 2u + 32u * 32u) << "expected exactly one 32x32 picture";
  EXPECT_EQ((*icon)[0], 32u) << "width";
  EXPECT_EQ((*icon)[1], 32u) << "height";

  std::string why;
  const auto file = decode_icon_file(read_file(program_.icon_path()), &why);
  ASSERT_TRUE(file.has_value()) << why;

  int translucent = 0;
  int differ = 0;
  std::string first_diff;
  for (std::size_t i = 0; i < 32 * 32; ++i) {
    const auto argb = static_cast<std::uint32_t>((*icon)[2 + i] & 0xFFFFFFFFu);
    if ((argb >> 24) != 0xFF) ++translucent;
    if ((argb & 0xFFFFFF) != ((*file)[i] & 0xFFFFFF) && differ++ == 0) {
      std::ostringstream at;
      at << "(" << i % 32 << "," << i / 32 << ") window " << hex(argb & 0xFFFFFF) << ", file "
         << hex((*file)[i] & 0xFFFFFF);
      first_diff = at.str();
    }
  }
  EXPECT_EQ(translucent, 0) << "icon pixels not fully opaque";
  EXPECT_EQ(differ, 0) << "icon pixels differ from tessara.ico, first at " << first_diff;
}

}  // namespace
}  // namespace tessara::e2e
