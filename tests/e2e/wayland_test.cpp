// The program on a real Wayland compositor: a headless sway with a top bar,
// alone on the output or beside another window, at whole and fractional
// scales, on a rotated output and through changes of scale while it runs.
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

#include "failure_message_check.h"
#include "open_hold.h"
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
  // gives a share of the output: weston's terminal.
  void OpenOtherWindow() {
    otherWindow_ = sway_.SpawnClient("weston-terminal", {"--shell=/bin/sh"});
    ASSERT_TRUE(otherWindow_.Started());
    const bool shown = WaitUntil([&] { return ViewOf(otherWindow_.Pid()).has_value(); });
    ASSERT_TRUE(shown) << "weston-terminal's window never showed on sway";
  }

  // The program draws its window through buffers of its own: no OpenGL
  // library (EGL, GL, Mesa's drivers, LLVM) is mapped in it.
  void ExpectNoOpenGlMapped() {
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

  // The area as it shows: 640x480 physical pixels at the top-left, black
  // around it, mirrored exactly.
  Image ExpectTheAreaExact(const char* what) {
    const Image img = WaitFor(AnimationShowing, what);
    if (img.Empty()) return img;
    ExpectClean(BlackOutsideAnimation(img), img, std::string("outside-") + what);
    ExpectClean(FourFoldSymmetry(img), img, std::string("symmetry-") + what);
    return img;
  }

  void SetScale(double scale) {
    std::ostringstream text;
    text << scale;
    sway_.Swaymsg({"output", "*", "scale", text.str()});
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
  // The output's scale: at 2 the window is half the output's size in
  // sway's coordinates and all of its physical pixels.
  double scale = 1;
  // The output's size, one whose logical size is whole at the scale.
  int width = 1024;
  int height = 768;
  // Turned a quarter: the window as wide as the output is high.
  bool rotated = false;
};

void PrintTo(const Desktop& d, std::ostream* os) { *os << d.name; }

// One image pixel is one physical pixel at every scale: the area stays
// 640x480 of them.
const Desktop kDesktops[] = {
    {"Alone", false},
    {"BesideAnotherWindow", true},
    {"AloneAtScale2", false, 2},
    {"AloneAtScale1_25", false, 1.25, 1280, 960},
    {"AloneAtScale1_5", false, 1.5, 1152, 768},
    {"AloneAtScale1_75", false, 1.75, 1792, 1344},
    {"AloneAtScale3", false, 3, 2304, 1728},
    {"OnARotatedOutput", false, 1, 1024, 768, true},
};

class WaylandDesktopTest : public WaylandTest, public ::testing::WithParamInterface<Desktop> {
 protected:
  std::pair<int, int> OutputSize() const override { return {GetParam().width, GetParam().height}; }
};

TEST_P(WaylandDesktopTest, CoversTheOutputAnimatesSymmetricallyAndAClickEndsIt) {
  const Desktop& d = GetParam();
  if (d.scale != 1) SetScale(d.scale);
  if (d.rotated) sway_.Swaymsg({"output", "*", "transform", "90"});
  if (d.otherWindow) {
    ASSERT_NO_FATAL_FAILURE(OpenOtherWindow());
  }
  ASSERT_NO_FATAL_FAILURE(Launch());
  ASSERT_TRUE(WaitForWindow().has_value());
  // sway may show the window tiled for a moment before it takes the
  // full-screen state.
  WaitUntil([&] {
    const auto view = ViewOf(program_.Pid());
    return view && view->fullscreen;
  });
  const auto view = ViewOf(program_.Pid());
  ASSERT_TRUE(view.has_value()) << "sway shows no window of the program";
  EXPECT_TRUE(view->fullscreen) << "not in the full-screen state";
  EXPECT_EQ(view->shell, "xdg_shell");
  EXPECT_EQ(view->appId, "tessara");
  EXPECT_TRUE(view->inhibitIdle) << "sway lets the output go idle under the animation";
  const int across = d.rotated ? sway_.Height() : sway_.Width();
  const int down = d.rotated ? sway_.Width() : sway_.Height();
  EXPECT_EQ(view->rect.x, 0);
  EXPECT_EQ(view->rect.y, 0);
  EXPECT_EQ(view->rect.width, std::lround(across / d.scale));
  EXPECT_EQ(view->rect.height, std::lround(down / d.scale));
  PauseFor(kSettle);

  const Image first = ExpectTheAreaExact("animation");
  ASSERT_FALSE(first.Empty());
  EXPECT_EQ(first.Width(), across) << "the grab is not in physical pixels";
  ExpectNoOpenGlMapped();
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

// ------------------------------------------- a logical size not whole

// At 1.5 on 1366x768 and 1024x768 the output's logical size is not whole
// (910.67x512, 682.67x512) and sway 1.7 offers no fractional scale: the
// program reads 1.5 from the output's pixels over the window's width, and
// the area's surface, of a whole logical size of its own, covers 641x481
// physical pixels at the top-left, not a scaled share of them. What sway's
// renderer still blends there is counted and printed, not held against it.
class WaylandNonWholeTest : public WaylandTest,
                            public ::testing::WithParamInterface<std::pair<int, int>> {
 protected:
  std::pair<int, int> OutputSize() const override { return GetParam(); }
};

TEST_P(WaylandNonWholeTest, TheAreaCoversItsPhysicalPixels) {
  SetScale(1.5);
  ASSERT_NO_FATAL_FAILURE(Launch());
  ASSERT_TRUE(WaitForWindow().has_value());
  PauseFor(kSettle);
  const Image img = WaitFor(AnimationShowing, "animation");
  ASSERT_FALSE(img.Empty());
  // The last row and column that are white, or nearly, along the mirror
  // lines' neighbours at the area's middle.
  const auto light = [](Rgb p) { return Red(p) > 0xC0 && Green(p) > 0xC0 && Blue(p) > 0xC0; };
  int right = 0, bottom = 0;
  for (int x = 0; x < img.Width(); ++x) {
    if (light(img.At(x, 2))) right = x;
  }
  for (int y = 0; y < img.Height(); ++y) {
    if (light(img.At(2, y))) bottom = y;
  }
  // From the first wipe on, a white strip up to four columns wide stays
  // right of the area.
  EXPECT_TRUE(right >= 639 && right <= kAnimationSpill.x1) << right << ": the area is scaled";
  EXPECT_NEAR(bottom, 480, 1) << "the area is not 481 physical pixels down";
  const std::string symmetry = FourFoldSymmetry(img);
  const std::string colours = LinesInPaletteColours(img);
  std::cout << "[ non-whole ] " << GetParam().first << "x" << GetParam().second
            << ": white to column " << right << ", row " << bottom << "; "
            << (symmetry.empty() ? "symmetric" : symmetry.substr(0, symmetry.find('\n'))) << "; "
            << (colours.empty() ? "palette colours only" : colours.substr(0, colours.find('\n')))
            << "\n";
  // The closing screen is blended as the area is, so only its start is
  // waited for.
  const auto clicked = Clock::now();
  sway_.Click(900, 700);
  PauseFor(milliseconds{500});
  ASSERT_NO_FATAL_FAILURE(EndWithASecondClick(clicked));
}

INSTANTIATE_TEST_SUITE_P(Sway, WaylandNonWholeTest,
                         ::testing::Values(std::make_pair(1366, 768), std::make_pair(1024, 768)),
                         [](const auto& c) {
                           return "Scale1_5On" + std::to_string(c.param.first) + "x" +
                                  std::to_string(c.param.second);
                         });

// ------------------------------------------- a new scale while it runs

// The output's scale changes under the running program: the area stays
// 640x480 physical pixels, exact, and so does the closing screen.
class WaylandScaleChangeTest : public WaylandTest,
                               public ::testing::WithParamInterface<std::pair<double, double>> {
 protected:
  // Whole logical sizes at 1, 1.5 and 2.
  std::pair<int, int> OutputSize() const override { return {1152, 768}; }
};

TEST_P(WaylandScaleChangeTest, TheAreaStaysExactPhysicalPixels) {
  const auto [from, to] = GetParam();
  if (from != 1) SetScale(from);
  ASSERT_NO_FATAL_FAILURE(Launch());
  ASSERT_TRUE(WaitForWindow().has_value());
  PauseFor(kSettle);
  ASSERT_FALSE(ExpectTheAreaExact("before").Empty());
  SetScale(to);
  // Once sway has laid the output out anew and the program followed.
  const bool followed = WaitUntil([&] {
    const auto view = ViewOf(program_.Pid());
    return view && view->rect.width == std::lround(sway_.Width() / to);
  });
  ASSERT_TRUE(followed) << "sway did not take the new scale";
  PauseFor(kSettle);
  ASSERT_FALSE(ExpectTheAreaExact("after").Empty());
  ASSERT_NO_FATAL_FAILURE(ClickForTheClosingScreenAndEnd());
}

INSTANTIATE_TEST_SUITE_P(Sway, WaylandScaleChangeTest,
                         ::testing::Values(std::make_pair(1.0, 2.0), std::make_pair(2.0, 1.5)),
                         [](const auto& c) {
                           return c.param.first == 1.0 ? std::string("From1To2")
                                                       : std::string("From2To1_5");
                         });

// ------------------------------------------- a session with Xwayland

// A Wayland session that serves X clients too, as GNOME's and KDE's do:
// the program takes the compositor at every scale, the first included.
class WaylandSessionTest : public WaylandTest, public ::testing::WithParamInterface<int> {
 protected:
  bool WithXwayland() const override { return true; }
};

TEST_P(WaylandSessionTest, TakesTheCompositorAtEveryScale) {
  const int scale = GetParam();
  if (scale != 1) SetScale(scale);
  const std::string xDisplay = sway_.XDisplay();
  ASSERT_FALSE(xDisplay.empty()) << "sway's Xwayland has no display";
  ASSERT_NO_FATAL_FAILURE(Launch({}, xDisplay));
  ASSERT_TRUE(WaitForWindow().has_value());
  WaitUntil([&] {
    const auto v = ViewOf(program_.Pid());
    return v && v->fullscreen;
  });
  const auto view = ViewOf(program_.Pid());
  ASSERT_TRUE(view.has_value());
  EXPECT_EQ(view->shell, "xdg_shell");
  // Kept awake, where through Xwayland sway did not.
  EXPECT_TRUE(view->inhibitIdle);
  PauseFor(kSettle);
  ASSERT_FALSE(ExpectTheAreaExact("animation").Empty());
  ASSERT_NO_FATAL_FAILURE(ClickForTheClosingScreenAndEnd());
}

INSTANTIATE_TEST_SUITE_P(Scales, WaylandSessionTest, ::testing::Values(1, 2),
                         [](const auto& c) { return "Scale" + std::to_string(c.param); });

// ------------------------------------------------------------ pacing

// What the program asked and committed of the area's surface, read from
// libwayland's log of its requests and events (WAYLAND_DEBUG=1).
struct AreaTraffic {
  int commits = 0;
  int frameDones = 0;
  int commitsWithoutDamage = 0;
  // Commits whose damage is one rectangle over all of the area's buffer.
  int wholeAreaCommits = 0;
  // Commits made while a frame asked for had not come: more than one step
  // between two of the compositor's frames.
  int commitsAheadOfFrames = 0;
};

AreaTraffic ReadAreaTraffic(const std::string& log) {
  AreaTraffic t;
  std::istringstream lines(log);
  std::string line, area, pendingFrame, bufferSize;
  int damages = 0;
  bool framePending = false;
  const auto idAfter = [](const std::string& text, std::size_t at) {
    const std::size_t end = text.find_first_of(",)", at);
    return text.substr(at, end - at);
  };
  while (std::getline(lines, line)) {
    if (const auto at = line.find("get_subsurface(new id wl_subsurface@");
        at != std::string::npos) {
      const auto surface = line.find("wl_surface@", at);
      area = "wl_surface@" + idAfter(line, surface + 11);
      continue;
    }
    if (const auto at = line.find("create_buffer(new id"); at != std::string::npos) {
      // (id, offset, width, height, stride, format): the last made is the
      // area's, made after the background's.
      std::istringstream fields(line.substr(line.find(',', at) + 1));
      std::string offset, width, height;
      std::getline(fields, offset, ',');
      std::getline(fields, width, ',');
      std::getline(fields, height, ',');
      bufferSize = width + "," + height;
      continue;
    }
    if (area.empty()) continue;
    if (line.find("-> " + area + ".damage_buffer(") != std::string::npos) {
      ++damages;
      if (line.find("(0, 0," + bufferSize + ")") != std::string::npos) ++t.wholeAreaCommits;
    } else if (const auto at = line.find("-> " + area + ".frame(new id wl_callback@");
               at != std::string::npos) {
      pendingFrame = "wl_callback@" + idAfter(line, line.find("wl_callback@", at) + 12);
    } else if (line.find("-> " + area + ".commit()") != std::string::npos) {
      ++t.commits;
      if (damages == 0) ++t.commitsWithoutDamage;
      if (framePending) ++t.commitsAheadOfFrames;
      framePending = !pendingFrame.empty();
      pendingFrame.clear();
      damages = 0;
    } else if (line.find(".done(") != std::string::npos && line.find("-> ") == std::string::npos &&
               line.find("wl_callback@") != std::string::npos) {
      ++t.frameDones;
      framePending = false;
    }
  }
  return t;
}

// Paced, the program steps once for each frame the compositor asks for:
// each commit waits for the frame asked with the one before and damages
// only what changed, and a window sway does not show gets no frames and
// draws nothing. What shows stays exact on sway, which repaints only the
// damage: a change left out of it would stay stale on the screen.
TEST_F(WaylandTest, PacedByTheCompositorsFramesWithTheDamageOfWhatChanged) {
  ASSERT_NO_FATAL_FAILURE(Launch({{"TESSARA_UNPACED", "0"}, {"WAYLAND_DEBUG", "1"}}));
  ASSERT_TRUE(WaitForWindow().has_value());
  PauseFor(kSettle);
  for (int i = 0; i < 3; ++i) {
    ASSERT_FALSE(ExpectTheAreaExact("animation").Empty());
    PauseFor(milliseconds{500});
  }
  // Hidden on another workspace: no frames, no commits.
  sway_.Swaymsg({"[pid=" + std::to_string(program_.Pid()) + "]", "move", "to", "workspace", "2"});
  PauseFor(milliseconds{500});
  const AreaTraffic hidden = ReadAreaTraffic(program_.StderrText());
  PauseFor(milliseconds{1000});
  const AreaTraffic stillHidden = ReadAreaTraffic(program_.StderrText());
  EXPECT_LE(stillHidden.commits - hidden.commits, 1) << "it drew while hidden";
  sway_.Swaymsg({"workspace", "2"});
  PauseFor(kSettle);
  const Image shown = ExpectTheAreaExact("shown-again");
  ASSERT_FALSE(shown.Empty());
  const bool moving = WaitUntil([&] {
    const Image now = sway_.Grab();
    return !now.Empty() && AreaDiffers(shown, now);
  });
  EXPECT_TRUE(moving) << "the animation did not go on once shown again";

  const AreaTraffic t = ReadAreaTraffic(program_.StderrText());
  std::cout << "[ pacing ] " << t.commits << " commits, " << t.frameDones << " frames, "
            << t.wholeAreaCommits << " of all the area, " << t.commitsAheadOfFrames
            << " ahead of a frame\n";
  EXPECT_GT(t.commits, 60) << "hardly any steps in 2.5 s";
  EXPECT_EQ(t.commitsWithoutDamage, 0);
  EXPECT_EQ(t.commitsAheadOfFrames, 0);
  EXPECT_LE(t.wholeAreaCommits, 3) << "commits damaged all of the area";
  EXPECT_LE(t.commits, t.frameDones + 2);
}

// ------------------------------------------------------- first click

// A click made while the window shows black and the program stands still
// inside its first open of the icon file, before any frame of the
// animation, counts: once it goes on, the closing screen comes.
TEST_F(WaylandTest, AClickBeforeTheFirstFrameCounts) {
  OpenHold hold;
  ASSERT_EQ(hold.Start(program_.IconPath()), "");
  ASSERT_NO_FATAL_FAILURE(Launch());
  ASSERT_TRUE(hold.WaitUntilHeld(kPatience)) << "the program never opened its icon file";
  ASSERT_TRUE(WaitForWindow().has_value());
  PauseFor(kSettle);
  const auto clicked = Clock::now();
  ASSERT_EQ(sway_.Click(900, 700), "");
  hold.Release();
  ASSERT_FALSE(WaitFor(ClosingShowing, "closing screen").Empty()) << "the click was lost";
  ASSERT_NO_FATAL_FAILURE(EndWithASecondClick(clicked));
}

// ------------------------------------------------------ closing screen

// The closing screen comes whole at once, not tile by slow tile, and the
// program ends five seconds after the click; the figures are printed.
TEST_F(WaylandTest, TheClosingScreenComesAtOnceAndEndsFiveSecondsAfterTheClick) {
  ASSERT_NO_FATAL_FAILURE(Launch());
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

// ------------------------------------------------------------ the end

// The compositor's close ends the program with status 0 and nothing said;
// a compositor that goes away ends it with one line naming the display and
// status 1. Either way nothing it started is left.
struct EndCase {
  const char* name;
  bool compositorGoes;
};

class WaylandEndTest : public WaylandTest, public ::testing::WithParamInterface<EndCase> {};

TEST_P(WaylandEndTest, EndsAsTheCompositorSays) {
  ASSERT_NO_FATAL_FAILURE(Launch());
  ASSERT_TRUE(WaitForWindow().has_value());
  ASSERT_FALSE(WaitFor(AnimationShowing, "animation").Empty());
  if (GetParam().compositorGoes) {
    sway_.Stop();
  } else {
    sway_.Swaymsg({"[pid=" + std::to_string(program_.Pid()) + "]", "kill"});
  }
  const auto status = program_.WaitForExit();
  ASSERT_TRUE(status.has_value()) << "still running";
  const std::string err = program_.StderrText();
  if (GetParam().compositorGoes) {
    EXPECT_TRUE(status->exited && status->code == 1) << status->Describe();
    EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << err;
    EXPECT_EQ(err.rfind("tessara: ", 0), 0u) << err;
    EXPECT_NE(err.find("wayland-1"), std::string::npos) << err;
  } else {
    EXPECT_TRUE(status->Succeeded()) << status->Describe();
    EXPECT_EQ(err, "");
  }
  ExpectNothingLeft();
}

INSTANTIATE_TEST_SUITE_P(Sway, WaylandEndTest,
                         ::testing::Values(EndCase{"CloseRequest", false},
                                           EndCase{"CompositorGone", true}),
                         [](const auto& c) { return std::string(c.param.name); });

// --------------------------------------------------------------- keys

// A keyboard on the seat from the start, as on any desktop: wtype's virtual
// one, held by a wtype that waits; then a second wtype types keys at the
// full-screen window. None of them does anything, and nothing is printed.
TEST_F(WaylandTest, KeysChangeNothingAndNothingIsSaid) {
  keyboard_ = sway_.SpawnClient("wtype", {"-s", "600000", "-k", "space"});
  ASSERT_TRUE(keyboard_.Started());
  const bool keyboard = WaitUntil([&] {
    const std::string inputs = sway_.Swaymsg({"-t", "get_inputs", "--raw"});
    return inputs.find("\"keyboard\"") != std::string::npos;
  });
  ASSERT_TRUE(keyboard) << "wtype's keyboard never joined sway's seat";
  ASSERT_NO_FATAL_FAILURE(Launch());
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

// The program tells of its failure on its own window, whole and in
// physical pixels, and one click, Return or Escape answers it; no other
// program's window is started for it.
struct FailureCase {
  const char* name;
  bool xwayland;  // a session that serves X too, DISPLAY set
  double scale;
  const char* key;  // wtype's name of the key that answers; null: a click
};

void PrintTo(const FailureCase& c, std::ostream* os) { *os << c.name; }

class WaylandFailureTest : public SessionOnSway<FailureMessageSession>,
                           public ::testing::WithParamInterface<FailureCase> {
 protected:
  bool WithXwayland() const override { return GetParam().xwayland; }

  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(SessionOnSway::SetUp());
    if (IsSkipped()) return;
    MakeTheIconFileUnwritable();
  }
  void StopClients() override { keyboard_.Stop(); }

  ChildProcess keyboard_;
};

const FailureCase kFailures[] = {
    {"ClickInASessionWithXwayland", true, 1, nullptr},
    {"EscapeAtScale1", false, 1, "Escape"},
    {"ReturnAtScale2", false, 2, "Return"},
};

TEST_P(WaylandFailureTest, TheMessageIsOnTheWindowAndOneAnswerEndsTheRun) {
  const FailureCase& c = GetParam();
  if (c.scale != 1) {
    std::ostringstream scale;
    scale << c.scale;
    sway_.Swaymsg({"output", "*", "scale", scale.str()});
  }
  if (c.key) {
    // A keyboard on the seat from the start, as on any desktop.
    keyboard_ = sway_.SpawnClient("wtype", {"-s", "600000", "-k", "space"});
    ASSERT_TRUE(keyboard_.Started());
    const bool keyboard = WaitUntil([&] {
      return sway_.Swaymsg({"-t", "get_inputs", "--raw"}).find("\"keyboard\"") != std::string::npos;
    });
    ASSERT_TRUE(keyboard) << "wtype's keyboard never joined sway's seat";
  }
  std::optional<std::string> xDisplay;
  if (c.xwayland) xDisplay = sway_.XDisplay();
  ASSERT_NO_FATAL_FAILURE(Launch({}, xDisplay));
  ASSERT_TRUE(WaitForWindow().has_value());
  ExpectTheMessageSeenAndAnswered([&]() -> std::string {
    if (!c.key) return sway_.Click(sway_.Width() / 2, sway_.Height() / 2);
    ChildProcess typist = sway_.SpawnClient("wtype", {"-k", c.key});
    const auto typed = typist.WaitForExit();
    return typed && typed->Succeeded() ? "" : "wtype could not type";
  });
  // Nothing but the program's own window was ever on sway.
  for (const View& v : sway_.Views()) EXPECT_EQ(v.pid, program_.Pid()) << v.appId;
}

INSTANTIATE_TEST_SUITE_P(Sway, WaylandFailureTest, ::testing::ValuesIn(kFailures),
                         [](const auto& c) { return std::string(c.param.name); });

}  // namespace
}  // namespace tessara::e2e
