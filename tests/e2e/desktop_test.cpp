// The program on real desktops: under window managers with their panels
// and toolbars, on an X server without core fonts, and on a screen that
// grows and shrinks while it runs. After every run nothing the program
// started is left.
#include <gtest/gtest.h>
#include <signal.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <string>
#include <tuple>

#include "desktop_harness.h"
#include "tessara_session.h"
#include "x_harness.h"

namespace tessara::e2e {
namespace {
namespace fs = std::filesystem;

std::string unique_marker() {
  static std::atomic<int> count{0};
  return std::to_string(getpid()) + "-" + std::to_string(count++);
}

// Light grey on black: the failure message drawn on the window. The
// animation's white and its colours do not count.
int message_pixels(const Image& img) {
  int count = 0;
  for (int y = 0; y < img.height(); ++y) {
    for (int x = 0; x < img.width(); ++x) {
      const Rgb p = img.at(x, y);
      const int r = red(p), g = green(p), b = blue(p);
      if (p != kWhite && r >= 0x90 && std::abs(r - g) <= 8 && std::abs(r - b) <= 8) ++count;
    }
  }
  return count;
}

int white_pixels(const Image& img) {
  int count = 0;
  for (int y = 0; y < img.height(); ++y) {
    for (int x = 0; x < img.width(); ++x) count += img.at(x, y) == kWhite;
  }
  return count;
}

// Share of the pixels inside g that are not black.
double lit_fraction(const Image& img, const Geometry& g) {
  long lit = 0, all = 0;
  for (int y = std::max(0, g.y); y < std::min(img.height(), g.y + g.height); ++y) {
    for (int x = std::max(0, g.x); x < std::min(img.width(), g.x + g.width); ++x) {
      ++all;
      lit += img.at(x, y) != kBlack;
    }
  }
  return all == 0 ? 0.0 : static_cast<double>(lit) / static_cast<double>(all);
}

bool same_area(const Image& a, const Image& b, Rect r) {
  for (int y = r.y0; y <= r.y1; ++y) {
    for (int x = r.x0; x <= r.x1; ++x) {
      if (a.at(x, y) != b.at(x, y)) return false;
    }
  }
  return true;
}

// ---------------------------------------------------------- fixture

class DesktopTest : public TessaraSession {
 protected:
  // Each test starts its own kind of server.
  void SetUp() override {}

  void TearDown() override {
    TessaraSession::TearDown();
    desktop_.reset();
  }

  void start_server(int width, int height, const std::vector<std::string>& extra_args = {}) {
    ASSERT_EQ(xvfb_.start(width, height, extra_args), "") << "could not start Xvfb";
  }

  // The window manager, its panel and a session bus of their own; a
  // failure names the window manager.
  void start_desktop(const WindowManager& wm) {
    desktop_ = std::make_unique<Desktop>(xvfb_.name(), unique_marker() + "-desktop");
    ASSERT_EQ(desktop_->start(dpy(), wm), "");
  }

  // Runs the program with `settings` on top of the desktop's, if any;
  // without one, with no session bus of any kind, as on a bare X session.
  void launch_marked(std::map<std::string, std::string> settings) {
    LaunchOptions options;
    if (desktop_) {
      for (const auto& [key, value] : desktop_->env()) settings.emplace(key, value);
    } else {
      options.unset_env = {"DBUS_SESSION_BUS_ADDRESS", "XDG_RUNTIME_DIR"};
    }
    settings[kRunMarker] = marker_;
    before_ = all_windows(dpy());
    ASSERT_EQ(program_.start_with(xvfb_.name(), settings, options), "");
  }

  // The program's one window: at (0,0) with the screen's size, asking for
  // the full-screen state where a window manager is there to grant it.
  void expect_window_over(int width, int height) {
    const auto windows = client_windows(dpy(), program_.pid());
    ASSERT_EQ(windows.size(), 1u) << "viewable windows of the program";
    const auto g = window_geometry(dpy(), windows[0]);
    ASSERT_TRUE(g.has_value());
    EXPECT_EQ(g->x, 0);
    EXPECT_EQ(g->y, 0);
    EXPECT_EQ(g->width, width);
    EXPECT_EQ(g->height, height);
    EXPECT_TRUE(has_wm_state(dpy(), windows[0], "_NET_WM_STATE_FULLSCREEN"));
  }

  // A grab of the screen where the area is an exact four-fold mirror with
  // black all around: nothing covers the window, and it starts at (0,0).
  // A grab may catch a present half done, so a few are tried.
  void expect_animation_over_everything(const std::string& name) {
    Image last;
    std::string problem = "no grab with lines";
    for (int attempt = 0; attempt < 40; ++attempt) {
      ASSERT_TRUE(program_.running()) << program_.exit_status()->describe();
      last = grab_screen(dpy());
      if (!animation_showing(last) || line_pixel_count(last, kAnimationArea) < 4) continue;
      problem = black_outside_animation(last);
      if (problem.empty()) problem = four_fold_symmetry(last);
      if (problem.empty()) return;
      pause_for(milliseconds{50});
    }
    fail_with_grab(problem, last, name);
  }

  // Nothing failed, so nothing is said.
  void expect_quiet() { EXPECT_EQ(program_.stderr_text(), "") << "on stderr"; }

  void expect_nothing_left() {
    const bool clean =
        wait_until([&] { return marked_processes(marker_).empty(); }, milliseconds{5000});
    EXPECT_TRUE(clean) << "left running after the program ended:"
                       << describe(marked_processes(marker_));
  }

  void expect_failure_status(const std::optional<ExitStatus>& status) {
    ASSERT_TRUE(status.has_value()) << "still running";
    EXPECT_TRUE(status->exited && status->code == EXIT_FAILURE) << status->describe();
    EXPECT_NE(program_.stderr_text().find("Is a directory"), std::string::npos)
        << program_.stderr_text();
  }

  std::unique_ptr<Desktop> desktop_;
  std::string marker_ = unique_marker() + "-program";
  std::set<Window> before_;
};

// ---------------------------------------------------------- window managers

// The two ways to the screen: the window's own pixels and SDL's renderer.
struct PresentingPath {
  const char* name;
  std::map<std::string, std::string> settings;
  bool draws_through_gl;

  std::map<std::string, std::string> env() const {
    return draws_through_gl ? drawing_through_gl(settings) : settings;
  }
};

void PrintTo(const PresentingPath& p, std::ostream* os) { *os << p.name; }

const PresentingPath kPaths[] = {
    {"WindowPixels", {{"SDL_RENDER_DRIVER", "software"}, {"SDL_RENDER_VSYNC", "0"}}, false},
    {"Renderer", {{"SDL_RENDER_DRIVER", "opengl"}, {"SDL_RENDER_VSYNC", "0"}}, true},
};

std::string letters_of(const char* text) {
  std::string name;
  for (const char* c = text; *c; ++c) {
    if (std::isalnum(static_cast<unsigned char>(*c))) name += *c;
  }
  return name;
}

class WindowManagerCoverTest
    : public DesktopTest,
      public ::testing::WithParamInterface<std::tuple<WindowManager, PresentingPath>> {};

INSTANTIATE_TEST_SUITE_P(
    Desktops, WindowManagerCoverTest,
    ::testing::Combine(::testing::ValuesIn(window_managers()), ::testing::ValuesIn(kPaths)),
    [](const ::testing::TestParamInfo<std::tuple<WindowManager, PresentingPath>>& p) {
      return letters_of(std::get<0>(p.param).name) + "_" + std::get<1>(p.param).name;
    });

TEST_P(WindowManagerCoverTest, CoversTheScreenOverThePanelAndAClickEnds) {
  const auto& [wm, path] = GetParam();
  ASSERT_NO_FATAL_FAILURE(start_server(1280, 1024));
  ASSERT_NO_FATAL_FAILURE(start_desktop(wm));
  ASSERT_NO_FATAL_FAILURE(launch_marked(path.env()));
  ASSERT_FALSE(wait_for_animation().empty());
  ASSERT_NO_FATAL_FAILURE(expect_window_over(1280, 1024));
  ASSERT_NO_FATAL_FAILURE(expect_animation_over_everything("covered"));

  click(dpy(), 1000, 900, 1);
  Clock::time_point seen;
  const Image closing = wait_for_closing(&seen);
  ASSERT_FALSE(closing.empty());
  expect_band_with_caption(closing);
  expect_clean(black_outside(closing, kClosingArea), closing, "outside-closing");
  // A second click ends the closing pause at once.
  click(dpy(), 1000, 900, 1);
  const auto status = program_.wait_exit();
  ASSERT_TRUE(status.has_value()) << "still running long after the closing screen";
  EXPECT_TRUE(status->success()) << status->describe();
  expect_quiet();
  expect_nothing_left();
}

class WindowManagerTest : public DesktopTest,
                          public ::testing::WithParamInterface<WindowManager> {};

INSTANTIATE_TEST_SUITE_P(Desktops, WindowManagerTest, ::testing::ValuesIn(window_managers()),
                         [](const ::testing::TestParamInfo<WindowManager>& p) {
                           return letters_of(p.param.name);
                         });

TEST_P(WindowManagerTest, AFailedIconWriteShowsAMessageThatAnswers) {
  ASSERT_NO_FATAL_FAILURE(start_server(1280, 1024));
  ASSERT_NO_FATAL_FAILURE(start_desktop(GetParam()));
  fs::create_directory(program_.icon_path());
  // The program's own choice of presenting.
  ASSERT_NO_FATAL_FAILURE(launch_marked({{"SDL_RENDER_VSYNC", "0"}}));

  std::optional<Window> box;
  wait_until([&] {
    box = find_dialog(dpy(), before_);
    return box.has_value() || !program_.running();
  });
  ASSERT_TRUE(box.has_value()) << (program_.running() ? "no message box appeared"
                                                      : "ended without a message box: " +
                                                            program_.exit_status()->describe());
  // Seen: the box lies over the black window, not under it. Where it lies
  // is read anew each time, as a window manager may place it after mapping.
  std::optional<Geometry> where;
  Image img;
  const bool seen = wait_until([&] {
    where = window_geometry(dpy(), *box);
    img = grab_screen(dpy());
    return where && lit_fraction(img, *where) > 0.5;
  });
  if (!seen) {
    const std::string at = where ? std::to_string(where->x) + "," + std::to_string(where->y) + " " +
                                       std::to_string(where->width) + "x" +
                                       std::to_string(where->height)
                                 : "an unknown place";
    fail_with_grab("the message box at " + at + " is not on screen", img, "box-hidden");
  }

  std::optional<ExitStatus> status;
  for (int attempt = 0; attempt < 5 && !status; ++attempt) {
    send_return(dpy(), *box);
    status = program_.wait_exit(milliseconds{4000});
  }
  ASSERT_NO_FATAL_FAILURE(expect_failure_status(status));
  expect_nothing_left();
}

// ---------------------------------------------------------- no core fonts

// SDL's message box needs the X server's core fonts; without them the
// message is drawn on the program's own window.
enum class Answer { kClick, kCloseRequest, kTerminate, kInterrupt };

void PrintTo(Answer a, std::ostream* os) {
  *os << (a == Answer::kClick          ? "a click"
          : a == Answer::kCloseRequest ? "a close request"
          : a == Answer::kTerminate    ? "SIGTERM"
                                       : "SIGINT");
}

class NoCoreFontsTest : public DesktopTest, public ::testing::WithParamInterface<Answer> {};

INSTANTIATE_TEST_SUITE_P(Answers, NoCoreFontsTest,
                         ::testing::Values(Answer::kClick, Answer::kCloseRequest,
                                           Answer::kTerminate, Answer::kInterrupt),
                         [](const ::testing::TestParamInfo<Answer>& p) {
                           switch (p.param) {
                             case Answer::kClick:
                               return "Click";
                             case Answer::kCloseRequest:
                               return "CloseRequest";
                             case Answer::kTerminate:
                               return "Sigterm";
                             case Answer::kInterrupt:
                               return "Sigint";
                           }
                           return "";
                         });

TEST_P(NoCoreFontsTest, TheMessageIsOnTheWindowUntilAnsweredThenTheProgramFails) {
  ASSERT_NO_FATAL_FAILURE(start_server(1024, 768, {"-fp", "built-ins"}));
  fs::create_directory(program_.icon_path());
  ASSERT_NO_FATAL_FAILURE(launch_marked(fast_render_env()));

  Image img;
  const bool shown = wait_until([&] {
    img = grab_screen(dpy());
    return message_pixels(img) > 300 || !program_.running();
  });
  ASSERT_TRUE(program_.running()) << "ended without showing the message: "
                                  << program_.exit_status()->describe() << "\n"
                                  << program_.stderr_text();
  if (!shown) fail_with_grab("no message on the window", img, "no-message");
  // Light text on black only: no animation behind it, no box beside it.
  EXPECT_LT(white_pixels(img), 100) << "white on screen";
  EXPECT_FALSE(find_dialog(dpy(), before_).has_value()) << "a message box showed after all";
  const auto windows = client_windows(dpy(), program_.pid());
  ASSERT_EQ(windows.size(), 1u);
  const auto g = window_geometry(dpy(), windows[0]);
  ASSERT_TRUE(g.has_value());
  EXPECT_EQ(g->width, 1024);
  EXPECT_EQ(g->height, 768);

  // It waits for the answer.
  pause_for(milliseconds{300});
  ASSERT_TRUE(program_.running()) << program_.exit_status()->describe();
  switch (GetParam()) {
    case Answer::kClick:
      click(dpy(), 500, 600, 1);
      break;
    case Answer::kCloseRequest:
      send_close_request(dpy(), windows[0]);
      break;
    case Answer::kTerminate:
      ASSERT_EQ(::kill(program_.pid(), SIGTERM), 0);
      break;
    case Answer::kInterrupt:
      ASSERT_EQ(::kill(program_.pid(), SIGINT), 0);
      break;
  }
  ASSERT_NO_FATAL_FAILURE(expect_failure_status(program_.wait_exit()));
  expect_nothing_left();
}

// The message is laid out anew over a window that gets a new size while it
// shows.
TEST_F(DesktopTest, TheMessageOnTheWindowFollowsTheScreen) {
  ASSERT_NO_FATAL_FAILURE(start_server(1600, 1200, {"-fp", "built-ins"}));
  ASSERT_EQ(set_screen_size(dpy(), 640, 480), "");
  fs::create_directory(program_.icon_path());
  ASSERT_NO_FATAL_FAILURE(launch_marked(fast_render_env()));
  Image img;
  ASSERT_TRUE(wait_until([&] {
                img = grab_screen(dpy());
                return message_pixels(img) > 300 || !program_.running();
              }) &&
              program_.running())
      << "no message on the window";

  ASSERT_EQ(set_screen_size(dpy(), 1600, 1200), "");
  // Laid out for the larger screen, the text reaches past the small
  // screen's right edge, and the window covers all of the larger one: none
  // of the root's white weave shows.
  const auto relaid_over_all = [&](const Image& grab) {
    const auto windows = client_windows(dpy(), program_.pid());
    const auto g = windows.size() == 1 ? window_geometry(dpy(), windows[0]) : std::nullopt;
    if (!g || g->width != 1600 || g->height != 1200 || white_pixels(grab) > 0) return false;
    Image right(grab.width() - 640, grab.height());
    for (int y = 0; y < grab.height(); ++y) {
      for (int x = 640; x < grab.width(); ++x) right.set(x - 640, y, grab.at(x, y));
    }
    return message_pixels(right) > 50;
  };
  const bool relaid = wait_until([&] {
    img = grab_screen(dpy());
    return relaid_over_all(img) || !program_.running();
  });
  ASSERT_TRUE(program_.running()) << program_.exit_status()->describe();
  if (!relaid) fail_with_grab("the message was not laid out over the grown window", img, "relaid");

  click(dpy(), 800, 1000, 1);
  ASSERT_NO_FATAL_FAILURE(expect_failure_status(program_.wait_exit()));
  expect_nothing_left();
}

// ---------------------------------------------------------- the screen's size

class ScreenSizeTest : public DesktopTest, public ::testing::WithParamInterface<PresentingPath> {
 protected:
  // Resizes the screen and waits for the window to cover it again, with
  // `check` holding on a grab.
  void resize_and_follow(int width, int height,
                         const std::function<std::string(const Image&)>& check,
                         const std::string& name) {
    ASSERT_EQ(set_screen_size(dpy(), width, height), "");
    Image img;
    std::string problem;
    const bool followed = wait_until([&] {
      const auto windows = client_windows(dpy(), program_.pid());
      const auto g = windows.size() == 1 ? window_geometry(dpy(), windows[0]) : std::nullopt;
      if (!g || g->x != 0 || g->y != 0 || g->width != width || g->height != height) {
        problem = "the window did not follow the screen to " + std::to_string(width) + "x" +
                  std::to_string(height);
        return !program_.running();
      }
      img = grab_screen(dpy());
      problem = check(img);
      return problem.empty() || !program_.running();
    });
    ASSERT_TRUE(program_.running()) << program_.exit_status()->describe();
    if (!followed || !problem.empty()) fail_with_grab(problem, img, name);
  }
};

INSTANTIATE_TEST_SUITE_P(Paths, ScreenSizeTest, ::testing::ValuesIn(kPaths),
                         [](const ::testing::TestParamInfo<PresentingPath>& p) {
                           return p.param.name;
                         });

TEST_P(ScreenSizeTest, TheWindowFollowsAndKeepsThePicture) {
  // Xvfb grows no larger than it starts.
  ASSERT_NO_FATAL_FAILURE(start_server(1600, 1200));
  ASSERT_EQ(set_screen_size(dpy(), 1024, 768), "");
  ASSERT_NO_FATAL_FAILURE(launch_marked(GetParam().env()));
  ASSERT_FALSE(wait_for_animation().empty());

  const auto animating = [](const Image& img) {
    if (!animation_showing(img)) return std::string("no animation on the grab");
    return black_outside_animation(img);
  };
  ASSERT_NO_FATAL_FAILURE(resize_and_follow(1600, 1200, animating, "grown-animating"));
  ASSERT_NO_FATAL_FAILURE(resize_and_follow(800, 600, animating, "shrunk-animating"));

  // The closing screen stands still: the picture must come back the same.
  click(dpy(), 700, 550, 1);
  Clock::time_point seen;
  const Image closing = wait_for_closing(&seen);
  ASSERT_FALSE(closing.empty());
  const auto kept = [&](const Image& img) {
    if (!same_area(img, closing, kClosingArea)) return std::string("the picture changed");
    return black_outside(img, kClosingArea);
  };
  ASSERT_NO_FATAL_FAILURE(resize_and_follow(1600, 1200, kept, "grown-closing"));
  ASSERT_NO_FATAL_FAILURE(resize_and_follow(1024, 768, kept, "shrunk-closing"));

  click(dpy(), 700, 550, 1);
  const auto status = program_.wait_exit();
  ASSERT_TRUE(status.has_value()) << "still running long after the closing screen";
  EXPECT_TRUE(status->success()) << status->describe();
  expect_quiet();
  expect_nothing_left();
}

// ---------------------------------------------------------- no seat

// A headless weston offers no seat, where SDL 2.26 would crash as it
// starts: the program takes the X server where there is one, else ends with
// a message.
class SeatlessWaylandTest : public DesktopTest, public ::testing::WithParamInterface<bool> {
 protected:
  void TearDown() override {
    DesktopTest::TearDown();
    weston_.stop();
    if (!runtime_.empty()) fs::remove_all(runtime_);
  }

  void start_weston() {
    // In TMPDIR, not among the test's output: the sockets made in it need a
    // short path. Removed whether the test passes or not.
    std::string tmpl = (fs::temp_directory_path() / "tessara-e2e-wayland-XXXXXX").string();
    ASSERT_NE(mkdtemp(tmpl.data()), nullptr);
    runtime_ = tmpl;
    const std::map<std::string, std::string> env = {{"XDG_RUNTIME_DIR", runtime_.string()},
                                                    {kRunMarker, marker_ + "-weston"}};
    ASSERT_EQ(weston_.start({"weston", "--backend=headless-backend.so", "--socket=wayland-e2e",
                             "--idle-time=0"},
                            env, runtime_ / "weston.log"),
              "");
    const bool up =
        wait_until([&] { return fs::exists(runtime_ / "wayland-e2e") || !weston_.running(); });
    if (!up || !weston_.running()) {
      std::ifstream log(runtime_ / "weston.log");
      FAIL() << "weston did not start: " << log.rdbuf();
    }
  }

  Helper weston_;
  fs::path runtime_;
};

INSTANTIATE_TEST_SUITE_P(XServer, SeatlessWaylandTest, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool>& p) {
                           return p.param ? "AlsoThere" : "NotThere";
                         });

TEST_P(SeatlessWaylandTest, TakesTheXServerOrEndsWithAMessage) {
  ASSERT_NO_FATAL_FAILURE(start_weston());
  const bool x_server = GetParam();
  if (x_server) {
    ASSERT_NO_FATAL_FAILURE(start_server(800, 600));
  }
  std::map<std::string, std::string> env = fast_render_env();
  env["SDL_VIDEODRIVER"] = "wayland";
  env["XDG_RUNTIME_DIR"] = runtime_.string();
  env["WAYLAND_DISPLAY"] = "wayland-e2e";
  env[kRunMarker] = marker_;
  ASSERT_EQ(program_.start_with(x_server ? std::optional<std::string>(xvfb_.name()) : std::nullopt,
                                env, {}),
            "");
  if (x_server) {
    ASSERT_FALSE(wait_for_animation().empty());
    ASSERT_TRUE(program_.running());
    program_.kill_now();
  } else {
    const auto status = program_.wait_exit();
    ASSERT_TRUE(status.has_value()) << "still running";
    EXPECT_TRUE(status->exited && status->code == EXIT_FAILURE) << status->describe();
    EXPECT_NE(program_.stderr_text().find("offers no seat"), std::string::npos)
        << program_.stderr_text();
  }
  expect_nothing_left();
}

}  // namespace
}  // namespace tessara::e2e
