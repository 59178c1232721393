// Start-up of the real program on a 1024x768 Xvfb: the window, the animated
// area, the icon it writes and shows, and the two ways start-up can fail.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <filesystem>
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

  const Image img = wait_for_lines();
  ASSERT_FALSE(img.empty());
  EXPECT_GT(white_fraction(img, kAnimationArea), 0.6);
  // Four mirrored copies of at least one segment.
  EXPECT_GE(line_pixel_count(img, kAnimationArea), 4);
}

TEST_F(StartupTest, EveryFrameIsFourFoldSymmetric) {
  ASSERT_NO_FATAL_FAILURE(launch());
  ASSERT_FALSE(wait_for_lines().empty());

  // Frames are presented whole, but a grab can still land while one is being
  // copied to the screen; a few odd grabs are forgiven, a steady fault is not.
  // Grabs without lines (a wipe between cycles) prove nothing and are skipped.
  int good = 0;
  int bad = 0;
  std::string problem;
  Image bad_img;
  const auto deadline = Clock::now() + kPatience;
  while (good < 6 && bad < 3 && Clock::now() < deadline) {
    ASSERT_TRUE(program_.running()) << program_.exit_status()->describe();
    const Image img = grab_screen(dpy());
    if (line_pixel_count(img, kAnimationArea) > 0) {
      const std::string p = four_fold_symmetry(img);
      if (p.empty()) {
        ++good;
      } else {
        ++bad;
        problem = p;
        bad_img = img;
      }
    }
    pause_for(milliseconds{150});
  }
  if (bad >= 3) fail_with_grab(problem, bad_img, "asymmetric");
  EXPECT_GE(good, 6) << "too few grabs with lines on them";
}

// The change between cycles (the picture standing, the black rim, the
// wipe) is where a one-sided step would show. Watches until the rim has gone
// black, i.e. a new cycle is under way, or for a fixed time at most.
TEST_F(StartupTest, StaysSymmetricAndBlackOutsideIntoTheNextCycle) {
  ASSERT_NO_FATAL_FAILURE(launch());
  ASSERT_FALSE(wait_for_lines().empty());

  int grabs = 0;
  int asymmetric = 0;
  int spilled = 0;
  std::string asymmetry;
  std::string spill;
  Image asymmetric_img;
  Image spilled_img;
  const auto deadline = Clock::now() + kPatience;
  std::optional<Clock::time_point> next_cycle;
  while (Clock::now() < deadline &&
         (!next_cycle || Clock::now() < *next_cycle + milliseconds{1000})) {
    ASSERT_TRUE(program_.running()) << program_.exit_status()->describe();
    const Image img = grab_screen(dpy());
    ++grabs;
    if (std::string p = four_fold_symmetry(img); !p.empty()) {
      ++asymmetric;
      asymmetry = p;
      asymmetric_img = img;
    }
    if (std::string p = black_outside_animation(img); !p.empty()) {
      ++spilled;
      spill = p;
      spilled_img = img;
    }
    if (!next_cycle && animation_showing(img) &&
        white_fraction(img, Rect{640, 0, 640, 480}) < 0.5) {
      next_cycle = Clock::now();
    }
    pause_for(milliseconds{20});
  }
  // As above, an odd grab mid-copy is forgiven: a present is several
  // rectangles, and under load a grab falls between them now and then. A
  // one-sided step stays on screen for many grabs.
  const int forgiven = std::max(2, grabs / 10);
  if (asymmetric > forgiven) {
    fail_with_grab(std::to_string(asymmetric) + " of " + std::to_string(grabs) +
                       " grabs asymmetric; last: " + asymmetry,
                   asymmetric_img, "asymmetric-over-cycle");
  }
  if (spilled > forgiven) {
    fail_with_grab(std::to_string(spilled) + " of " + std::to_string(grabs) +
                       " grabs not black outside; last: " + spill,
                   spilled_img, "outside-over-cycle");
  }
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
