// How the real program gets on with the window system: screens smaller and
// larger than its area, being covered and uncovered while it stands still,
// being asked to close, and running cycle after cycle.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/types.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <optional>
#include <sstream>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "x_display.h"
#include "x_session.h"

// Last, so its macros reach no other header.
#include <X11/Xlib.h>
#undef Bool
#undef Status
#undef None

namespace tessara::e2e {
namespace {

using std::chrono::duration_cast;

long long Ms(Clock::duration d) { return duration_cast<milliseconds>(d).count(); }

// A cycle takes a few seconds at full speed; under the sanitizers and a busy
// machine many times that.
constexpr milliseconds kCycleLimit{60000};
// The drawing changes the picture at every step, so standing this long can
// only be one of the program's pauses.
constexpr milliseconds kStandStill{300};
// What the program should redraw "at once" after an expose; well inside the
// animation's 1 s pause and the closing screen's 5 s.
constexpr milliseconds kRedrawLimit{1500};
// Long enough for any handling of the expose to have shown.
constexpr milliseconds kFairChance{300};

// ------------------------------------------------------------ pictures

// The part of r that lies on the screen.
Rect OnScreen(Rect r, const Image& img) {
  return Rect{std::max(r.x0, 0), std::max(r.y0, 0), std::min(r.x1, img.Width() - 1),
              std::min(r.y1, img.Height() - 1)};
}

Rect Whole(const Image& img) { return Rect{0, 0, img.Width() - 1, img.Height() - 1}; }

bool SameIn(const Image& a, const Image& b, Rect r) {
  for (int y = r.y0; y <= r.y1; ++y) {
    for (int x = r.x0; x <= r.x1; ++x) {
      if (a.At(x, y) != b.At(x, y)) return false;
    }
  }
  return true;
}

int CountDiffering(const Image& a, const Image& b, Rect r) {
  int n = 0;
  for (int y = r.y0; y <= r.y1; ++y) {
    for (int x = r.x0; x <= r.x1; ++x) n += a.At(x, y) != b.At(x, y);
  }
  return n;
}

bool FilledWith(const Image& img, Rect r, Rgb colour) {
  for (int y = r.y0; y <= r.y1; ++y) {
    for (int x = r.x0; x <= r.x1; ++x) {
      if (img.At(x, y) != colour) return false;
    }
  }
  return true;
}

// The harness's checks read the whole area; these read what of it is on a
// screen that may be smaller.

// A cycle's first frames: the fresh white canvas, a line or two on it.
bool MostlyWhiteOn(const Image& img) {
  return !img.Empty() && WhiteFraction(img, OnScreen(kAnimationArea, img)) > 0.6;
}

// What of the area is on the screen shows the animation, unscaled and
// unmoved: the white canvas and lines in palette colours only, mirrored
// about x = 320 and y = 240 wherever a pixel and its mirror image are both on
// the screen. How much of it the lines cover varies from frame to frame
// (over 40 % at times), so that is not judged. "" when it does.
std::string AnimationOn(const Image& img) {
  if (img.Empty()) return "no grab";
  const Rect r = OnScreen(kAnimationArea, img);
  long white = 0;
  int foreign = 0;
  int unmirrored = 0;
  std::ostringstream first;
  for (int y = r.y0; y <= r.y1; ++y) {
    for (int x = r.x0; x <= r.x1; ++x) {
      const Rgb p = img.At(x, y);
      white += p == kWhite;
      if (!PaletteColours().contains(p)) {
        if (foreign++ < 4)
          first << "\n  (" << x << "," << y << ") " << Hex(p) << ", no palette colour";
        continue;
      }
      const int mx = kAnimationArea.x1 - x;
      const int my = kAnimationArea.y1 - y;
      for (const auto& [ox, oy] : {std::pair{mx, y}, std::pair{x, my}}) {
        if (r.Contains(ox, oy) && img.At(ox, oy) != p && unmirrored++ < 4) {
          first << "\n  (" << x << "," << y << ") " << Hex(p) << " but (" << ox << "," << oy << ") "
                << Hex(img.At(ox, oy));
        }
      }
    }
  }
  if (foreign == 0 && unmirrored == 0 && white > 0) return {};
  return "not the animation on " + std::to_string(r.x1 + 1) + "x" + std::to_string(r.y1 + 1) +
         ": " + std::to_string(foreign) + " pixel(s) in no palette colour, " +
         std::to_string(unmirrored) + " unlike their mirror image, " + std::to_string(white) +
         " white" + first.str();
}

int VisibleLinePixels(const Image& img) {
  return LinePixelCount(img, OnScreen(kAnimationArea, img));
}

// --------------------------------------------------------- the program

std::optional<long> VmRssKb(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/status");
  std::string key;
  while (in >> key) {
    if (key == "VmRSS:") {
      long kb = 0;
      if (in >> kb) return kb;
      return std::nullopt;
    }
    in.ignore(1 << 16, '\n');
  }
  return std::nullopt;
}

// True when nothing at all is left in the process group the harness gave
// the program: no child it forked outlived it.
bool ProcessGroupEmpty(pid_t pgid) { return ::kill(-pgid, 0) != 0 && errno == ESRCH; }

struct Still {
  Image img;
  Clock::time_point since;  // first grab that showed it
};

// The picture standing still after it was seen moving: the pause that ends
// each cycle's drawing. Called again, it finds the next cycle's pause.
std::optional<Still> WaitForPause(Display* dpy, Program& program,
                                  milliseconds timeout = kCycleLimit) {
  Image last = GrabScreen(dpy);
  Clock::time_point changedAt = Clock::now();
  bool moved = false;
  const auto deadline = Clock::now() + timeout;
  while (Clock::now() < deadline && program.Running()) {
    PauseFor(milliseconds{25});
    Image now = GrabScreen(dpy);
    const auto t = Clock::now();
    if (!(now == last)) {
      moved = true;
      changedAt = t;
      last = std::move(now);
    } else if (moved && t - changedAt >= kStandStill) {
      return Still{std::move(last), changedAt};
    }
  }
  return std::nullopt;
}

// ------------------------------------------------------ window system

// A client of our own: a window from another connection, as any other
// program's would be.
class Overlay {
 public:
  Overlay(const std::string& display, Rect r, Rgb colour) {
    dpy_ = XOpenDisplay(display.c_str());
    if (dpy_ == nullptr) return;
    XSetWindowAttributes a{};
    // Placed exactly where asked and raised, even if a window manager ran.
    a.override_redirect = True;
    a.background_pixel = colour;
    window_ = XCreateWindow(dpy_, DefaultRootWindow(dpy_), r.x0, r.y0,
                            static_cast<unsigned>(r.x1 - r.x0 + 1),
                            static_cast<unsigned>(r.y1 - r.y0 + 1), 0, CopyFromParent, InputOutput,
                            CopyFromParent, CWOverrideRedirect | CWBackPixel, &a);
    XMapRaised(dpy_, window_);
    XSync(dpy_, False);
  }
  Overlay(const Overlay&) = delete;
  Overlay& operator=(const Overlay&) = delete;
  ~Overlay() { Remove(); }

  bool Ok() const { return dpy_ != nullptr; }
  void Remove() {
    if (dpy_ == nullptr) return;
    XDestroyWindow(dpy_, window_);
    XSync(dpy_, False);
    XCloseDisplay(dpy_);
    dpy_ = nullptr;
  }

 private:
  Display* dpy_ = nullptr;
  Window window_ = 0;
};

bool AdvertisesDeleteWindow(Display* dpy, Window w) {
  const Atom wanted = XInternAtom(dpy, "WM_DELETE_WINDOW", False);
  Atom* protocols = nullptr;
  int count = 0;
  if (XGetWMProtocols(dpy, w, &protocols, &count) == 0) return false;
  const bool found = std::find(protocols, protocols + count, wanted) != protocols + count;
  XFree(protocols);
  return found;
}

// ---------------------------------------------------------- fixtures

class WindowSystemTest : public XSession {
 protected:
  // Lines on the visible part of the area, so motion checks mean something.
  Image WaitForLines() {
    Image img;
    if (WaitUntil(
            [&] {
              img = GrabScreen(Connection());
              return (MostlyWhiteOn(img) && VisibleLinePixels(img) > 0) || !program_.Running();
            },
            kCycleLimit) &&
        program_.Running()) {
      return img;
    }
    FailWithGrab(program_.Running() ? "no lines on a white area"
                                    : "program ended: " + program_.Outcome()->Describe(),
                 img, "no-lines");
    return {};
  }

  // The closing screen once two grabs agree: the first one can land between
  // the rectangles of one present.
  Image SteadyClosingScreen(Clock::time_point* seen) {
    Image img = WaitForClosing(seen);
    if (img.Empty()) return {};
    for (int i = 0; i < 20; ++i) {
      PauseFor(milliseconds{50});
      Image again = GrabScreen(Connection());
      if (again == img) return img;
      img = std::move(again);
    }
    FailWithGrab("closing screen kept changing", img, "unsteady-closing");
    return {};
  }

  // The screen turning back into `want`; *last is the final grab.
  bool ScreenBecomes(const Image& want, Image* last, milliseconds timeout = kRedrawLimit) {
    return WaitUntil(
        [&] {
          *last = GrabScreen(Connection());
          return *last == want;
        },
        timeout, milliseconds{10});
  }

  void ClickAndExpectClosingThenExit() {
    Click(Connection(), xvfb_.Width() - 2, xvfb_.Height() - 2, 1);
    Clock::time_point seen;
    ASSERT_FALSE(WaitForClosing(&seen).Empty());
    const auto status = program_.WaitForExit();
    ASSERT_TRUE(status.has_value()) << "did not exit after the closing pause";
    EXPECT_TRUE(status->Succeeded()) << status->Describe();
  }
};

// ------------------------------------------------- screens of any size

struct ScreenSize {
  int width;
  int height;
};

std::ostream& operator<<(std::ostream& out, const ScreenSize& s) {
  return out << s.width << "x" << s.height;
}

class WindowSystemScreenTest : public WindowSystemTest,
                               public ::testing::WithParamInterface<ScreenSize> {
 protected:
  void SetUp() override {
    ASSERT_EQ(xvfb_.Start(GetParam().width, GetParam().height), "") << "could not start Xvfb";
    InternAtom(Connection(), "_MOTIF_WM_HINTS");
  }
};

// Smaller than the area, exactly the closing screen's size (one column and
// row short of the area), and far larger. Each must hold the caption band.
INSTANTIATE_TEST_SUITE_P(Sizes, WindowSystemScreenTest,
                         ::testing::Values(ScreenSize{600, 400}, ScreenSize{640, 480},
                                           ScreenSize{2560, 1440}),
                         [](const ::testing::TestParamInfo<ScreenSize>& p) {
                           return std::to_string(p.param.width) + "x" +
                                  std::to_string(p.param.height);
                         });

TEST_P(WindowSystemScreenTest, CoversItAnimatesClippedAndClosesClippedToIt) {
  const int w = GetParam().width;
  const int h = GetParam().height;
  ASSERT_NO_FATAL_FAILURE(Launch());
  Image img = WaitForLines();
  ASSERT_FALSE(img.Empty());

  ASSERT_TRUE(ExpectOneWindowOverTheScreen().has_value());

  for (int step = 0; step < 3; ++step) {
    Image now;
    ASSERT_TRUE(WaitUntil(
        [&] {
          now = GrabScreen(Connection());
          return !SameIn(img, now, OnScreen(kAnimationArea, now));
        },
        kPatience, milliseconds{50}))
        << "picture froze after " << step << " change(s)";
    ASSERT_TRUE(program_.Running()) << program_.Outcome()->Describe();
    // A grab between two rectangles of one present is forgiven when the
    // grab right after it is whole.
    Image bad;
    int forgiven = 0;
    if (const std::string p = CheckWithRegrab(now, AnimationOn, &bad, &forgiven); !p.empty()) {
      FailWithGrab(p, bad, "not-animation-" + std::to_string(step));
    }
    ExpectClean(BlackOutsideAnimation(now), now, "outside-area-" + std::to_string(step));
    img = std::move(now);
  }

  // The hold frame and the wipe reach the area's far edges, past a small
  // screen's: from one pause to the next runs all of them once.
  for (int pause = 1; pause <= 2; ++pause) {
    const auto still = WaitForPause(Connection(), program_);
    ASSERT_TRUE(still.has_value())
        << "pause " << pause << ": "
        << (program_.Running() ? "none within a cycle's time"
                               : "ended: " + program_.Outcome()->Describe());
    ExpectClean(AnimationOn(still->img), still->img,
                "not-animation-pause-" + std::to_string(pause));
    ExpectClean(BlackOutsideAnimation(still->img), still->img,
                "outside-area-pause-" + std::to_string(pause));
  }

  Click(Connection(), w - 2, h - 2, 1);
  Clock::time_point seen;
  img = SteadyClosingScreen(&seen);
  ASSERT_FALSE(img.Empty());

  ExpectClosingScreen(img);

  // A sanitizer's report of a stray write ends the program non-zero.
  const auto status = program_.WaitForExit();
  ASSERT_TRUE(status.has_value()) << "did not exit after the closing pause";
  EXPECT_TRUE(status->Succeeded()) << status->Describe();
}

// ------------------------------------------------ covered and uncovered

// Over tiles, the band's left end and the caption's first letters.
constexpr Rect kCovered{40, 180, 339, 379};
constexpr Rgb kGreen = 0x00FF00;

// Two ways part of the closing screen leaves the screen for a while: another
// window over it, and its own window hidden. Either way the program must
// draw it back whole, though the pause draws nothing new.
enum class Hiding { kAnotherWindowOverIt, kItsWindowUnmapped };

void PrintTo(Hiding h, std::ostream* out) {
  *out << (h == Hiding::kAnotherWindowOverIt ? "another window over it" : "its window unmapped");
}

class WindowSystemClosingTest : public WindowSystemTest,
                                public ::testing::WithParamInterface<Hiding> {};

INSTANTIATE_TEST_SUITE_P(Hidings, WindowSystemClosingTest,
                         ::testing::Values(Hiding::kAnotherWindowOverIt,
                                           Hiding::kItsWindowUnmapped),
                         [](const ::testing::TestParamInfo<Hiding>& hiding) {
                           return hiding.param == Hiding::kAnotherWindowOverIt
                                      ? std::string("AnotherWindowLeaves")
                                      : std::string("ItsWindowIsHiddenAndShown");
                         });

TEST_P(WindowSystemClosingTest, ClosingScreenComesBackWhole) {
  ASSERT_NO_FATAL_FAILURE(Launch());
  ASSERT_FALSE(WaitForAnimation().Empty());
  const auto window = FindProgramWindow(Connection(), program_.Pid());
  ASSERT_TRUE(window.has_value());
  Click(Connection(), 900, 700, 1);
  Clock::time_point seen;
  const Image closing = SteadyClosingScreen(&seen);
  ASSERT_FALSE(closing.Empty());

  Image img;
  if (GetParam() == Hiding::kAnotherWindowOverIt) {
    Overlay overlay(xvfb_.Name(), kCovered, kGreen);
    ASSERT_TRUE(overlay.Ok()) << "no second connection to " << xvfb_.Name();
    ASSERT_TRUE(WaitUntil(
        [&] {
          img = GrabScreen(Connection());
          return FilledWith(img, kCovered, kGreen);
        },
        milliseconds{5000}))
        << "the other window does not show";
    EXPECT_TRUE(SameIn(img, closing, Rect{0, 0, 639, 170})) << "uncovered part changed";
  } else {
    XUnmapWindow(Connection(), *window);
    XSync(Connection(), False);
    ASSERT_TRUE(WaitUntil(
        [&] {
          img = GrabScreen(Connection());
          return !ClosingShowing(img);
        },
        milliseconds{5000}))
        << "the closing screen still shows with its window unmapped";
    XMapWindow(Connection(), *window);
    XSync(Connection(), False);
  }

  const auto uncovered = Clock::now();
  const bool back = ScreenBecomes(closing, &img);
  ASSERT_TRUE(program_.Running()) << "the closing pause ended before the check ("
                                  << Ms(uncovered - seen) << " ms in)";
  if (!back) {
    FailWithGrab(std::to_string(CountDiffering(img, closing, OnScreen(kClosingArea, img))) +
                     " pixel(s) of the closing screen and " +
                     std::to_string(CountDiffering(img, closing, Whole(img)) -
                                    CountDiffering(img, closing, OnScreen(kClosingArea, img))) +
                     " elsewhere wrong " + std::to_string(kRedrawLimit.count()) +
                     " ms after it was uncovered",
                 img, "not-redrawn");
  }
  const auto status = program_.WaitForExit();
  ASSERT_TRUE(status.has_value());
  EXPECT_TRUE(status->Succeeded()) << status->Describe();
}

// In the animation's pause nothing is drawn, so only handling the expose
// brings the covered part back. A pause cut short under load is told apart
// by change outside the covered part, and tried again next cycle, for as
// long as the test's time-out leaves room.
TEST_F(WindowSystemTest, AnimationPauseComesBackWholeWhenAnotherWindowLeaves) {
  ASSERT_NO_FATAL_FAILURE(Launch());
  ASSERT_FALSE(WaitForAnimation().Empty());

  const Rect area = kAnimationArea;
  // Well inside the CTest time-out, with room for the closing screen after.
  const auto giveUp = Clock::now() + milliseconds{75000};
  bool judged = false;
  while (!judged && Clock::now() < giveUp) {
    const auto still = WaitForPause(
        Connection(), program_,
        std::chrono::duration_cast<milliseconds>(giveUp - Clock::now()) + milliseconds{1});
    ASSERT_TRUE(still.has_value())
        << (program_.Running() ? "no pause in the time left"
                               : "ended: " + program_.Outcome()->Describe());
    Overlay overlay(xvfb_.Name(), kCovered, kGreen);
    ASSERT_TRUE(overlay.Ok());
    Image img;
    if (!WaitUntil(
            [&] {
              img = GrabScreen(Connection());
              return FilledWith(img, kCovered, kGreen);
            },
            milliseconds{5000})) {
      FAIL() << "the other window does not show";
    }
    overlay.Remove();
    const auto uncovered = Clock::now();
    // Either the picture comes back or, the pause over, the rest of it
    // moves on; how long the pause stood with the hole in it decides which.
    bool back = false;
    int outside = 0;
    Clock::duration holeStood{0};
    Image withHole;
    WaitUntil(
        [&] {
          img = GrabScreen(Connection());
          back = img == still->img;
          outside =
              CountDiffering(img, still->img, area) - CountDiffering(img, still->img, kCovered);
          if (!back && outside == 0) {
            holeStood = Clock::now() - uncovered;
            withHole = img;
          }
          return back || outside > 0;
        },
        kRedrawLimit, milliseconds{10});
    if (!back && outside > 0 && holeStood < kFairChance) {
      std::cout << "[ e2e ] pause ended " << Ms(Clock::now() - still->since)
                << " ms in, before the check; trying the next cycle\n";
      continue;
    }
    judged = true;
    if (!back) {
      FailWithGrab(
          std::to_string(CountDiffering(withHole.Empty() ? img : withHole, still->img, kCovered)) +
              " pixel(s) of the uncovered part not redrawn; the pause stood " +
              std::to_string(Ms(holeStood)) + " ms after the other window went",
          withHole.Empty() ? img : withHole, "not-redrawn");
    }
  }
  EXPECT_TRUE(judged) << "every pause ended before it could be checked";
  ASSERT_TRUE(program_.Running()) << program_.Outcome()->Describe();
  ASSERT_NO_FATAL_FAILURE(ClickAndExpectClosingThenExit());
}

// -------------------------------------------------- asked to close

enum class CloseRequest { kDeleteWindow, kInterrupt, kTerminate };
enum class When { kAnimating, kClosingPause };

void PrintTo(CloseRequest r, std::ostream* out) {
  *out << (r == CloseRequest::kDeleteWindow ? "WM_DELETE_WINDOW"
           : r == CloseRequest::kInterrupt  ? "SIGINT"
                                            : "SIGTERM");
}
void PrintTo(When w, std::ostream* out) {
  *out << (w == When::kAnimating ? "while animating" : "in the closing pause");
}

class WindowSystemCloseTest : public WindowSystemTest,
                              public ::testing::WithParamInterface<std::tuple<CloseRequest, When>> {
};

INSTANTIATE_TEST_SUITE_P(
    Requests, WindowSystemCloseTest,
    ::testing::Combine(::testing::Values(CloseRequest::kDeleteWindow, CloseRequest::kInterrupt,
                                         CloseRequest::kTerminate),
                       ::testing::Values(When::kAnimating, When::kClosingPause)),
    [](const ::testing::TestParamInfo<std::tuple<CloseRequest, When>>& p) {
      const CloseRequest r = std::get<0>(p.param);
      const std::string how = r == CloseRequest::kDeleteWindow ? "WmDeleteWindow"
                              : r == CloseRequest::kInterrupt  ? "Sigint"
                                                               : "Sigterm";
      return how + (std::get<1>(p.param) == When::kAnimating ? "WhileAnimating" : "InClosingPause");
    });

TEST_P(WindowSystemCloseTest, EndsAtOnceWithStatusZeroLeavingNothing) {
  const auto [request, when] = GetParam();
  if (when == When::kAnimating) {
    // Paced, the cycle's drawing lasts over a minute; unpaced, its pause
    // would be a moment away, and a request heard only there would pass.
    auto env = FastRenderEnv();
    env["TESSARA_UNPACED"] = "0";
    ASSERT_NO_FATAL_FAILURE(LaunchWithEnv(env));
  } else {
    ASSERT_NO_FATAL_FAILURE(Launch());
  }
  ASSERT_FALSE(WaitForLines().Empty());
  const pid_t pid = program_.Pid();
  const auto window = FindProgramWindow(Connection(), pid);
  ASSERT_TRUE(window.has_value());

  if (when == When::kClosingPause) {
    Click(Connection(), 900, 700, 1);
    Clock::time_point seen;
    ASSERT_FALSE(WaitForClosing(&seen).Empty());
    PauseFor(milliseconds{300});
    ASSERT_TRUE(program_.Running()) << "ended early: " << program_.Outcome()->Describe();
  }

  const auto asked = Clock::now();
  switch (request) {
    case CloseRequest::kDeleteWindow:
      // A window manager sends it only to windows that list it.
      ASSERT_TRUE(AdvertisesDeleteWindow(Connection(), *window))
          << "WM_DELETE_WINDOW not in WM_PROTOCOLS";
      SendCloseRequest(Connection(), *window);
      break;
    case CloseRequest::kInterrupt:
      ASSERT_EQ(::kill(pid, SIGINT), 0);
      break;
    case CloseRequest::kTerminate:
      ASSERT_EQ(::kill(pid, SIGTERM), 0);
      break;
  }

  const auto status = program_.WaitForExit();
  ASSERT_TRUE(status.has_value()) << "still running " << kPatience.count()
                                  << " ms after the request";
  EXPECT_TRUE(status->Succeeded()) << status->Describe();
  const auto took = status->at - asked;
  RecordProperty("exit_ms", static_cast<int>(Ms(took)));
  std::cout << "[ timing ] ended " << Ms(took) << " ms after the request\n";
  // Ended at the next step or the next look at the clock: not at the end of
  // the cycle's drawing (a minute away), nor of the closing pause (some
  // 4.7 s).
  EXPECT_LT(took, milliseconds{1000}) << Ms(took) << " ms to end";

  EXPECT_TRUE(WaitUntil([&] { return !WindowGeometry(Connection(), *window).has_value(); },
                        milliseconds{5000}))
      << "its window outlived it";
  EXPECT_TRUE(ProgramWindows(Connection(), pid).empty());
  EXPECT_TRUE(WaitUntil([&] { return ProcessGroupEmpty(pid); }, milliseconds{5000}))
      << "a process of its group is still there";
}

// ---------------------------------------------------------- long run

TEST_F(WindowSystemTest, RunsWholeCyclesWithoutGrowingAndStillAnswersAClick) {
  constexpr int kCycles = 6;
  constexpr long kGrowthLimitKb = 2048;
  // Under AddressSanitizer freed blocks wait in its quarantine, tens of MB
  // of it, and would count as growth; the program's own use is what counts.
  auto env = FastRenderEnv();
  const char* asan = std::getenv("ASAN_OPTIONS");
  env["ASAN_OPTIONS"] = (asan != nullptr && *asan != '\0' ? std::string(asan) + ":" : "") +
                        "quarantine_size_mb=0:thread_local_quarantine_size_kb=0";
  ASSERT_EQ(program_.Start(xvfb_.Name(), env), "") << "could not launch " << TESSARA_EXE;
  ASSERT_FALSE(WaitForAnimation().Empty());

  std::vector<long> rss;
  const auto started = Clock::now();
  for (int cycle = 1; cycle <= kCycles; ++cycle) {
    const auto still = WaitForPause(Connection(), program_);
    ASSERT_TRUE(still.has_value())
        << "cycle " << cycle << ": "
        << (program_.Running() ? "no pause within a cycle's time"
                               : "ended: " + program_.Outcome()->Describe());
    // Every pause shows a whole cycle's picture, nothing spilt past it.
    ExpectClean(AnimationOn(still->img), still->img,
                "not-animation-cycle-" + std::to_string(cycle));
    ExpectClean(BlackOutsideAnimation(still->img), still->img,
                "outside-cycle-" + std::to_string(cycle));
    const auto kb = VmRssKb(program_.Pid());
    ASSERT_TRUE(kb.has_value()) << "no VmRSS for " << program_.Pid();
    rss.push_back(*kb);
    std::cout << "[ e2e ] cycle " << cycle << " ended after " << Ms(Clock::now() - started)
              << " ms, VmRSS " << *kb << " kB\n";
    RecordProperty("vmrss_kb_cycle_" + std::to_string(cycle), static_cast<int>(*kb));
  }
  for (int i = 1; i < kCycles; ++i) {
    EXPECT_LE(rss[i] - rss[0], kGrowthLimitKb) << "VmRSS after cycle " << i + 1 << " is " << rss[i]
                                               << " kB, after cycle 1 " << rss[0] << " kB";
  }
  ASSERT_TRUE(program_.Running()) << program_.Outcome()->Describe();
  ASSERT_NO_FATAL_FAILURE(ClickAndExpectClosingThenExit());
}

}  // namespace
}  // namespace tessara::e2e
