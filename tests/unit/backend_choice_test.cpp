// The one choice of the window system, from what the start found.
#include "platform/backend_choice.h"

#include <gtest/gtest.h>

#include <string>

namespace tessara {
namespace {

struct ChoiceCase {
  const char* name;
  DisplaysFound found;
  Backend expected;
};

void PrintTo(const ChoiceCase& c, std::ostream* os) { *os << c.name; }

const ChoiceCase kChoices[] = {
    {"WaylandAlone", {"wayland-1", true, "", "", false}, Backend::kWayland},
    // A Wayland session with Xwayland: the compositor, at every scale.
    {"WaylandOverItsXServer", {"wayland-1", true, "", ":1", true}, Backend::kWayland},
    {"XAlone", {"", false, "", ":0", true}, Backend::kX11},
    // A WAYLAND_DISPLAY that names no working compositor: X where it answers.
    {"BrokenWaylandThenX", {"wayland-9", false, "it does not answer", ":0", true}, Backend::kX11},
    {"BrokenWaylandNoX", {"wayland-9", false, "it does not answer", "", false}, Backend::kNone},
    {"BrokenWaylandXSilent", {"wayland-9", false, "closed", ":5", false}, Backend::kNone},
    {"XNamedButSilent", {"", false, "", ":5", false}, Backend::kNone},
    {"Nothing", {"", false, "", "", false}, Backend::kNone},
};

class BackendChoiceTest : public ::testing::TestWithParam<ChoiceCase> {};

TEST_P(BackendChoiceTest, TakesTheCompositorThenXThenSaysWhyNeither) {
  const ChoiceCase& c = GetParam();
  const BackendChoice choice = ChooseBackend(c.found);
  EXPECT_EQ(choice.backend, c.expected);
  if (c.expected != Backend::kNone) {
    EXPECT_EQ(choice.reason, "");
    return;
  }
  // The message names both displays, each with its value or as unset, and
  // why the Wayland one did not do.
  const auto names = [&](const char* variable, const std::string& value) {
    const std::string said =
        std::string(variable) + (value.empty() ? " is not set" : " is " + value);
    EXPECT_NE(choice.reason.find(said), std::string::npos) << choice.reason;
  };
  names("WAYLAND_DISPLAY", c.found.waylandDisplay);
  names("DISPLAY", c.found.xDisplay);
  if (!c.found.waylandReason.empty()) {
    EXPECT_NE(choice.reason.find(c.found.waylandReason), std::string::npos) << choice.reason;
  }
}

TEST(BackendChoiceNoteTest, AFewOpenFilesAreNamedWhereNothingAnswers) {
  DisplaysFound found;
  found.openFilesLimit = 5;
  EXPECT_NE(ChooseBackend(found).reason.find("at most 5 files may be open at once"),
            std::string::npos);
  found.openFilesLimit = 1024;
  EXPECT_EQ(ChooseBackend(found).reason.find("files may be open"), std::string::npos);
}

INSTANTIATE_TEST_SUITE_P(Found, BackendChoiceTest, ::testing::ValuesIn(kChoices),
                         [](const auto& c) { return std::string(c.param.name); });

}  // namespace
}  // namespace tessara
