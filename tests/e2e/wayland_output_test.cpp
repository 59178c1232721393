// The program on a headless sway with two outputs, through SDL's Wayland
// driver: its full-screen window goes where sway puts a new full-screen
// window, on the output that has the focus, and sway counts it as a window
// that keeps the outputs from going idle.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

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

struct FocusedOutput {
  const char* name;  // as sway names its headless outputs
  int x;             // where the test puts it
};

void PrintTo(const FocusedOutput& o, std::ostream* os) { *os << o.name; }

class WaylandOutputTest : public SwaySession, public ::testing::WithParamInterface<FocusedOutput> {
 protected:
  // A second output right of the first, as headless sway makes one on
  // request; then the focus goes to `focused`.
  void AddSecondOutputAndFocus(const FocusedOutput& focused) {
    sway_.Swaymsg({"create_output"});
    sway_.Swaymsg({"output", "HEADLESS-2", "resolution",
                   std::to_string(kWidth) + "x" + std::to_string(kHeight), "position",
                   std::to_string(kWidth), "0"});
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
  ASSERT_NO_FATAL_FAILURE(Launch(DrawingThroughGl({})));
  const auto view = FullScreenView();
  ASSERT_TRUE(view.has_value()) << "no full-screen window of the program on sway";
  EXPECT_EQ(view->rect.x, GetParam().x) << "full screen on the wrong output";
  EXPECT_EQ(view->rect.y, 0);
  EXPECT_EQ(view->rect.width, kWidth);
  EXPECT_EQ(view->rect.height, kHeight);
  EXPECT_TRUE(view->inhibitIdle) << "sway lets the outputs go idle under the animation";

  // The animation shows there, at that output's top-left.
  Image there;
  const bool animating = WaitUntil([&] {
    there = Crop(sway_.Grab(), view->rect);
    return AnimationShowing(there) || !program_.Running();
  });
  EXPECT_TRUE(animating && AnimationShowing(there))
      << (program_.Running() ? "no animation on the output"
                             : "ended: " + program_.Outcome()->Describe());
}

const FocusedOutput kOutputs[] = {{"HEADLESS-1", 0}, {"HEADLESS-2", kWidth}};

INSTANTIATE_TEST_SUITE_P(Sway, WaylandOutputTest, ::testing::ValuesIn(kOutputs),
                         [](const ::testing::TestParamInfo<FocusedOutput>& p) {
                           std::string name = p.param.name;
                           std::erase(name, '-');
                           return name;
                         });

}  // namespace
}  // namespace tessara::e2e
