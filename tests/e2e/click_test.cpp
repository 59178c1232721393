// Every press of a mouse button on the window counts: one made while the
// program starts, between the window showing black and its first white
// frame, and the one that gives the window the focus where a window
// manager focuses on click (openbox with two monitors, mutter with another
// window focused). Each ends in the closing screen and a successful exit.
#include <gtest/gtest.h>
#include <unistd.h>

#include <functional>
#include <iostream>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "click_harness.h"
#include "desktop_harness.h"
#include "x_display.h"
#include "x_session.h"

namespace tessara::e2e {
namespace {

using std::chrono::duration_cast;

// A drawing step has been shown: lines on the white area. Column 640 is
// white from the area's first fill until the closing screen clears it, so a
// half-tiled closing screen does not count.
bool DrawingStepsShown(const Image& area) {
  return WhiteFraction(area, Rect{640, 0, 640, 480}) > 0.5 &&
         LinePixelCount(area, kAnimationArea) > 0;
}

class ClickTest : public XSession {
 protected:
  // Each test starts its own kind of server.
  void SetUp() override {}

  void TearDown() override {
    XSession::TearDown();
    desktop_.reset();
  }

  void StartServer(int width, int height) {
    ASSERT_EQ(xvfb_.Start(width, height), "") << "could not start Xvfb";
    InternAtom(Connection(), "_MOTIF_WM_HINTS");
  }

  void StartDesktop(const WindowManager& wm) {
    desktop_ = std::make_unique<Desktop>(xvfb_.Name(), UniqueRunMarker("click-"));
    ASSERT_EQ(desktop_->Start(Connection(), wm), "");
  }

  // The program on the desktop, with its home and bus, unpaced on the
  // window's own pixels.
  void LaunchOnDesktop() {
    std::map<std::string, std::string> env = FastRenderEnv();
    for (const auto& [key, value] : desktop_->Env()) env.emplace(key, value);
    ASSERT_EQ(program_.Start(xvfb_.Name(), env), "");
  }

  std::optional<Window> ProgramWindow() {
    const auto windows = ClientWindows(Connection(), program_.Pid());
    if (windows.size() != 1) return std::nullopt;
    return windows[0];
  }

  // Where the window manager put the program's one window, once the
  // screen shows the animation there.
  std::optional<Geometry> WaitForAnimatingWindow() {
    std::optional<Geometry> where;
    Image img;
    const bool up = WaitUntil([&] {
      if (const auto window = ProgramWindow()) where = GeometryOnScreen(Connection(), *window);
      if (where) img = Crop(GrabScreen(Connection()), *where);
      return (where && AnimationShowing(img)) || !program_.Running();
    });
    if (!up || !where || !AnimationShowing(img)) {
      FailWithGrab(program_.Running() ? "the window never showed the animation"
                                      : "ended before animating: " + program_.Outcome()->Describe(),
                   GrabScreen(Connection()), "no-animation");
      return std::nullopt;
    }
    return where;
  }

  bool ProgramHasFocus() {
    const auto window = ProgramWindow();
    return window && FocusedWindow(Connection()) == *window;
  }

  // What the screen shows of the window at `where`.
  std::function<Image()> ScreenAt(const Geometry& where) {
    return [this, where] { return Crop(GrabScreen(Connection()), where); };
  }

  // The closing screen in `look()` after a click at `clicked`; a second
  // click at (x, y) then ends the program at once, successfully. With
  // `noStepsBefore`, no look before the closing screen may show a drawing
  // step.
  void ExpectClosingScreenAndSuccess(const std::function<Image()>& look, Clock::time_point clicked,
                                     int x, int y, bool noStepsBefore) {
    Image img;
    bool stepsSeen = false;
    const bool closing = WaitUntil(
        [&] {
          img = look();
          if (ClosingShowing(img)) return true;
          stepsSeen = stepsSeen || DrawingStepsShown(img);
          return !program_.Running();
        },
        kPatience, milliseconds{5});
    if (!closing || !ClosingShowing(img)) {
      FailWithGrab(program_.Running()
                       ? "the click did not bring the closing screen"
                       : "ended without the closing screen: " + program_.Outcome()->Describe(),
                   img, "no-closing-screen");
      return;
    }
    EXPECT_FALSE(noStepsBefore && stepsSeen)
        << "lines were drawn before the closing screen: the click was handled after the first "
           "drawing step";
    ExpectASecondClickEndsAtOnce(clicked, x, y);
  }

  std::unique_ptr<Desktop> desktop_;
};

// ---------------------------------------------------------- start-up

// The X server names a window manager that never answers the full-screen
// request, so the program takes the window manager's way; it waits for no
// answer, and the area turns white a few milliseconds after the map: the
// click comes at once.
TEST_F(ClickTest, DuringStartUpBeginsTheClosingScreenAtTheFirstDrawingStep) {
  ASSERT_NO_FATAL_FAILURE(StartServer(1024, 768));
  ClaimAWindowManagerThatNeverAnswers(Connection());
  MapWatch watch;
  ASSERT_EQ(watch.Start(xvfb_.Name()), "");
  const std::map<std::string, std::string> env = {{"TESSARA_UNPACED", "1"}};

  // The program shows its window, then writes its icon file, then turns
  // the area white, a few milliseconds after the map. Where the test may
  // (as root), it holds the program inside its first open of the icon
  // file, with the window shown: the click lands in that gap however long
  // the test takes to see the map, and the open goes on right after it.
  // Elsewhere the test races the white frame and, woken late on a busy
  // machine, can miss it: the run is made again then, three times at most.
  OpenHold hold;
  const std::string noHold = hold.Start(program_.IconPath());
  if (!noHold.empty()) std::cout << "[ start-up ] no hold on the icon file: " << noHold << "\n";
  bool clicked = false;
  Clock::time_point clickedAt{};
  Clock::duration late{};
  for (int run = 0; run < 3 && !clicked; ++run) {
    program_.Kill();
    ASSERT_EQ(program_.Start(xvfb_.Name(), env), "");
    const auto shown = watch.WaitForMap(program_.Pid());
    ASSERT_TRUE(shown.has_value()) << "the window never mapped";
    if (noHold.empty() && !hold.WaitUntilHeld(milliseconds{2000})) {
      std::cout << "[ start-up ] the icon file was not opened within 2 s of the map\n";
    }
    late = Clock::now() - *shown;
    clickedAt = Clock::now();
    clicked = ClickBeforeTheAreaTurnsWhite(Connection(), 900, 700);
    hold.Release();
    if (!clicked) {
      std::cout << "[ start-up ] the area was white " << duration_cast<milliseconds>(late).count()
                << " ms after the map; once more\n";
    }
  }
  ASSERT_TRUE(clicked) << "the area was white already " << duration_cast<milliseconds>(late).count()
                       << " ms after the map, three times: that is no click during start-up";

  const Geometry screen{0, 0, xvfb_.Width(), xvfb_.Height()};
  ExpectClosingScreenAndSuccess(ScreenAt(screen), clickedAt, 900, 700, /*noStepsBefore=*/true);
}

// ---------------------------------------------------------- window managers

// Openbox focuses a window on the click it then passes on to it; a click
// on the other monitor, where only the root shows, takes the focus away.
TEST_F(ClickTest, UnderOpenboxOnTwoMonitorsTheClickThatFocusesAgainCounts) {
  ASSERT_NO_FATAL_FAILURE(StartServer(2048, 768));
  ASSERT_EQ(SplitIntoTwoMonitors(Connection()), "");
  ASSERT_NO_FATAL_FAILURE(StartDesktop({"openbox with tint2", {{"openbox"}, {"tint2"}}, {}}));
  ASSERT_NO_FATAL_FAILURE(LaunchOnDesktop());
  const auto where = WaitForAnimatingWindow();
  ASSERT_TRUE(where.has_value());
  const auto heads = Monitors(Connection());
  ASSERT_EQ(heads.size(), 2u);
  ASSERT_EQ(where->width, heads[0].width) << "the window covers more than one monitor";
  const Geometry& other = where->x == heads[0].x ? heads[1] : heads[0];

  Click(Connection(), other.x + other.width / 2, other.y + other.height / 2);
  ASSERT_TRUE(WaitUntil([&] { return !ProgramHasFocus(); }, milliseconds{3000}))
      << "the click on the other monitor left the program focused";
  PauseFor(milliseconds{300});
  ASSERT_TRUE(program_.Running()) << program_.Outcome()->Describe();
  ASSERT_TRUE(AnimationShowing(Crop(GrabScreen(Connection()), *where)))
      << "a click off the window ended the animation";

  const int x = where->x + where->width / 2, y = where->y + where->height / 2;
  const auto clicked = Clock::now();
  Click(Connection(), x, y);
  ExpectClosingScreenAndSuccess(ScreenAt(*where), clicked, x, y, /*noStepsBefore=*/false);
}

// Mutter as the X window manager, while a window of the test's own has the
// focus and the user's last click: mutter does not hand the new window the
// focus, so the first click on it both focuses it and counts.
TEST_F(ClickTest, UnderMutterWithAnotherWindowFocusedTheFirstClickCounts) {
  ASSERT_NO_FATAL_FAILURE(StartServer(1024, 768));
  ASSERT_NO_FATAL_FAILURE(
      StartDesktop({"mutter with tint2", {{"mutter", "--x11", "--replace"}, {"tint2"}}, {}}));
  OtherWindow other;
  ASSERT_EQ(other.Open(Connection(), 700, 500, 200, 100), "");
  ASSERT_NO_FATAL_FAILURE(LaunchOnDesktop());
  const auto where = WaitForAnimatingWindow();
  ASSERT_TRUE(where.has_value());
  const auto window = ProgramWindow();
  ASSERT_TRUE(window.has_value());
  if (ProgramHasFocus()) std::cout << "[ focus ] mutter focused the program before the click\n";

  const int x = where->x + 300, y = where->y + 300;
  const auto clicked = Clock::now();
  Click(Connection(), x, y);
  // Mutter under Xvfb at times leaves its composited picture of the window
  // unchanged for seconds while the window itself holds the closing screen:
  // what the click brought is read from the window.
  ExpectClosingScreenAndSuccess([&] { return GrabWindow(Connection(), *window); }, clicked, x, y,
                                /*noStepsBefore=*/false);
}

}  // namespace
}  // namespace tessara::e2e
