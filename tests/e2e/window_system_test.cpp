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

#include "tessara_session.h"
#include "x_harness.h"

// Last, so its macros reach no other header.
#include <X11/Xlib.h>
#undef Bool
#undef Status
#undef None

namespace tessara::e2e {
namespace {

using std::chrono::duration_cast;

long long ms(Clock::duration d) { return duration_cast<milliseconds>(d).count(); }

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
Rect on_screen(Rect r, const Image& img) {
  return Rect{std::max(r.x0, 0), std::max(r.y0, 0), std::min(r.x1, img.width() - 1),
              std::min(r.y1, img.height() - 1)};
}

Rect whole(const Image& img) { return Rect{0, 0, img.width() - 1, img.height() - 1}; }

bool same_in(const Image& a, const Image& b, Rect r) {
  for (int y = r.y0; y <= r.y1; ++y) {
    for (int x = r.x0; x <= r.x1; ++x) {
      if (a.at(x, y) != b.at(x, y)) return false;
    }
  }
  return true;
}

int count_differing(const Image& a, const Image& b, Rect r) {
  int n = 0;
  for (int y = r.y0; y <= r.y1; ++y) {
    for (int x = r.x0; x <= r.x1; ++x) n += a.at(x, y) != b.at(x, y);
  }
  return n;
}

bool filled_with(const Image& img, Rect r, Rgb colour) {
  for (int y = r.y0; y <= r.y1; ++y) {
    for (int x = r.x0; x <= r.x1; ++x) {
      if (img.at(x, y) != colour) return false;
    }
  }
  return true;
}

// The harness's checks read the whole area; these read what of it is on a
// screen that may be smaller.

// A cycle's first frames: the fresh white canvas, a line or two on it.
bool mostly_white_on(const Image& img) {
  return !img.empty() && white_fraction(img, on_screen(kAnimationArea, img)) > 0.6;
}

// What of the area is on the screen shows the animation, unscaled and
// unmoved: the white canvas and lines in palette colours only, mirrored
// about x = 320 and y = 240 wherever a pixel and its mirror image are both on
// the screen. How much of it the lines cover varies from frame to frame
// (over 40 % at times), so that is not judged. "" when it does.
std::string animation_on(const Image& img) {
  if (img.empty()) return "no grab";
  const Rect r = on_screen(kAnimationArea, img);
  long white = 0;
  int foreign = 0;
  int unmirrored = 0;
  std::ostringstream first;
  for (int y = r.y0; y <= r.y1; ++y) {
    for (int x = r.x0; x <= r.x1; ++x) {
      const Rgb p = img.at(x, y);
      white += p == kWhite;
      if (!palette_colours().contains(p)) {
        if (foreign++ < 4)
          first << "\n  (" << x << "," << y << ") " << hex(p) << ", no palette colour";
        continue;
      }
      const int mx = kAnimationArea.x1 - x;
      const int my = kAnimationArea.y1 - y;
      for (const auto& [ox, oy] : {std::pair{mx, y}, std::pair{x, my}}) {
        if (r.contains(ox, oy) && img.at(ox, oy) != p && unmirrored++ < 4) {
          first << "\n  (" << x << "," << y << ") " << hex(p) << " but (" << ox << "," << oy << ") "
                << hex(img.at(ox, oy));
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

int visible_line_pixels(const Image& img) {
  return line_pixel_count(img, on_screen(kAnimationArea, img));
}

// Every tile pixel on the screen is the icon's own; tiles cut off by the
// screen's edge must not be shifted or scaled to fit.
std::string tiles_match_icon(const Image& img, const std::vector<std::uint32_t>& icon) {
  const Rect r = on_screen(kClosingArea, img);
  int bad = 0;
  std::ostringstream first;
  for (int y = r.y0; y <= r.y1; ++y) {
    for (int x = r.x0; x <= r.x1; ++x) {
      if (kBand.contains(x, y)) continue;
      const Rgb want = icon[static_cast<std::size_t>((y % kTile) * kTile + x % kTile)] & 0xFFFFFF;
      if (img.at(x, y) != want && bad++ < 8) {
        first << "\n  (" << x << "," << y << ") " << hex(img.at(x, y)) << ", icon has "
              << hex(want);
      }
    }
  }
  if (bad == 0) return {};
  return "tile pixels unlike the icon: " + std::to_string(bad) + first.str();
}

// --------------------------------------------------------- the program

std::optional<long> vm_rss_kb(pid_t pid) {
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
bool process_group_empty(pid_t pgid) { return ::kill(-pgid, 0) != 0 && errno == ESRCH; }

struct Still {
  Image img;
  Clock::time_point since;  // first grab that showed it
};

// The picture standing still after it was seen moving: the pause that ends
// each cycle's drawing. Called again, it finds the next cycle's pause.
std::optional<Still> wait_for_pause(Display* dpy, Program& program,
                                    milliseconds timeout = kCycleLimit) {
  Image last = grab_screen(dpy);
  Clock::time_point changed_at = Clock::now();
  bool moved = false;
  const auto deadline = Clock::now() + timeout;
  while (Clock::now() < deadline && program.running()) {
    pause_for(milliseconds{25});
    Image now = grab_screen(dpy);
    const auto t = Clock::now();
    if (!(now == last)) {
      moved = true;
      changed_at = t;
      last = std::move(now);
    } else if (moved && t - changed_at >= kStandStill) {
      return Still{std::move(last), changed_at};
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
  ~Overlay() { remove(); }

  bool ok() const { return dpy_ != nullptr; }
  void remove() {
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

bool advertises_delete_window(Display* dpy, Window w) {
  const Atom wanted = XInternAtom(dpy, "WM_DELETE_WINDOW", False);
  Atom* protocols = nullptr;
  int count = 0;
  if (XGetWMProtocols(dpy, w, &protocols, &count) == 0) return false;
  const bool found = std::find(protocols, protocols + count, wanted) != protocols + count;
  XFree(protocols);
  return found;
}

// ---------------------------------------------------------- fixtures

class WindowSystemTest : public TessaraSession {
 protected:
  // Lines on the visible part of the area, so motion checks mean something.
  Image wait_for_lines() {
    Image img;
    if (wait_until(
            [&] {
              img = grab_screen(dpy());
              return (mostly_white_on(img) && visible_line_pixels(img) > 0) || !program_.running();
            },
            kCycleLimit) &&
        program_.running()) {
      return img;
    }
    fail_with_grab(program_.running() ? "no lines on a white area"
                                      : "program ended: " + program_.exit_status()->describe(),
                   img, "no-lines");
    return {};
  }

  // The closing screen once two grabs agree: the first one can land between
  // the rectangles of one present.
  Image steady_closing_screen(Clock::time_point* seen) {
    Image img = wait_for_closing(seen);
    if (img.empty()) return {};
    for (int i = 0; i < 20; ++i) {
      pause_for(milliseconds{50});
      Image again = grab_screen(dpy());
      if (again == img) return img;
      img = std::move(again);
    }
    fail_with_grab("closing screen kept changing", img, "unsteady-closing");
    return {};
  }

  // The screen turning back into `want`; *last is the final grab.
  bool screen_becomes(const Image& want, Image* last, milliseconds timeout = kRedrawLimit) {
    return wait_until(
        [&] {
          *last = grab_screen(dpy());
          return *last == want;
        },
        timeout, milliseconds{10});
  }

  void click_and_expect_closing_then_exit() {
    click(dpy(), xvfb_.width() - 2, xvfb_.height() - 2, 1);
    Clock::time_point seen;
    ASSERT_FALSE(wait_for_closing(&seen).empty());
    const auto status = program_.wait_exit();
    ASSERT_TRUE(status.has_value()) << "did not exit after the closing pause";
    EXPECT_TRUE(status->success()) << status->describe();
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
    ASSERT_EQ(xvfb_.start(GetParam().width, GetParam().height), "") << "could not start Xvfb";
    intern_atom(dpy(), "_MOTIF_WM_HINTS");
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
  ASSERT_NO_FATAL_FAILURE(launch());
  Image img = wait_for_lines();
  ASSERT_FALSE(img.empty());

  ASSERT_TRUE(expect_one_window_over_the_screen().has_value());

  for (int step = 0; step < 3; ++step) {
    Image now;
    ASSERT_TRUE(wait_until(
        [&] {
          now = grab_screen(dpy());
          return !same_in(img, now, on_screen(kAnimationArea, now));
        },
        kPatience, milliseconds{50}))
        << "picture froze after " << step << " change(s)";
    ASSERT_TRUE(program_.running()) << program_.exit_status()->describe();
    // A grab between two rectangles of one present is forgiven when the
    // grab right after it is whole.
    Image bad;
    int forgiven = 0;
    if (const std::string p = check_with_regrab(now, animation_on, &bad, &forgiven); !p.empty()) {
      fail_with_grab(p, bad, "not-animation-" + std::to_string(step));
    }
    expect_clean(black_outside_animation(now), now, "outside-area-" + std::to_string(step));
    img = std::move(now);
  }

  // The hold frame and the wipe reach the area's far edges, past a small
  // screen's: from one pause to the next runs all of them once.
  for (int pause = 1; pause <= 2; ++pause) {
    const auto still = wait_for_pause(dpy(), program_);
    ASSERT_TRUE(still.has_value())
        << "pause " << pause << ": "
        << (program_.running() ? "none within a cycle's time"
                               : "ended: " + program_.exit_status()->describe());
    expect_clean(animation_on(still->img), still->img,
                 "not-animation-pause-" + std::to_string(pause));
    expect_clean(black_outside_animation(still->img), still->img,
                 "outside-area-pause-" + std::to_string(pause));
  }

  click(dpy(), w - 2, h - 2, 1);
  Clock::time_point seen;
  img = steady_closing_screen(&seen);
  ASSERT_FALSE(img.empty());

  std::string why;
  const auto icon = decode_icon_file(read_file(program_.icon_path()), &why);
  ASSERT_TRUE(icon.has_value()) << why;
  expect_clean(tiles_match_icon(img, *icon), img, "tiles");
  expect_band_with_caption(img);
  expect_clean(black_outside(img, kClosingArea), img, "outside-closing");

  // A sanitizer's report of a stray write ends the program non-zero.
  const auto status = program_.wait_exit();
  ASSERT_TRUE(status.has_value()) << "did not exit after the closing pause";
  EXPECT_TRUE(status->success()) << status->describe();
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
  ASSERT_NO_FATAL_FAILURE(launch());
  ASSERT_FALSE(wait_for_animation().empty());
  const auto window = find_program_window(dpy(), program_.pid());
  ASSERT_TRUE(window.has_value());
  click(dpy(), 900, 700, 1);
  Clock::time_point seen;
  const Image closing = steady_closing_screen(&seen);
  ASSERT_FALSE(closing.empty());

  Image img;
  if (GetParam() == Hiding::kAnotherWindowOverIt) {
    Overlay overlay(xvfb_.name(), kCovered, kGreen);
    ASSERT_TRUE(overlay.ok()) << "no second connection to " << xvfb_.name();
    ASSERT_TRUE(wait_until(
        [&] {
          img = grab_screen(dpy());
          return filled_with(img, kCovered, kGreen);
        },
        milliseconds{5000}))
        << "the other window does not show";
    EXPECT_TRUE(same_in(img, closing, Rect{0, 0, 639, 170})) << "uncovered part changed";
  } else {
    XUnmapWindow(dpy(), *window);
    XSync(dpy(), False);
    ASSERT_TRUE(wait_until(
        [&] {
          img = grab_screen(dpy());
          return !closing_showing(img);
        },
        milliseconds{5000}))
        << "the closing screen still shows with its window unmapped";
    XMapWindow(dpy(), *window);
    XSync(dpy(), False);
  }

  const auto uncovered = Clock::now();
  const bool back = screen_becomes(closing, &img);
  ASSERT_TRUE(program_.running()) << "the closing pause ended before the check ("
                                  << ms(uncovered - seen) << " ms in)";
  if (!back) {
    fail_with_grab(std::to_string(count_differing(img, closing, on_screen(kClosingArea, img))) +
                       " pixel(s) of the closing screen and " +
                       std::to_string(count_differing(img, closing, whole(img)) -
                                      count_differing(img, closing, on_screen(kClosingArea, img))) +
                       " elsewhere wrong " + std::to_string(kRedrawLimit.count()) +
                       " ms after it was uncovered",
                   img, "not-redrawn");
  }
  const auto status = program_.wait_exit();
  ASSERT_TRUE(status.has_value());
  EXPECT_TRUE(status->success()) << status->describe();
}

// In the animation's pause nothing is drawn, so only handling the expose
// brings the covered part back. A pause cut short under load is told apart
// by change outside the covered part, and tried again next cycle, for as
// long as the test's time-out leaves room.
TEST_F(WindowSystemTest, AnimationPauseComesBackWholeWhenAnotherWindowLeaves) {
  ASSERT_NO_FATAL_FAILURE(launch());
  ASSERT_FALSE(wait_for_animation().empty());

  const Rect area = kAnimationArea;
  // Well inside the CTest time-out, with room for the closing screen after.
  const auto give_up = Clock::now() + milliseconds{75000};
  bool judged = false;
  while (!judged && Clock::now() < give_up) {
    const auto still = wait_for_pause(
        dpy(), program_,
        std::chrono::duration_cast<milliseconds>(give_up - Clock::now()) + milliseconds{1});
    ASSERT_TRUE(still.has_value())
        << (program_.running() ? "no pause in the time left"
                               : "ended: " + program_.exit_status()->describe());
    Overlay overlay(xvfb_.name(), kCovered, kGreen);
    ASSERT_TRUE(overlay.ok());
    Image img;
    if (!wait_until(
            [&] {
              img = grab_screen(dpy());
              return filled_with(img, kCovered, kGreen);
            },
            milliseconds{5000})) {
      FAIL() << "the other window does not show";
    }
    overlay.remove();
    const auto uncovered = Clock::now();
    // Either the picture comes back or, the pause over, the rest of it
    // moves on; how long the pause stood with the hole in it decides which.
    bool back = false;
    int outside = 0;
    Clock::duration hole_stood{0};
    Image with_hole;
    wait_until(
        [&] {
          img = grab_screen(dpy());
          back = img == still->img;
          outside =
              count_differing(img, still->img, area) - count_differing(img, still->img, kCovered);
          if (!back && outside == 0) {
            hole_stood = Clock::now() - uncovered;
            with_hole = img;
          }
          return back || outside > 0;
        },
        kRedrawLimit, milliseconds{10});
    if (!back && outside > 0 && hole_stood < kFairChance) {
      std::cout << "[ e2e ] pause ended " << ms(Clock::now() - still->since)
                << " ms in, before the check; trying the next cycle\n";
      continue;
    }
    judged = true;
    if (!back) {
      fail_with_grab(std::to_string(count_differing(with_hole.empty() ? img : with_hole, still->img,
                                                    kCovered)) +
                         " pixel(s) of the uncovered part not redrawn; the pause stood " +
                         std::to_string(ms(hole_stood)) + " ms after the other window went",
                     with_hole.empty() ? img : with_hole, "not-redrawn");
    }
  }
  EXPECT_TRUE(judged) << "every pause ended before it could be checked";
  ASSERT_TRUE(program_.running()) << program_.exit_status()->describe();
  ASSERT_NO_FATAL_FAILURE(click_and_expect_closing_then_exit());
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
    auto env = fast_render_env();
    env["SDL_RENDER_VSYNC"] = "1";
    ASSERT_NO_FATAL_FAILURE(launch_with_env(env));
  } else {
    ASSERT_NO_FATAL_FAILURE(launch());
  }
  ASSERT_FALSE(wait_for_lines().empty());
  const pid_t pid = program_.pid();
  const auto window = find_program_window(dpy(), pid);
  ASSERT_TRUE(window.has_value());

  if (when == When::kClosingPause) {
    click(dpy(), 900, 700, 1);
    Clock::time_point seen;
    ASSERT_FALSE(wait_for_closing(&seen).empty());
    pause_for(milliseconds{300});
    ASSERT_TRUE(program_.running()) << "ended early: " << program_.exit_status()->describe();
  }

  const auto asked = Clock::now();
  switch (request) {
    case CloseRequest::kDeleteWindow:
      // A window manager sends it only to windows that list it.
      ASSERT_TRUE(advertises_delete_window(dpy(), *window))
          << "WM_DELETE_WINDOW not in WM_PROTOCOLS";
      send_close_request(dpy(), *window);
      break;
    case CloseRequest::kInterrupt:
      ASSERT_EQ(::kill(pid, SIGINT), 0);
      break;
    case CloseRequest::kTerminate:
      ASSERT_EQ(::kill(pid, SIGTERM), 0);
      break;
  }

  const auto status = program_.wait_exit();
  ASSERT_TRUE(status.has_value()) << "still running " << kPatience.count()
                                  << " ms after the request";
  EXPECT_TRUE(status->success()) << status->describe();
  const auto took = status->at - asked;
  RecordProperty("exit_ms", static_cast<int>(ms(took)));
  std::cout << "[ timing ] ended " << ms(took) << " ms after the request\n";
  // Ended at the next step or the next look at the clock: not at the end of
  // the cycle's drawing (a minute away), nor of the closing pause (some
  // 4.7 s).
  EXPECT_LT(took, milliseconds{1000}) << ms(took) << " ms to end";

  EXPECT_TRUE(
      wait_until([&] { return !window_geometry(dpy(), *window).has_value(); }, milliseconds{5000}))
      << "its window outlived it";
  EXPECT_TRUE(program_windows(dpy(), pid).empty());
  EXPECT_TRUE(wait_until([&] { return process_group_empty(pid); }, milliseconds{5000}))
      << "a process of its group is still there";
}

// ---------------------------------------------------------- long run

TEST_F(WindowSystemTest, RunsWholeCyclesWithoutGrowingAndStillAnswersAClick) {
  constexpr int kCycles = 6;
  constexpr long kGrowthLimitKb = 2048;
  // Under AddressSanitizer freed blocks wait in its quarantine, tens of MB
  // of it, and would count as growth; the program's own use is what counts.
  auto env = fast_render_env();
  const char* asan = std::getenv("ASAN_OPTIONS");
  env["ASAN_OPTIONS"] = (asan != nullptr && *asan != '\0' ? std::string(asan) + ":" : "") +
                        "quarantine_size_mb=0:thread_local_quarantine_size_kb=0";
  ASSERT_EQ(program_.start(xvfb_.name(), env), "") << "could not launch " << TESSARA_EXE;
  ASSERT_FALSE(wait_for_animation().empty());

  std::vector<long> rss;
  const auto started = Clock::now();
  for (int cycle = 1; cycle <= kCycles; ++cycle) {
    const auto still = wait_for_pause(dpy(), program_);
    ASSERT_TRUE(still.has_value())
        << "cycle " << cycle << ": "
        << (program_.running() ? "no pause within a cycle's time"
                               : "ended: " + program_.exit_status()->describe());
    // Every pause shows a whole cycle's picture, nothing spilt past it.
    expect_clean(animation_on(still->img), still->img,
                 "not-animation-cycle-" + std::to_string(cycle));
    expect_clean(black_outside_animation(still->img), still->img,
                 "outside-cycle-" + std::to_string(cycle));
    const auto kb = vm_rss_kb(program_.pid());
    ASSERT_TRUE(kb.has_value()) << "no VmRSS for " << program_.pid();
    rss.push_back(*kb);
    std::cout << "[ e2e ] cycle " << cycle << " ended after " << ms(Clock::now() - started)
              << " ms, VmRSS " << *kb << " kB\n";
    RecordProperty("vmrss_kb_cycle_" + std::to_string(cycle), static_cast<int>(*kb));
  }
  for (int i = 1; i < kCycles; ++i) {
    EXPECT_LE(rss[i] - rss[0], kGrowthLimitKb) << "VmRSS after cycle " << i + 1 << " is " << rss[i]
                                               << " kB, after cycle 1 " << rss[0] << " kB";
  }
  ASSERT_TRUE(program_.running()) << program_.exit_status()->describe();
  ASSERT_NO_FATAL_FAILURE(click_and_expect_closing_then_exit());
}

}  // namespace
}  // namespace tessara::e2e
