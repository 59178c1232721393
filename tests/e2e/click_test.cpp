// Every press of a mouse button on the window counts: one made while the
// program starts, between the window showing black and its first white
// frame, and the one that gives the window the focus where a window
// manager focuses on click (openbox with two monitors, mutter with another
// window focused). Each ends in the closing screen and a successful exit.
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <functional>
#include <iostream>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "click_harness.h"
#include "desktop_harness.h"
#include "tessara_session.h"
#include "x_harness.h"

namespace tessara::e2e {
namespace {

using std::chrono::duration_cast;

std::string unique_marker() {
  static std::atomic<int> count{0};
  return "click-" + std::to_string(getpid()) + "-" + std::to_string(count++);
}

// A drawing step has been shown: lines on the white area. Column 640 is
// white from the area's first fill until the closing screen clears it, so a
// half-tiled closing screen does not count.
bool drawing_steps_shown(const Image& area) {
  return white_fraction(area, Rect{640, 0, 640, 480}) > 0.5 &&
         line_pixel_count(area, kAnimationArea) > 0;
}

class ClickTest : public TessaraSession {
 protected:
  // Each test starts its own kind of server.
  void SetUp() override {}

  void TearDown() override {
    TessaraSession::TearDown();
    desktop_.reset();
  }

  void start_server(int width, int height) {
    ASSERT_EQ(xvfb_.start(width, height), "") << "could not start Xvfb";
    intern_atom(dpy(), "_MOTIF_WM_HINTS");
  }

  void start_desktop(const WindowManager& wm) {
    desktop_ = std::make_unique<Desktop>(xvfb_.name(), unique_marker());
    ASSERT_EQ(desktop_->start(dpy(), wm), "");
  }

  // The program on the desktop, with its home and bus, unpaced on the
  // window's own pixels.
  void launch_on_desktop() {
    std::map<std::string, std::string> env = fast_render_env();
    for (const auto& [key, value] : desktop_->env()) env.emplace(key, value);
    ASSERT_EQ(program_.start(xvfb_.name(), env), "");
  }

  std::optional<Window> program_window() {
    const auto windows = client_windows(dpy(), program_.pid());
    if (windows.size() != 1) return std::nullopt;
    return windows[0];
  }

  // Where the window manager put the program's one window, once the
  // screen shows the animation there.
  std::optional<Geometry> wait_for_animating_window() {
    std::optional<Geometry> where;
    Image img;
    const bool up = wait_until([&] {
      if (const auto window = program_window()) where = geometry_on_screen(dpy(), *window);
      if (where) img = crop(grab_screen(dpy()), *where);
      return (where && animation_showing(img)) || !program_.running();
    });
    if (!up || !where || !animation_showing(img)) {
      fail_with_grab(program_.running()
                         ? "the window never showed the animation"
                         : "ended before animating: " + program_.exit_status()->describe(),
                     grab_screen(dpy()), "no-animation");
      return std::nullopt;
    }
    return where;
  }

  bool program_has_focus() {
    const auto window = program_window();
    return window && input_focus(dpy()) == *window;
  }

  // What the screen shows of the window at `where`.
  std::function<Image()> screen_at(const Geometry& where) {
    return [this, where] { return crop(grab_screen(dpy()), where); };
  }

  // The closing screen in `look()`; a second click at (x, y) then ends the
  // program at once, successfully. With `no_steps_before`, no look before
  // the closing screen may show a drawing step.
  void expect_closing_screen_and_success(const std::function<Image()>& look, int x, int y,
                                         bool no_steps_before) {
    Image img;
    bool steps_seen = false;
    const bool closing = wait_until(
        [&] {
          img = look();
          if (closing_showing(img)) return true;
          steps_seen = steps_seen || drawing_steps_shown(img);
          return !program_.running();
        },
        kPatience, milliseconds{5});
    if (!closing || !closing_showing(img)) {
      fail_with_grab(program_.running() ? "the click did not bring the closing screen"
                                        : "ended without the closing screen: " +
                                              program_.exit_status()->describe(),
                     img, "no-closing-screen");
      return;
    }
    EXPECT_FALSE(no_steps_before && steps_seen)
        << "lines were drawn before the closing screen: the click was handled after the first "
           "drawing step";
    const auto pressed = Clock::now();
    click(dpy(), x, y);
    const auto status = program_.wait_exit();
    ASSERT_TRUE(status.has_value()) << "still running after the second click";
    EXPECT_TRUE(status->success()) << status->describe();
    // The rest of the closing pause would be over four seconds.
    EXPECT_LT(status->at - pressed, milliseconds{2500})
        << "the second click did not end the program: "
        << duration_cast<milliseconds>(status->at - pressed).count() << " ms";
  }

  std::unique_ptr<Desktop> desktop_;
};

// ---------------------------------------------------------- start-up

// How the program reaches the screen changes what it does between showing
// the window and the first white frame.
struct StartupPath {
  const char* name;
  std::map<std::string, std::string> settings;
  bool draws_through_gl;
};

void PrintTo(const StartupPath& p, std::ostream* os) { *os << p.name; }

const StartupPath kStartupPaths[] = {
    // Nothing named: a child finds out the renderer while the window
    // shows; on Mesa's rasteriser the program takes the window's pixels.
    {"Default", {}, false},
    {"WindowPixels", {{"SDL_RENDER_DRIVER", "software"}}, false},
    // SDL makes the window anew for an OpenGL renderer.
    {"Renderer", {{"SDL_RENDER_DRIVER", "opengl"}}, true},
};

class StartupClickTest : public ClickTest,
                         public ::testing::WithParamInterface<std::tuple<StartupPath, int>> {};

// Each path with the milliseconds from the window's map to the click. The
// X server names a window manager that never answers the full-screen
// request, so the program takes the window manager's way; it waits for no
// answer, and on the window's own pixels the area turns white a few
// milliseconds after the map: the click comes at once. On the renderer,
// OpenGL loads (some 100 ms) while the first window shows, before SDL makes
// it anew, and the clicks come through that.
std::vector<std::tuple<StartupPath, int>> StartupClicks() {
  std::vector<std::tuple<StartupPath, int>> clicks;
  for (const StartupPath& path : kStartupPaths) {
    for (const int delay :
         path.draws_through_gl ? std::vector<int>{0, 5, 20, 45} : std::vector<int>{0}) {
      clicks.emplace_back(path, delay);
    }
  }
  return clicks;
}

INSTANTIATE_TEST_SUITE_P(AfterTheMap, StartupClickTest, ::testing::ValuesIn(StartupClicks()),
                         [](const ::testing::TestParamInfo<std::tuple<StartupPath, int>>& p) {
                           return std::string(std::get<0>(p.param).name) + "_" +
                                  std::to_string(std::get<1>(p.param)) + "ms";
                         });

TEST_P(StartupClickTest, BeginsTheClosingScreenAtTheFirstDrawingStep) {
  const auto& [path, delay] = GetParam();
  ASSERT_NO_FATAL_FAILURE(start_server(1024, 768));
  claim_a_window_manager_that_never_answers(dpy());
  MapWatch watch;
  ASSERT_EQ(watch.start(xvfb_.name()), "");
  std::map<std::string, std::string> env = path.settings;
  env["SDL_RENDER_VSYNC"] = "0";
  if (path.draws_through_gl) env = drawing_through_gl(env);

  // A test woken late on a busy machine can miss the moment: the area is
  // white by then, and the run is made again, three times at most.
  bool clicked = false;
  Clock::duration late{};
  for (int run = 0; run < 3 && !clicked; ++run) {
    program_.kill_now();
    ASSERT_EQ(program_.start(xvfb_.name(), env), "");
    const auto shown = watch.wait_for_map(program_.pid());
    ASSERT_TRUE(shown.has_value()) << "the window never mapped";
    std::this_thread::sleep_until(*shown + milliseconds{delay});
    late = Clock::now() - *shown;
    clicked = click_before_the_area_turns_white(dpy(), 900, 700);
    if (!clicked) {
      std::cout << "[ start-up ] the area was white " << duration_cast<milliseconds>(late).count()
                << " ms after the map; once more\n";
    }
  }
  ASSERT_TRUE(clicked) << "the area was white already " << duration_cast<milliseconds>(late).count()
                       << " ms after the map, three times: that is no click during start-up";

  const Geometry screen{0, 0, xvfb_.width(), xvfb_.height()};
  expect_closing_screen_and_success(screen_at(screen), 900, 700, /*no_steps_before=*/true);
}

// ---------------------------------------------------------- window managers

// Openbox focuses a window on the click it then passes on to it; a click
// on the other monitor, where only the root shows, takes the focus away.
TEST_F(ClickTest, UnderOpenboxOnTwoMonitorsTheClickThatFocusesAgainCounts) {
  ASSERT_NO_FATAL_FAILURE(start_server(2048, 768));
  ASSERT_EQ(split_into_two_monitors(dpy()), "");
  ASSERT_NO_FATAL_FAILURE(start_desktop({"openbox with tint2", {{"openbox"}, {"tint2"}}, {}}));
  ASSERT_NO_FATAL_FAILURE(launch_on_desktop());
  const auto where = wait_for_animating_window();
  ASSERT_TRUE(where.has_value());
  const auto heads = monitors(dpy());
  ASSERT_EQ(heads.size(), 2u);
  ASSERT_EQ(where->width, heads[0].width) << "the window covers more than one monitor";
  const Geometry& other = where->x == heads[0].x ? heads[1] : heads[0];

  click(dpy(), other.x + other.width / 2, other.y + other.height / 2);
  ASSERT_TRUE(wait_until([&] { return !program_has_focus(); }, milliseconds{3000}))
      << "the click on the other monitor left the program focused";
  pause_for(milliseconds{300});
  ASSERT_TRUE(program_.running()) << program_.exit_status()->describe();
  ASSERT_TRUE(animation_showing(crop(grab_screen(dpy()), *where)))
      << "a click off the window ended the animation";

  const int x = where->x + where->width / 2, y = where->y + where->height / 2;
  click(dpy(), x, y);
  expect_closing_screen_and_success(screen_at(*where), x, y, /*no_steps_before=*/false);
}

// Mutter as the X window manager, while a window of the test's own has the
// focus and the user's last click: mutter does not hand the new window the
// focus, so the first click on it both focuses it and counts.
TEST_F(ClickTest, UnderMutterWithAnotherWindowFocusedTheFirstClickCounts) {
  ASSERT_NO_FATAL_FAILURE(start_server(1024, 768));
  ASSERT_NO_FATAL_FAILURE(
      start_desktop({"mutter with tint2", {{"mutter", "--x11", "--replace"}, {"tint2"}}, {}}));
  OtherWindow other;
  ASSERT_EQ(other.open(dpy(), 700, 500, 200, 100), "");
  ASSERT_NO_FATAL_FAILURE(launch_on_desktop());
  const auto where = wait_for_animating_window();
  ASSERT_TRUE(where.has_value());
  const auto window = program_window();
  ASSERT_TRUE(window.has_value());
  if (program_has_focus()) std::cout << "[ focus ] mutter focused the program before the click\n";

  const int x = where->x + 300, y = where->y + 300;
  click(dpy(), x, y);
  // Mutter under Xvfb at times leaves its composited picture of the window
  // unchanged for seconds while the window itself holds the closing screen:
  // what the click brought is read from the window.
  expect_closing_screen_and_success([&] { return grab_window(dpy(), *window); }, x, y,
                                    /*no_steps_before=*/false);
}

}  // namespace
}  // namespace tessara::e2e
