// The program on a real Wayland compositor: a headless sway with a top bar,
// alone on the output or beside another window, with SDL's Wayland driver.
// Clicks come from the tests' own virtual pointer, pictures from grim.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <sstream>
#include <string>

#include "screen_checks.h"
#include "session.h"
#include "sway_session.h"
#include "wayland_harness.h"

namespace tessara::e2e {
namespace {

namespace fs = std::filesystem;

// Long enough for sway to show a change of layout and to hide the pointer,
// which it does 100 ms after its last move or click.
constexpr milliseconds kSettle{300};

class WaylandTest : public SwaySession {
 protected:
  void StopClients() override {
    otherWindow_.Stop();
    keyboard_.Stop();
  }

  // A plain resizable window of another program, which a tiling compositor
  // gives a share of the output.
  void OpenOtherWindow() {
    otherWindow_ = sway_.SpawnClient(
        "zenity", {"--text-info", "--title=Another window", "--filename=/dev/null"},
        {{"GDK_BACKEND", "wayland"},
         {"NO_AT_BRIDGE", "1"},
         {"DBUS_SESSION_BUS_ADDRESS", "disabled:"}});
    ASSERT_TRUE(otherWindow_.Started());
    const bool shown = WaitUntil([&] { return ViewOf(otherWindow_.Pid()).has_value(); });
    ASSERT_TRUE(shown) << "zenity's window never showed on sway";
  }

  // The program's window covers the whole output over the bar, in sway's own
  // account of it.
  void ExpectOverTheWholeOutput(double scale = 1) {
    const auto view = ViewOf(program_.Pid());
    ASSERT_TRUE(view.has_value()) << "sway shows no window of the program";
    EXPECT_TRUE(view->fullscreen) << "not in the full-screen state";
    EXPECT_EQ(view->rect.x, 0);
    EXPECT_EQ(view->rect.y, 0);
    EXPECT_EQ(view->rect.width, std::lround(sway_.Width() / scale));
    EXPECT_EQ(view->rect.height, std::lround(sway_.Height() / scale));
  }

  // The program draws its window through buffers of its own: no OpenGL
  // library (EGL, GL, Mesa's drivers, LLVM) is mapped in it. On a machine
  // with a GPU the default path may take a GPU renderer instead, so there
  // only where the user named SDL's software renderer.
  void ExpectNoOpenGlMapped(const std::map<std::string, std::string>& env) {
    const auto software = env.find("SDL_RENDER_DRIVER");
    const bool named = software != env.end() && software->second == "software";
    if (!named && fs::exists("/dev/dri")) return;
    std::ifstream maps("/proc/" + std::to_string(program_.Pid()) + "/maps");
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

  // A click gives the closing screen, exact and black around it; a second
  // one ends the program.
  void ClickForTheClosingScreenAndEnd() {
    const auto clicked = Clock::now();
    sway_.Click(900, 700);
    ASSERT_FALSE(WaitFor(ClosingShowing, "closing screen").Empty());
    // Once the pointer has hidden again.
    PauseFor(kSettle);
    ExpectClosingScreen(sway_.Grab());
    EndWithASecondClick(clicked);
  }

  // A second click during the closing pause that a click at `clicked`
  // began cuts it short: exit 0 at once, and as nothing failed, nothing
  // said and nothing left.
  void EndWithASecondClick(Clock::time_point clicked) {
    ASSERT_NO_FATAL_FAILURE(ExpectASecondClickEndsAtOnce(clicked, 900, 700));
    EXPECT_EQ(program_.StderrText(), "");
    ExpectNothingLeft();
  }

  ChildProcess otherWindow_;
  ChildProcess keyboard_;
};

// ------------------------------------------------- animation and click

struct Desktop {
  const char* name;
  bool otherWindow;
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
  std::pair<int, int> OutputSize() const override { return {GetParam().width, GetParam().height}; }
};

TEST_P(WaylandDesktopTest, CoversTheOutputAnimatesSymmetricallyAndAClickEndsIt) {
  if (GetParam().scale != 1) {
    std::ostringstream scale;
    scale << GetParam().scale;
    sway_.Swaymsg({"output", "*", "scale", scale.str()});
  }
  if (GetParam().otherWindow) {
    ASSERT_NO_FATAL_FAILURE(OpenOtherWindow());
  }
  ASSERT_NO_FATAL_FAILURE(Launch(DrawingThroughGl(GetParam().env)));
  ASSERT_TRUE(WaitForWindow().has_value());
  // sway may show the window tiled for a moment before it takes the
  // full-screen state.
  WaitUntil([&] {
    const auto view = ViewOf(program_.Pid());
    return view && view->fullscreen;
  });
  ExpectOverTheWholeOutput(GetParam().scale);
  PauseFor(kSettle);

  const Image first = WaitFor(AnimationShowing, "animation");
  ASSERT_FALSE(first.Empty());
  EXPECT_EQ(first.Width(), sway_.Width()) << "the grab is not in physical pixels";
  ExpectClean(BlackOutsideAnimation(first), first, "outside-animation");
  ExpectClean(FourFoldSymmetry(first), first, "symmetry");
  ExpectNoOpenGlMapped(GetParam().env);
  Image later;
  const bool moving = WaitUntil([&] {
    later = sway_.Grab();
    return !later.Empty() && AreaDiffers(first, later);
  });
  EXPECT_TRUE(moving) << "the picture stands still";
  ExpectClean(FourFoldSymmetry(later), later, "symmetry-later");

  ASSERT_NO_FATAL_FAILURE(ClickForTheClosingScreenAndEnd());
}

std::string DesktopName(const ::testing::TestParamInfo<Desktop>& info) { return info.param.name; }

INSTANTIATE_TEST_SUITE_P(Sway, WaylandDesktopTest, ::testing::ValuesIn(kDesktops), DesktopName);

// ------------------------------------------- a session with Xwayland

// A Wayland session that serves X clients too, as GNOME's and KDE's do. At
// scale 1 the program takes X, whose window shows exact there; on a scaled
// output, where the compositor would scale an X window, it takes the Wayland
// driver, and the area is 640x480 physical pixels.
class WaylandSessionTest : public WaylandTest, public ::testing::WithParamInterface<int> {
 protected:
  bool WithXwayland() const override { return true; }
};

TEST_P(WaylandSessionTest, PicksTheDriverThatShowsEveryPixelAsItIs) {
  const int scale = GetParam();
  if (scale != 1) sway_.Swaymsg({"output", "*", "scale", std::to_string(scale)});
  const std::string xDisplay = sway_.XDisplay();
  ASSERT_FALSE(xDisplay.empty()) << "sway's Xwayland has no display";
  ASSERT_NO_FATAL_FAILURE(Launch(DrawingThroughGl({}), xDisplay));
  ASSERT_TRUE(WaitForWindow().has_value());
  const auto view = ViewOf(program_.Pid());
  ASSERT_TRUE(view.has_value());
  EXPECT_EQ(view->shell, scale == 1 ? "xwayland" : "xdg_shell");
  WaitUntil([&] {
    const auto v = ViewOf(program_.Pid());
    return v && v->fullscreen;
  });
  PauseFor(kSettle);
  const Image img = WaitFor(AnimationShowing, "animation");
  ASSERT_FALSE(img.Empty());
  ExpectClean(BlackOutsideAnimation(img), img, "outside-animation");
  ExpectClean(FourFoldSymmetry(img), img, "symmetry");
  ASSERT_NO_FATAL_FAILURE(ClickForTheClosingScreenAndEnd());
}

// Where the program took Wayland for a scaled output and OpenGL is broken,
// it still has its Wayland window, exact: the window needs no OpenGL.
class WaylandSessionBrokenOpenGlTest : public WaylandTest {
 protected:
  bool WithXwayland() const override { return true; }
};

TEST_F(WaylandSessionBrokenOpenGlTest, ABrokenOpenGlAtScale2KeepsTheWaylandWindow) {
  sway_.Swaymsg({"output", "*", "scale", "2"});
  const std::string xDisplay = sway_.XDisplay();
  ASSERT_FALSE(xDisplay.empty()) << "sway's Xwayland has no display";
  ASSERT_NO_FATAL_FAILURE(
      Launch(DrawingThroughGl({{"LIBGL_DRIVERS_PATH", "/nonexistent"}}), xDisplay));
  ASSERT_TRUE(WaitForWindow().has_value()) << program_.StderrText();
  const auto view = ViewOf(program_.Pid());
  ASSERT_TRUE(view.has_value());
  EXPECT_EQ(view->shell, "xdg_shell");
  PauseFor(kSettle);
  const Image img = WaitFor(AnimationShowing, "animation");
  ASSERT_FALSE(img.Empty());
  ExpectClean(BlackOutsideAnimation(img), img, "outside-animation");
  const auto clicked = Clock::now();
  sway_.Click(900, 700);
  PauseFor(kSettle);
  ASSERT_TRUE(program_.Running()) << "the click ended it at once: "
                                  << program_.Outcome()->Describe();
  ASSERT_NO_FATAL_FAILURE(ExpectASecondClickEndsAtOnce(clicked, 900, 700));
  // Mesa may say, in the child that looks for a renderer, that its driver
  // failed to load; the program says nothing.
  EXPECT_EQ(program_.StderrText().find("tessara:"), std::string::npos) << program_.StderrText();
  ExpectNothingLeft();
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
  ASSERT_NO_FATAL_FAILURE(Launch(DrawingThroughGl({{variable, value}})));
  ASSERT_TRUE(WaitForWindow().has_value()) << program_.StderrText();
  // Once sway has hidden the pointer.
  PauseFor(kSettle);
  const Image img = WaitFor(AnimationShowing, "animation");
  ASSERT_FALSE(img.Empty());
  ExpectClean(FourFoldSymmetry(img), img, "symmetry");
  ExpectNoOpenGlMapped({{"SDL_RENDER_DRIVER", "software"}});
  const auto clicked = Clock::now();
  sway_.Click(900, 700);
  ASSERT_FALSE(WaitFor(ClosingShowing, "closing screen").Empty());
  ASSERT_NO_FATAL_FAILURE(ExpectASecondClickEndsAtOnce(clicked, 900, 700));
  EXPECT_EQ(program_.StderrText().find("tessara:"), std::string::npos) << program_.StderrText();
  ExpectNothingLeft();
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
  ASSERT_NO_FATAL_FAILURE(Launch(DrawingThroughGl({})));
  std::vector<pid_t> probe;
  ASSERT_TRUE(WaitUntil(
      [&] {
        probe = ChildrenOf(program_.Pid());
        return !probe.empty() || !program_.Running();
      },
      milliseconds{5000}, milliseconds{1}));
  ASSERT_FALSE(probe.empty()) << "no probe child";
  ::kill(probe.front(), SIGSTOP);
  ASSERT_TRUE(WaitForWindow().has_value());
  ASSERT_FALSE(WaitFor(AnimationShowing, "animation").Empty());
  const auto waited = std::chrono::duration_cast<milliseconds>(Clock::now() - started);
  std::cout << "[ timing ] launch to the animation with a hung probe: " << waited.count()
            << " ms\n";
  EXPECT_LT(waited, milliseconds{3000});
  EXPECT_TRUE(ChildrenOf(program_.Pid()).empty()) << "the hung probe was left running";
}

// ------------------------------------------------------ closing screen

// The closing screen comes whole at once, not tile by slow tile, and the
// program ends five seconds after the click; the figures are printed.
TEST_F(WaylandTest, TheClosingScreenComesAtOnceAndEndsFiveSecondsAfterTheClick) {
  ASSERT_NO_FATAL_FAILURE(Launch(DrawingThroughGl({})));
  ASSERT_TRUE(WaitForWindow().has_value());
  ASSERT_FALSE(WaitFor(AnimationShowing, "animation").Empty());
  const auto clicked = Clock::now();
  sway_.Click(900, 700);
  const auto times = TimeTheClosingScreen(clicked);
  ASSERT_TRUE(times.has_value());
  std::cout << "[ timing ] click to the whole closing screen " << times->toWhole.count()
            << " ms, to the end " << times->toEnd.count() << " ms\n";
  EXPECT_LT(times->toWhole, milliseconds{2000});
  ExpectEndFiveSecondsAfterTheClick(times->toEnd);
}

// --------------------------------------------------------------- keys

// A keyboard on the seat from the start, as on any desktop: wtype's virtual
// one, held by a wtype that waits. SDL sets up the keyboard, its keymap and
// compose table; then a second wtype types keys at the full-screen window.
// None of them does anything, and nothing is printed. (A keyboard that joins
// a seat that had none while the program runs can crash SDL 2.26 inside
// xkbcommon; that is SDL's and no test's.)
TEST_F(WaylandTest, KeysChangeNothingAndNothingIsSaid) {
  keyboard_ = sway_.SpawnClient("wtype", {"-s", "600000", "-k", "space"});
  ASSERT_TRUE(keyboard_.Started());
  const bool keyboard = WaitUntil([&] {
    const std::string inputs = sway_.Swaymsg({"-t", "get_inputs", "--raw"});
    return inputs.find("\"keyboard\"") != std::string::npos;
  });
  ASSERT_TRUE(keyboard) << "wtype's keyboard never joined sway's seat";
  ASSERT_NO_FATAL_FAILURE(Launch(DrawingThroughGl({})));
  ASSERT_TRUE(WaitForWindow().has_value());
  ASSERT_FALSE(WaitFor(AnimationShowing, "animation").Empty());

  ChildProcess typist = sway_.SpawnClient(
      "wtype", {"-k", "Escape", "-k", "q",    "-k", "Return", "-k", "space", "-M", "ctrl",
                "-k", "c",      "-m", "ctrl", "-M", "alt",    "-k", "F4",    "-m", "alt"});
  ASSERT_TRUE(typist.Started());
  const auto typed = typist.WaitForExit();
  EXPECT_TRUE(typed && typed->Succeeded()) << "wtype could not type on sway";
  PauseFor(kSettle);
  ASSERT_TRUE(program_.Running()) << "a key ended it: " << program_.Outcome()->Describe();
  const Image before = sway_.Grab();
  EXPECT_TRUE(AnimationShowing(before)) << "the animation is gone after the keys";
  const bool moving = WaitUntil([&] {
    const Image now = sway_.Grab();
    return !now.Empty() && AreaDiffers(before, now);
  });
  EXPECT_TRUE(moving) << "the animation stopped after the keys";

  const auto clicked = Clock::now();
  sway_.Click(900, 700);
  ASSERT_FALSE(WaitFor(ClosingShowing, "closing screen").Empty());
  EndWithASecondClick(clicked);
}

// ------------------------------------------------ a failure is seen

class WaylandFailureTest : public WaylandTest {
 protected:
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(WaylandTest::SetUp());
    if (IsSkipped()) return;
    // A directory where the icon file goes: the write fails at once.
    fs::create_directory(program_.IconPath());
  }

  void ExpectMessageOnStderr() {
    const std::string err = program_.StderrText();
    EXPECT_NE(err.find(program_.IconPath().string()), std::string::npos) << err;
    EXPECT_NE(err.find("Is a directory"), std::string::npos) << err;
  }
};

// SDL's Wayland message box is a zenity window; closing it ends the program.
TEST_F(WaylandFailureTest, WithZenityTheMessageIsAZenityWindowAndClosingItEndsTheRun) {
  ASSERT_NO_FATAL_FAILURE(Launch());
  std::optional<View> box;
  const bool shown = WaitUntil([&] {
    for (const View& v : sway_.Views()) {
      if (v.appId == "zenity") box = v;
    }
    return box.has_value() || !program_.Running();
  });
  ASSERT_TRUE(shown && box.has_value())
      << "no zenity window; the program "
      << (program_.Running() ? "still runs" : program_.Outcome()->Describe());
  // The box is on top, where the user sees it, not behind the black window
  // covering the output.
  const bool visible = WaitUntil([&] {
    for (const View& v : sway_.Views()) {
      if (v.pid == box->pid && v.visible) return true;
    }
    return false;
  });
  EXPECT_TRUE(visible) << "the message box is hidden";
  // And on the screenshot: the box's light face with its dark text, where
  // a hidden box would leave the window's black.
  long light = 0, dark = 0, inside = 0;
  Image shot;
  WaitUntil([&] {
    shot = sway_.Grab();
    light = dark = inside = 0;
    for (const View& v : sway_.Views()) {
      if (v.pid != box->pid) continue;
      for (int y = v.rect.y; y < v.rect.y + v.rect.height && y < shot.Height(); ++y) {
        for (int x = v.rect.x; x < v.rect.x + v.rect.width && x < shot.Width(); ++x) {
          const Rgb p = shot.At(x, y);
          ++inside;
          if (Red(p) > 180 && Green(p) > 180 && Blue(p) > 180) ++light;
          if (Red(p) < 90 && Green(p) < 90 && Blue(p) < 90) ++dark;
        }
      }
    }
    return inside > 0 && light > inside / 2 && dark > 50;
  });
  std::cout << "[ box ] " << inside << " pixels, " << light << " light, " << dark << " dark\n";
  if (!(light > inside / 2 && dark > 50)) shot.WritePpm(program_.Root() / "box.ppm");
  EXPECT_GT(light, inside / 2) << "the box's face is not on the screen";
  EXPECT_GT(dark, 50) << "no text in the box";
  for (const View& v : sway_.Views()) {
    if (v.pid == program_.Pid()) {
      EXPECT_FALSE(v.visible && v.fullscreen) << "the black window covers the message box";
    }
  }
  const std::string args = ReadText("/proc/" + std::to_string(box->pid) + "/cmdline");
  // The message comes in lines broken to fit the output: a path too long
  // for a line cut between its characters, the other breaks where a space
  // was.
  std::string joined = args;
  std::erase(joined, '\n');
  std::string spaced = args;
  std::replace(spaced.begin(), spaced.end(), '\n', ' ');
  EXPECT_NE(joined.find(program_.IconPath().string()), std::string::npos)
      << "the box does not name the icon file";
  EXPECT_NE(spaced.find("Is a directory"), std::string::npos) << "the box does not give the reason";

  sway_.Swaymsg({"[pid=" + std::to_string(box->pid) + "]", "kill"});
  const auto status = program_.WaitForExit();
  ASSERT_TRUE(status.has_value()) << "still running after its message box was closed";
  EXPECT_TRUE(status->exited && status->code != 0) << status->Describe();
  ExpectMessageOnStderr();
  ExpectNothingLeft();
}

// Without zenity SDL cannot show a box on Wayland: the program writes the
// message in its own window and waits for a click.
TEST_F(WaylandFailureTest, WithoutZenityTheMessageIsInTheWindowAndAClickEndsTheRun) {
  const fs::path empty = program_.Root() / "empty-path";
  fs::create_directory(empty);
  ASSERT_NO_FATAL_FAILURE(Launch({{"PATH", empty.string()}}));
  ASSERT_TRUE(WaitForWindow().has_value());

  // Light text on black in lines of its own: the message wrapped to the
  // screen and the line about the click, some thousands of pixels. The
  // pointer's image, should it show, is one small patch.
  auto messageShowing = [](const Image& img) {
    if (img.Empty()) return false;
    long light = 0;
    int lines = 0;
    bool inLine = false;
    for (int y = 0; y < img.Height(); ++y) {
      int inRow = 0;
      for (int x = 0; x < img.Width(); ++x) {
        const Rgb p = img.At(x, y);
        if (Red(p) > 160 && Green(p) > 160 && Blue(p) > 160) ++inRow;
      }
      light += inRow;
      if (inRow > 0 && !inLine) ++lines;
      inLine = inRow > 0;
    }
    return light > 2000 && lines >= 3;
  };
  const Image img = WaitFor(messageShowing, "message");
  ASSERT_FALSE(img.Empty());
  ExpectOverTheWholeOutput();
  EXPECT_LT(WhiteFraction(img, kAnimationArea), 0.5) << "the animation ran";
  PauseFor(milliseconds{300});
  ASSERT_TRUE(program_.Running()) << "did not wait for a click: " << program_.Outcome()->Describe();

  sway_.Click(512, 384);
  const auto status = program_.WaitForExit();
  ASSERT_TRUE(status.has_value()) << "a click did not end it";
  EXPECT_TRUE(status->exited && status->code != 0) << status->Describe();
  ExpectMessageOnStderr();
  ExpectNothingLeft();
}

}  // namespace
}  // namespace tessara::e2e
