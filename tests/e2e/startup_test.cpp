// Start-up of the real program on a 1024x768 Xvfb: the window, the animated
// area, the icon it writes and shows, and the two ways start-up can fail.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <filesystem>
#include <iostream>
#include <set>
#include <sstream>

#include "tessara_session.h"
#include "x_harness.h"

namespace tessara::e2e {
namespace {

namespace fs = std::filesystem;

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

TEST_F(StartupTest, EveryFrameIsFourFoldSymmetric) {
  ASSERT_NO_FATAL_FAILURE(launch());
  ASSERT_FALSE(wait_for_lines().empty());

  // Frames are presented whole, but a grab can still land between two
  // rectangles of one present: such a grab is forgiven when the grab right
  // after it is exact, and only now and then. Grabs without lines (a wipe
  // between cycles) prove nothing and are skipped.
  int good = 0;
  int forgiven = 0;
  int grabs = 0;
  const auto deadline = Clock::now() + kPatience;
  while (good < 12 && Clock::now() < deadline) {
    ASSERT_TRUE(program_.running()) << program_.exit_status()->describe();
    const Image img = grab_screen(dpy());
    ++grabs;
    if (line_pixel_count(img, kAnimationArea) > 0) {
      Image bad;
      const std::string p = check_with_regrab(img, four_fold_symmetry, &bad, &forgiven);
      if (!p.empty()) {
        fail_with_grab(p, bad, "asymmetric");
        return;
      }
      ++good;
    }
    pause_for(milliseconds{100});
  }
  EXPECT_GE(good, 12) << "too few grabs with lines on them";
  EXPECT_LE(forgiven, std::max(2, grabs / 10)) << "grabs forgiven of " << grabs;
}

// The change between cycles (the picture standing, the black rim, the
// wipe) is where a one-sided step would show. Watches until the rim has gone
// black, i.e. a new cycle is under way, or for a fixed time at most.
TEST_F(StartupTest, StaysSymmetricAndBlackOutsideIntoTheNextCycle) {
  ASSERT_NO_FATAL_FAILURE(launch());
  ASSERT_FALSE(wait_for_lines().empty());

  int grabs = 0;
  int forgiven = 0;
  const auto deadline = Clock::now() + kPatience;
  std::optional<Clock::time_point> next_cycle;
  while (Clock::now() < deadline &&
         (!next_cycle || Clock::now() < *next_cycle + milliseconds{1000})) {
    ASSERT_TRUE(program_.running()) << program_.exit_status()->describe();
    const Image img = grab_screen(dpy());
    ++grabs;
    // As above: a grab between two rectangles of one present is forgiven
    // when the next grab is exact; a one-sided step stays on screen.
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
  EXPECT_LE(forgiven, std::max(2, grabs / 10)) << "grabs forgiven of " << grabs;
}

TEST_F(StartupTest, FramesKeepChanging) {
  ASSERT_NO_FATAL_FAILURE(launch());
  Image before = wait_for_lines();
  ASSERT_FALSE(before.empty());
  for (int step = 0; step < 3; ++step) {
    Image now;
    const bool moved = wait_until(
        [&] {
          now = grab_screen(dpy());
          return area_differs(before, now);
        },
        kPatience, milliseconds{100});
    ASSERT_TRUE(moved) << "picture froze after " << step << " change(s)";
    // A crash would change the picture too.
    ASSERT_TRUE(program_.running()) << program_.exit_status()->describe();
    before = now;
  }
}

TEST_F(StartupTest, WritesIconFileBesideTheExecutablesRealPath) {
  // Started through a symlink in another directory, from a third working
  // directory: only the real path's directory is right.
  ASSERT_NO_FATAL_FAILURE(launch(/*via_link=*/true));
  ASSERT_FALSE(wait_for_animation().empty());

  ASSERT_TRUE(fs::is_regular_file(program_.icon_path())) << program_.icon_path();
  const auto bytes = read_file(program_.icon_path());
  ASSERT_EQ(bytes.size(), static_cast<std::size_t>(kIconFileSize));
  // One 32x32 16-colour picture.
  const std::array<std::uint8_t, 10> header = {0x00, 0x00, 0x01, 0x00, 0x01,
                                               0x00, 0x20, 0x20, 0x10, 0x00};
  EXPECT_TRUE(std::equal(header.begin(), header.end(), bytes.begin())) << "icon file header";
  std::string why;
  EXPECT_TRUE(decode_icon_file(bytes, &why).has_value()) << why;

  EXPECT_FALSE(fs::exists(program_.link_dir() / "tessara.ico")) << "written beside the symlink";
  EXPECT_FALSE(fs::exists(program_.root() / "tessara.ico")) << "written to the working directory";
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

TEST_F(StartupTest, IconFileInTheWayIsReportedInAMessageBoxAndNothingAnimates) {
  fs::create_directory(program_.icon_path());
  const auto existing = top_level_windows(dpy());
  const std::set<Window> before(existing.begin(), existing.end());
  ASSERT_NO_FATAL_FAILURE(launch());

  double whitest = 0;
  Image whitest_img;
  auto watch_screen = [&] {
    Image img = grab_screen(dpy());
    const double w = white_fraction(img, kAnimationArea);
    if (w > whitest) {
      whitest = w;
      whitest_img = std::move(img);
    }
  };
  bool animation_reported = false;
  auto expect_no_animation = [&] {
    if (!animation_reported && animation_showing(whitest_img)) {
      animation_reported = true;
      fail_with_grab("the area turned white: it animated after failing", whitest_img, "animated");
    }
  };

  std::optional<Window> box;
  wait_until([&] {
    watch_screen();
    box = find_message_box(dpy(), before, std::nullopt);
    return box.has_value() || !program_.running();
  });
  expect_no_animation();
  ASSERT_TRUE(box.has_value()) << (program_.running() ? "no message box appeared"
                                                      : "program ended without a message box: " +
                                                            program_.exit_status()->describe());

  // It waits for the user rather than going on or giving up by itself.
  for (int i = 0; i < 10; ++i) {
    watch_screen();
    pause_for(milliseconds{50});
  }
  ASSERT_TRUE(program_.running()) << "ended before the message box was answered: "
                                  << program_.exit_status()->describe();

  // A Return sent before the box listens for keys is lost, so say it again
  // if nothing happens.
  std::optional<ExitStatus> status;
  for (int attempt = 0; attempt < 5 && !status; ++attempt) {
    send_return(dpy(), *box);
    status = program_.wait_exit(milliseconds{4000});
    watch_screen();
  }
  expect_no_animation();
  ASSERT_TRUE(status.has_value()) << "Return to message box \"" << window_name(dpy(), *box)
                                  << "\" did not end the program";
  EXPECT_TRUE(status->exited && status->code != 0) << status->describe();
  EXPECT_NE(program_.stderr_text().find("tessara.ico"), std::string::npos)
      << "stderr does not name the file:\n"
      << program_.stderr_text();
}

// No server at all: nothing to show a message box on, so stderr must say it.
TEST(StartupWithoutDisplayTest, ExitsNonZeroWithAMessage) {
  Program program;
  ASSERT_EQ(program.start(std::nullopt, fast_render_env()), "");
  const auto status = program.wait_exit();
  ASSERT_TRUE(status.has_value()) << "still running without a display";
  EXPECT_TRUE(status->exited && status->code != 0) << status->describe();

  // SDL's own probing of other window systems complains about
  // XDG_RUNTIME_DIR by itself; that is not the program's message.
  std::istringstream err(program.stderr_text());
  std::string line;
  std::string own;
  while (std::getline(err, line)) {
    if (line.find("XDG_RUNTIME_DIR") == std::string::npos) own += line;
  }
  EXPECT_TRUE(std::any_of(own.begin(), own.end(), [](unsigned char c) { return std::isgraph(c); }))
      << "no message on stderr:\n"
      << program.stderr_text();
}

}  // namespace
}  // namespace tessara::e2e
