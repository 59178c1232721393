// The program on a real Wayland compositor: a headless sway with a top bar,
// alone on the output or beside another window, with SDL's Wayland driver.
// Clicks come from the tests' own virtual pointer, pictures from grim.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <cctype>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <sstream>
#include <string>

#include "tessara_session.h"
#include "wayland_harness.h"
#include "x_harness.h"

namespace tessara::e2e {
namespace {

namespace fs = std::filesystem;

// Long enough for sway to show a change of layout and to hide the pointer,
// which it does 100 ms after its last move or click.
constexpr milliseconds kSettle{300};

class WaylandTest : public ::testing::Test {
 protected:
  // Whether X clients run on this sway too, through Xwayland.
  virtual bool with_xwayland() const { return false; }
  // The output's size in physical pixels.
  virtual std::pair<int, int> output_size() const { return {1024, 768}; }

  void SetUp() override {
    // sway will not run as root, so the tests run it, and the program, as
    // nobody: only root can hand a process to another user.
    if (geteuid() != 0) GTEST_SKIP() << "not root: sway runs as nobody, which needs root";
    const auto [width, height] = output_size();
    const std::string problem = sway_.start(width, height, with_xwayland());
    ASSERT_EQ(problem, "") << "headless sway could not start";
    // The program runs as the compositor's user and writes its icon beside
    // its copy, so that user owns the copy's directory.
    ASSERT_TRUE(hand_program_to(program_, sway_.account()));
  }

  void TearDown() override {
    if (HasFailure()) {
      const Image img = sway_.grab();
      if (!img.empty()) img.write_ppm(program_.root() / "screen-at-teardown.ppm");
      program_.keep();
      std::cerr << "[ e2e ] kept " << program_.root().string() << "\n[ e2e ] program stderr:\n"
                << program_.stderr_text() << "\n[ e2e ] sway log:\n"
                << sway_.log_text() << "\n";
    }
    program_.kill_now();
    for (const LiveProcess& p : marked_processes(program_.root().string())) {
      ::kill(p.pid, SIGKILL);
    }
    end_group(other_window_);
    end_group(keyboard_);
    sway_.stop();
  }

  // Unpaced, as the compositor's user, through SDL's Wayland driver or,
  // with an X display as well, the driver left to the program.
  void launch(std::map<std::string, std::string> env = {},
              std::optional<std::string> x_display = std::nullopt) {
    if (!x_display) env.emplace("SDL_VIDEODRIVER", "wayland");
    env.emplace("SDL_RENDER_VSYNC", "0");
    env.emplace(kRunMarker, program_.root().string());
    env.merge(sway_.client_env());
    LaunchOptions options;
    options.uid = sway_.account().uid;
    options.gid = sway_.account().gid;
    const std::string problem = program_.start_with(x_display, env, options);
    ASSERT_EQ(problem, "") << "could not launch " << TESSARA_EXE;
  }

  // A plain resizable window of another program, which a tiling compositor
  // gives a share of the output.
  void open_other_window() {
    other_window_ = sway_.spawn_client(
        "zenity", {"--text-info", "--title=Another window", "--filename=/dev/null"},
        {{"GDK_BACKEND", "wayland"},
         {"NO_AT_BRIDGE", "1"},
         {"DBUS_SESSION_BUS_ADDRESS", "disabled:"}});
    ASSERT_GT(other_window_, 0);
    const bool shown = wait_until([&] { return view_of(other_window_).has_value(); });
    ASSERT_TRUE(shown) << "zenity's window never showed on sway";
  }

  std::optional<View> view_of(pid_t pid) {
    for (const View& v : sway_.views()) {
      if (v.pid == pid) return v;
    }
    return std::nullopt;
  }

  // The program's window as sway has it, once it is there.
  std::optional<View> wait_for_window() {
    std::optional<View> view;
    wait_until([&] {
      view = view_of(program_.pid());
      return view.has_value() || !program_.running();
    });
    if (!view) {
      ADD_FAILURE() << "sway never showed a window of the program; it "
                    << (program_.running() ? "still runs" : program_.exit_status()->describe());
    }
    return view;
  }

  Image wait_for(const std::function<bool(const Image&)>& showing, const std::string& what) {
    Image img;
    const bool up = wait_until([&] {
      img = sway_.grab();
      return showing(img) || !program_.running();
    });
    if (up && showing(img)) return img;
    save(img, "no-" + what);
    ADD_FAILURE() << (program_.running() ? what + " did not appear"
                                         : "program ended before " + what + ": " +
                                               program_.exit_status()->describe());
    return {};
  }

  // The program's window covers the whole output over the bar, in sway's own
  // account of it.
  void expect_over_the_whole_output(double scale = 1) {
    const auto view = view_of(program_.pid());
    ASSERT_TRUE(view.has_value()) << "sway shows no window of the program";
    EXPECT_TRUE(view->fullscreen) << "not in the full-screen state";
    EXPECT_EQ(view->rect.x, 0);
    EXPECT_EQ(view->rect.y, 0);
    EXPECT_EQ(view->rect.width, std::lround(sway_.width() / scale));
    EXPECT_EQ(view->rect.height, std::lround(sway_.height() / scale));
  }

  // The program draws its window through buffers of its own: no OpenGL
  // library (EGL, GL, Mesa's drivers, LLVM) is mapped in it. On a machine
  // with a GPU the default path may take a GPU renderer instead, so there
  // only where the user named SDL's software renderer.
  void expect_no_opengl_mapped(const std::map<std::string, std::string>& env) {
    const auto software = env.find("SDL_RENDER_DRIVER");
    const bool named = software != env.end() && software->second == "software";
    if (!named && fs::exists("/dev/dri")) return;
    std::ifstream maps("/proc/" + std::to_string(program_.pid()) + "/maps");
    ASSERT_TRUE(maps.is_open()) << "cannot read the program's maps";
    std::string line, found;
    while (std::getline(maps, line)) {
      for (const char* library :
           {"libEGL", "libGL", "/dri/", "libLLVM", "libgallium", "libvulkan"}) {
        if (line.find(library) != std::string::npos && found.find(line) == std::string::npos) {
          found += "\n  " + line;
        }
      }
    }
    EXPECT_EQ(found, "") << "OpenGL mapped in the program:";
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

  // A second click cuts the closing pause short: exit 0, and as nothing
  // failed, nothing said and nothing left.
  // A click gives the closing screen, exact and black around it; a second
  // one ends the program.
  void click_for_the_closing_screen_and_end() {
    sway_.pointer().click(900, 700);
    ASSERT_FALSE(wait_for(closing_showing, "closing screen").empty());
    // Once the pointer has hidden again.
    pause_for(kSettle);
    const Image closing = sway_.grab();
    expect_clean(tiles_repeat(closing), closing, "tiles");
    expect_clean(black_outside(closing, kClosingArea), closing, "outside-closing");
    end_with_a_second_click();
  }

  void end_with_a_second_click() {
    sway_.pointer().click(900, 700);
    const auto status = program_.wait_exit();
    ASSERT_TRUE(status.has_value()) << "did not exit after the second click";
    EXPECT_TRUE(status->success()) << status->describe();
    EXPECT_EQ(program_.stderr_text(), "");
    expect_nothing_left();
  }

  // After the program has ended, nothing it started runs on.
  void expect_nothing_left() {
    std::vector<LiveProcess> left;
    const bool none = wait_until([&] {
      left = marked_processes(program_.root().string());
      return left.empty();
    });
    EXPECT_TRUE(none) << "still running after the program ended:" << describe(left);
  }

  HeadlessSway sway_;
  Program program_;
  pid_t other_window_ = -1;
  pid_t keyboard_ = -1;
};

// ------------------------------------------------- animation and click

struct Desktop {
  const char* name;
  bool other_window;
  std::map<std::string, std::string> env;
  // The output's scale: at 2 the window is half the output's size in
  // sway's coordinates and all of its physical pixels.
  double scale = 1;
  // The output's size; at 1.5 one whose logical size is whole.
  int width = 1024;
  int height = 768;
};

void PrintTo(const Desktop& d, std::ostream* os) { *os << d.name; }

const Desktop kDesktops[] = {
    {"Alone", false, {}},
    {"BesideAnotherWindow", true, {}},
    {"AloneOnTheSoftwarePath", false, {{"SDL_RENDER_DRIVER", "software"}}},
    {"BesideAnotherWindowOnTheSoftwarePath", true, {{"SDL_RENDER_DRIVER", "software"}}},
    // One image pixel is one physical pixel: the area stays 640x480 of them.
    {"AloneAtScale2", false, {}, 2},
    // At 1.5 too: SDL draws at the output's physical size and has the
    // compositor show that through a viewport.
    {"AloneAtScale1_5", false, {}, 1.5, 1152, 768},
};

class WaylandDesktopTest : public WaylandTest, public ::testing::WithParamInterface<Desktop> {
 protected:
  std::pair<int, int> output_size() const override { return {GetParam().width, GetParam().height}; }
};

TEST_P(WaylandDesktopTest, CoversTheOutputAnimatesSymmetricallyAndAClickEndsIt) {
  if (GetParam().scale != 1) {
    std::ostringstream scale;
    scale << GetParam().scale;
    sway_.swaymsg({"output", "*", "scale", scale.str()});
  }
  if (GetParam().other_window) {
    ASSERT_NO_FATAL_FAILURE(open_other_window());
  }
  ASSERT_NO_FATAL_FAILURE(launch(drawing_through_gl(GetParam().env)));
  ASSERT_TRUE(wait_for_window().has_value());
  // sway may show the window tiled for a moment before it takes the
  // full-screen state.
  wait_until([&] {
    const auto view = view_of(program_.pid());
    return view && view->fullscreen;
  });
  expect_over_the_whole_output(GetParam().scale);
  pause_for(kSettle);

  const Image first = wait_for(animation_showing, "animation");
  ASSERT_FALSE(first.empty());
  EXPECT_EQ(first.width(), sway_.width()) << "the grab is not in physical pixels";
  expect_clean(black_outside_animation(first), first, "outside-animation");
  expect_clean(four_fold_symmetry(first), first, "symmetry");
  expect_no_opengl_mapped(GetParam().env);
  Image later;
  const bool moving = wait_until([&] {
    later = sway_.grab();
    return !later.empty() && area_differs(first, later);
  });
  EXPECT_TRUE(moving) << "the picture stands still";
  expect_clean(four_fold_symmetry(later), later, "symmetry-later");

  ASSERT_NO_FATAL_FAILURE(click_for_the_closing_screen_and_end());
}

std::string desktop_name(const ::testing::TestParamInfo<Desktop>& info) { return info.param.name; }

INSTANTIATE_TEST_SUITE_P(Sway, WaylandDesktopTest, ::testing::ValuesIn(kDesktops), desktop_name);

// ------------------------------------------- a session with Xwayland

// A Wayland session that serves X clients too, as GNOME's and KDE's do. At
// scale 1 the program takes X, whose window shows exact there; on a scaled
// output, where the compositor would scale an X window, it takes the Wayland
// driver, and the area is 640x480 physical pixels.
class WaylandSessionTest : public WaylandTest, public ::testing::WithParamInterface<int> {
 protected:
  bool with_xwayland() const override { return true; }
};

TEST_P(WaylandSessionTest, PicksTheDriverThatShowsEveryPixelAsItIs) {
  const int scale = GetParam();
  if (scale != 1) sway_.swaymsg({"output", "*", "scale", std::to_string(scale)});
  const std::string x_display = sway_.x_display();
  ASSERT_FALSE(x_display.empty()) << "sway's Xwayland has no display";
  ASSERT_NO_FATAL_FAILURE(launch(drawing_through_gl({}), x_display));
  ASSERT_TRUE(wait_for_window().has_value());
  const auto view = view_of(program_.pid());
  ASSERT_TRUE(view.has_value());
  EXPECT_EQ(view->shell, scale == 1 ? "xwayland" : "xdg_shell");
  wait_until([&] {
    const auto v = view_of(program_.pid());
    return v && v->fullscreen;
  });
  pause_for(kSettle);
  const Image img = wait_for(animation_showing, "animation");
  ASSERT_FALSE(img.empty());
  expect_clean(black_outside_animation(img), img, "outside-animation");
  expect_clean(four_fold_symmetry(img), img, "symmetry");
  ASSERT_NO_FATAL_FAILURE(click_for_the_closing_screen_and_end());
}

// Where the program took Wayland for a scaled output and OpenGL is broken,
// it still has its Wayland window, exact: the window needs no OpenGL.
class WaylandSessionBrokenOpenGlTest : public WaylandTest {
 protected:
  bool with_xwayland() const override { return true; }
};

TEST_F(WaylandSessionBrokenOpenGlTest, ABrokenOpenGlAtScale2KeepsTheWaylandWindow) {
  sway_.swaymsg({"output", "*", "scale", "2"});
  const std::string x_display = sway_.x_display();
  ASSERT_FALSE(x_display.empty()) << "sway's Xwayland has no display";
  ASSERT_NO_FATAL_FAILURE(
      launch(drawing_through_gl({{"LIBGL_DRIVERS_PATH", "/nonexistent"}}), x_display));
  ASSERT_TRUE(wait_for_window().has_value()) << program_.stderr_text();
  const auto view = view_of(program_.pid());
  ASSERT_TRUE(view.has_value());
  EXPECT_EQ(view->shell, "xdg_shell");
  pause_for(kSettle);
  const Image img = wait_for(animation_showing, "animation");
  ASSERT_FALSE(img.empty());
  expect_clean(black_outside_animation(img), img, "outside-animation");
  sway_.pointer().click(900, 700);
  pause_for(kSettle);
  ASSERT_TRUE(program_.running()) << "the click ended it at once: "
                                  << program_.exit_status()->describe();
  sway_.pointer().click(900, 700);
  const auto status = program_.wait_exit();
  ASSERT_TRUE(status.has_value()) << "did not exit after the second click";
  EXPECT_TRUE(status->success()) << status->describe();
  // Mesa may say, in the child that looks for a renderer, that its driver
  // failed to load; the program says nothing.
  EXPECT_EQ(program_.stderr_text().find("tessara:"), std::string::npos) << program_.stderr_text();
  expect_nothing_left();
}

INSTANTIATE_TEST_SUITE_P(Scales, WaylandSessionTest, ::testing::Values(1, 2),
                         [](const auto& c) { return "Scale" + std::to_string(c.param); });

// ------------------------------------------------------ start-up

// A broken OpenGL where the user named SDL's Wayland driver: the window
// needs none, so it shows and animates, with no OpenGL library mapped, and
// the clicks end the run as ever.
class WaylandBrokenOpenGlTest
    : public WaylandTest,
      public ::testing::WithParamInterface<std::pair<const char*, const char*>> {};

TEST_P(WaylandBrokenOpenGlTest, TheWindowShowsWithoutOpenGl) {
  const auto& [variable, value] = GetParam();
  ASSERT_NO_FATAL_FAILURE(launch(drawing_through_gl({{variable, value}})));
  ASSERT_TRUE(wait_for_window().has_value()) << program_.stderr_text();
  // Once sway has hidden the pointer.
  pause_for(kSettle);
  const Image img = wait_for(animation_showing, "animation");
  ASSERT_FALSE(img.empty());
  expect_clean(four_fold_symmetry(img), img, "symmetry");
  expect_no_opengl_mapped({{"SDL_RENDER_DRIVER", "software"}});
  sway_.pointer().click(900, 700);
  ASSERT_FALSE(wait_for(closing_showing, "closing screen").empty());
  sway_.pointer().click(900, 700);
  const auto status = program_.wait_exit();
  ASSERT_TRUE(status.has_value()) << "did not exit after the second click";
  EXPECT_TRUE(status->success()) << status->describe();
  EXPECT_EQ(program_.stderr_text().find("tessara:"), std::string::npos) << program_.stderr_text();
  expect_nothing_left();
}

INSTANTIATE_TEST_SUITE_P(Cases, WaylandBrokenOpenGlTest,
                         ::testing::Values(std::make_pair("LIBGL_DRIVERS_PATH", "/nonexistent"),
                                           std::make_pair("GALLIUM_DRIVER", "bogus")),
                         [](const auto& c) {
                           std::string out;
                           for (const char ch : std::string(c.param.first)) {
                             if (std::isalnum(static_cast<unsigned char>(ch))) out += ch;
                           }
                           return out;
                         });

// The child that finds out the renderer hangs (stopped here, as one stuck in
// its GL driver would be): the program goes on without its answer well
// before the five seconds it once waited. Under Wayland the child runs; an
// X server without direct rendering needs none. The band is wide; the
// figure is printed.
TEST_F(WaylandTest, AHungRendererProbeCostsUnderASecondOfBlackScreen) {
  const auto started = Clock::now();
  ASSERT_NO_FATAL_FAILURE(launch(drawing_through_gl({})));
  std::vector<pid_t> probe;
  ASSERT_TRUE(wait_until(
      [&] {
        probe = children_of(program_.pid());
        return !probe.empty() || !program_.running();
      },
      milliseconds{5000}, milliseconds{1}));
  ASSERT_FALSE(probe.empty()) << "no probe child";
  ::kill(probe.front(), SIGSTOP);
  ASSERT_TRUE(wait_for_window().has_value());
  ASSERT_FALSE(wait_for(animation_showing, "animation").empty());
  const auto waited = std::chrono::duration_cast<milliseconds>(Clock::now() - started);
  std::cout << "[ timing ] launch to the animation with a hung probe: " << waited.count()
            << " ms\n";
  EXPECT_LT(waited, milliseconds{3000});
  EXPECT_TRUE(children_of(program_.pid()).empty()) << "the hung probe was left running";
}

// ------------------------------------------------------ closing screen

// The closing screen comes whole at once, not tile by slow tile, and the
// program ends five seconds after the click. Wide bands; the figures are
// printed.
TEST_F(WaylandTest, TheClosingScreenComesAtOnceAndEndsFiveSecondsAfterTheClick) {
  ASSERT_NO_FATAL_FAILURE(launch(drawing_through_gl({})));
  ASSERT_TRUE(wait_for_window().has_value());
  ASSERT_FALSE(wait_for(animation_showing, "animation").empty());
  const auto clicked = Clock::now();
  sway_.pointer().click(900, 700);
  Clock::time_point whole{};
  wait_until([&] {
    const Image img = sway_.grab();
    if (closing_showing(img) && tiles_repeat(img).empty()) whole = Clock::now();
    return whole != Clock::time_point{} || !program_.running();
  });
  ASSERT_NE(whole, Clock::time_point{}) << "the whole closing screen never showed";
  const auto status = program_.wait_exit(milliseconds{10000});
  ASSERT_TRUE(status.has_value()) << "still running after the closing pause";
  EXPECT_TRUE(status->success()) << status->describe();
  const auto to_whole = std::chrono::duration_cast<milliseconds>(whole - clicked);
  const auto to_end = std::chrono::duration_cast<milliseconds>(status->at - clicked);
  std::cout << "[ timing ] click to the whole closing screen " << to_whole.count()
            << " ms, to the end " << to_end.count() << " ms\n";
  EXPECT_LT(to_whole, milliseconds{2000});
  EXPECT_GE(to_end, milliseconds{4900});
  EXPECT_LE(to_end, milliseconds{5800});
}

// --------------------------------------------------------------- keys

// A keyboard on the seat from the start, as on any desktop: wtype's virtual
// one, held by a wtype that waits. SDL sets up the keyboard, its keymap and
// compose table; then a second wtype types keys at the full-screen window.
// None of them does anything, and nothing is printed. (A keyboard that joins
// a seat that had none while the program runs can crash SDL 2.26 inside
// xkbcommon; that is SDL's and no test's.)
TEST_F(WaylandTest, KeysChangeNothingAndNothingIsSaid) {
  keyboard_ = sway_.spawn_client("wtype", {"-s", "600000", "-k", "space"});
  ASSERT_GT(keyboard_, 0);
  const bool keyboard = wait_until([&] {
    const std::string inputs = sway_.swaymsg({"-t", "get_inputs", "--raw"});
    return inputs.find("\"keyboard\"") != std::string::npos;
  });
  ASSERT_TRUE(keyboard) << "wtype's keyboard never joined sway's seat";
  ASSERT_NO_FATAL_FAILURE(launch(drawing_through_gl({})));
  ASSERT_TRUE(wait_for_window().has_value());
  ASSERT_FALSE(wait_for(animation_showing, "animation").empty());

  const pid_t typist = sway_.spawn_client(
      "wtype", {"-k", "Escape", "-k", "q",    "-k", "Return", "-k", "space", "-M", "ctrl",
                "-k", "c",      "-m", "ctrl", "-M", "alt",    "-k", "F4",    "-m", "alt"});
  ASSERT_GT(typist, 0);
  EXPECT_EQ(wait_for_exit(typist, kPatience), 0) << "wtype could not type on sway";
  pause_for(kSettle);
  ASSERT_TRUE(program_.running()) << "a key ended it: " << program_.exit_status()->describe();
  const Image before = sway_.grab();
  EXPECT_TRUE(animation_showing(before)) << "the animation is gone after the keys";
  const bool moving = wait_until([&] {
    const Image now = sway_.grab();
    return !now.empty() && area_differs(before, now);
  });
  EXPECT_TRUE(moving) << "the animation stopped after the keys";

  sway_.pointer().click(900, 700);
  ASSERT_FALSE(wait_for(closing_showing, "closing screen").empty());
  end_with_a_second_click();
}

// ------------------------------------------------ a failure is seen

class WaylandFailureTest : public WaylandTest {
 protected:
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(WaylandTest::SetUp());
    if (IsSkipped()) return;
    // A directory where the icon file goes: the write fails at once.
    fs::create_directory(program_.icon_path());
  }

  void expect_message_on_stderr() {
    const std::string err = program_.stderr_text();
    EXPECT_NE(err.find(program_.icon_path().string()), std::string::npos) << err;
    EXPECT_NE(err.find("Is a directory"), std::string::npos) << err;
  }
};

// SDL's Wayland message box is a zenity window; closing it ends the program.
TEST_F(WaylandFailureTest, WithZenityTheMessageIsAZenityWindowAndClosingItEndsTheRun) {
  ASSERT_NO_FATAL_FAILURE(launch());
  std::optional<View> box;
  const bool shown = wait_until([&] {
    for (const View& v : sway_.views()) {
      if (v.app_id == "zenity") box = v;
    }
    return box.has_value() || !program_.running();
  });
  ASSERT_TRUE(shown && box.has_value())
      << "no zenity window; the program "
      << (program_.running() ? "still runs" : program_.exit_status()->describe());
  // The box is on top, where the user sees it, not behind the black window
  // covering the output.
  const bool visible = wait_until([&] {
    for (const View& v : sway_.views()) {
      if (v.pid == box->pid && v.visible) return true;
    }
    return false;
  });
  EXPECT_TRUE(visible) << "the message box is hidden";
  // And on the screenshot: the box's light face with its dark text, where
  // a hidden box would leave the window's black.
  long light = 0, dark = 0, inside = 0;
  Image shot;
  wait_until([&] {
    shot = sway_.grab();
    light = dark = inside = 0;
    for (const View& v : sway_.views()) {
      if (v.pid != box->pid) continue;
      for (int y = v.rect.y; y < v.rect.y + v.rect.height && y < shot.height(); ++y) {
        for (int x = v.rect.x; x < v.rect.x + v.rect.width && x < shot.width(); ++x) {
          const Rgb p = shot.at(x, y);
          ++inside;
          if (red(p) > 180 && green(p) > 180 && blue(p) > 180) ++light;
          if (red(p) < 90 && green(p) < 90 && blue(p) < 90) ++dark;
        }
      }
    }
    return inside > 0 && light > inside / 2 && dark > 50;
  });
  std::cout << "[ box ] " << inside << " pixels, " << light << " light, " << dark << " dark\n";
  if (!(light > inside / 2 && dark > 50)) shot.write_ppm(program_.root() / "box.ppm");
  EXPECT_GT(light, inside / 2) << "the box's face is not on the screen";
  EXPECT_GT(dark, 50) << "no text in the box";
  for (const View& v : sway_.views()) {
    if (v.pid == program_.pid()) {
      EXPECT_FALSE(v.visible && v.fullscreen) << "the black window covers the message box";
    }
  }
  std::ifstream cmdline("/proc/" + std::to_string(box->pid) + "/cmdline");
  const std::string args((std::istreambuf_iterator<char>(cmdline)),
                         std::istreambuf_iterator<char>());
  EXPECT_NE(args.find(program_.icon_path().string()), std::string::npos)
      << "the box does not name the icon file";
  EXPECT_NE(args.find("Is a directory"), std::string::npos) << "the box does not give the reason";

  sway_.swaymsg({"[pid=" + std::to_string(box->pid) + "]", "kill"});
  const auto status = program_.wait_exit();
  ASSERT_TRUE(status.has_value()) << "still running after its message box was closed";
  EXPECT_TRUE(status->exited && status->code != 0) << status->describe();
  expect_message_on_stderr();
  expect_nothing_left();
}

// Without zenity SDL cannot show a box on Wayland: the program writes the
// message in its own window and waits for a click.
TEST_F(WaylandFailureTest, WithoutZenityTheMessageIsInTheWindowAndAClickEndsTheRun) {
  const fs::path empty = program_.root() / "empty-path";
  fs::create_directory(empty);
  ASSERT_NO_FATAL_FAILURE(launch({{"PATH", empty.string()}}));
  ASSERT_TRUE(wait_for_window().has_value());

  // Light text on black in lines of its own: the message wrapped to the
  // screen and the line about the click, some thousands of pixels. The
  // pointer's image, should it show, is one small patch.
  auto message_showing = [](const Image& img) {
    if (img.empty()) return false;
    long light = 0;
    int lines = 0;
    bool in_line = false;
    for (int y = 0; y < img.height(); ++y) {
      int in_row = 0;
      for (int x = 0; x < img.width(); ++x) {
        const Rgb p = img.at(x, y);
        if (red(p) > 160 && green(p) > 160 && blue(p) > 160) ++in_row;
      }
      light += in_row;
      if (in_row > 0 && !in_line) ++lines;
      in_line = in_row > 0;
    }
    return light > 2000 && lines >= 3;
  };
  const Image img = wait_for(message_showing, "message");
  ASSERT_FALSE(img.empty());
  expect_over_the_whole_output();
  EXPECT_LT(white_fraction(img, kAnimationArea), 0.5) << "the animation ran";
  pause_for(milliseconds{300});
  ASSERT_TRUE(program_.running()) << "did not wait for a click: "
                                  << program_.exit_status()->describe();

  sway_.pointer().click(512, 384);
  const auto status = program_.wait_exit();
  ASSERT_TRUE(status.has_value()) << "a click did not end it";
  EXPECT_TRUE(status->exited && status->code != 0) << status->describe();
  expect_message_on_stderr();
  expect_nothing_left();
}

}  // namespace
}  // namespace tessara::e2e
