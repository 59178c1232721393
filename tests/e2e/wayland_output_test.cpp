// The program on a headless sway with two outputs of mixed scale: its
// full-screen window goes where sway puts a new full-screen window, on the
// output that has the focus, exact in that output's physical pixels, and
// sway counts it as a window that keeps the outputs from going idle.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <cmath>
#include <filesystem>
#include <iostream>
#include <string>

#include "screen_checks.h"
#include "session.h"
#include "sway_session.h"
#include "wayland_harness.h"

namespace tessara::e2e {
namespace {

namespace fs = std::filesystem;

constexpr int kWidth = 1024, kHeight = 768;
// Long enough for sway to hide the pointer, 100 ms after its last move.
constexpr milliseconds kSettle{300};

struct FocusedOutput {
  const char* name;  // as sway names its headless outputs
  int x;             // where the test puts it
  double scale;      // the focused output's; the other is at 3 - scale
};

void PrintTo(const FocusedOutput& o, std::ostream* os) { *os << o.name; }

class WaylandOutputTest : public SwaySession, public ::testing::WithParamInterface<FocusedOutput> {
 protected:
  // A second output right of the first, as headless sway makes one on
  // request, one at scale 1 and the other at 2; then the focus goes to
  // `focused`.
  void AddSecondOutputAndFocus(const FocusedOutput& focused) {
    sway_.Swaymsg({"create_output"});
    const bool firstFocused = std::string(focused.name) == "HEADLESS-1";
    const double first = firstFocused ? focused.scale : 3 - focused.scale;
    const double second = 3 - first;
    sway_.Swaymsg({"output", "HEADLESS-1", "scale", std::to_string(first)});
    sway_.Swaymsg({"output", "HEADLESS-2", "resolution",
                   std::to_string(kWidth) + "x" + std::to_string(kHeight), "position",
                   std::to_string(std::lround(kWidth / first)), "0", "scale",
                   std::to_string(second)});
    const bool two = WaitUntil([&] {
      return sway_.Swaymsg({"-t", "get_outputs", "--raw"}).find("HEADLESS-2") != std::string::npos;
    });
    ASSERT_TRUE(two) << "sway made no second output";
    sway_.Swaymsg({"focus", "output", focused.name});
    const bool moved = WaitUntil([&] { return FocusedOutputName() == focused.name; });
    ASSERT_TRUE(moved) << "sway kept the focus on " << FocusedOutputName();
  }

  // The output sway has the focus on, from its list of outputs.
  std::string FocusedOutputName() {
    std::string outputs = sway_.Swaymsg({"-t", "get_outputs", "--raw"});
    std::erase_if(outputs, [](char c) { return c == ' ' || c == '\n'; });
    for (std::size_t at = outputs.find("\"name\":\""); at != std::string::npos;) {
      const std::size_t begin = at + 8;
      const std::string name = outputs.substr(begin, outputs.find('"', begin) - begin);
      const std::size_t next = outputs.find("\"name\":\"", begin);
      if (outputs.substr(begin, next - begin).find("\"focused\":true") != std::string::npos) {
        return name;
      }
      at = next;
    }
    return {};
  }

  std::optional<View> FullScreenView() {
    std::optional<View> view;
    WaitUntil([&] {
      for (const View& v : sway_.Views()) {
        if (v.pid == program_.Pid() && v.fullscreen) view = v;
      }
      return view.has_value() || !program_.Running();
    });
    return view;
  }
};

TEST_P(WaylandOutputTest, TheWindowGoesFullScreenOnTheFocusedOutput) {
  ASSERT_NO_FATAL_FAILURE(AddSecondOutputAndFocus(GetParam()));
  ASSERT_NO_FATAL_FAILURE(Launch());
  const auto view = FullScreenView();
  ASSERT_TRUE(view.has_value()) << "no full-screen window of the program on sway";
  const double scale = GetParam().scale;
  EXPECT_EQ(view->rect.x, GetParam().x) << "full screen on the wrong output";
  EXPECT_EQ(view->rect.y, 0);
  EXPECT_EQ(view->rect.width, std::lround(kWidth / scale));
  EXPECT_EQ(view->rect.height, std::lround(kHeight / scale));
  EXPECT_TRUE(view->inhibitIdle) << "sway lets the outputs go idle under the animation";

  // The animation shows there, at that output's top-left, 640x480 of its
  // physical pixels, once sway has hidden the pointer.
  PauseFor(kSettle);
  Image there;
  const bool animating = WaitUntil([&] {
    there = sway_.GrabOutput(GetParam().name);
    return AnimationShowing(there) || !program_.Running();
  });
  ASSERT_TRUE(animating && AnimationShowing(there))
      << (program_.Running() ? "no animation on the output"
                             : "ended: " + program_.Outcome()->Describe());
  EXPECT_EQ(there.Width(), kWidth) << "the grab is not in physical pixels";
  ExpectClean(BlackOutsideAnimation(there), there, "outside-animation");
  ExpectClean(FourFoldSymmetry(there), there, "symmetry");
}

// The second output starts where the first ends in sway's units.
const FocusedOutput kOutputs[] = {{"HEADLESS-1", 0, 1},
                                  {"HEADLESS-2", kWidth, 2},
                                  {"HEADLESS-1", 0, 2},
                                  {"HEADLESS-2", kWidth / 2, 1}};

INSTANTIATE_TEST_SUITE_P(Sway, WaylandOutputTest, ::testing::ValuesIn(kOutputs),
                         [](const ::testing::TestParamInfo<FocusedOutput>& p) {
                           std::string name = p.param.name;
                           std::erase(name, '-');
                           return name + "AtScale" + std::to_string(std::lround(p.param.scale));
                         });

}  // namespace
}  // namespace tessara::e2e
