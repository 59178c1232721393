// Which way the picture goes to the screen, from what is known at start.
#include "platform/screen_route.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace tessara {
namespace {

// Checks two decisions made from the same ScreenFacts: the order in which routes to the screen are
// tried, and whether the window may be made without OpenGL. Names joins a list of routes into one
// comma-separated string, so a single comparison covers members, order and length, and a failure
// prints readable text. An empty list gives an empty string.
std::string Names(const std::vector<ScreenRoute>& routes) {
  std::string out;
  for (const ScreenRoute route : routes)
    out += std::string(out.empty() ? "" : ", ") + RouteName(route);
  return out;
}

TEST(RoutesToTry, OnWaylandTheRendererOnlyWhereItIsFastThenTheWindowsOwnPixels) {
  using P = ProbedRenderer;
  struct Case {
    const char* what;
    ScreenFacts facts;
    const char* routes;
  };
  // X has no SDL route any more: the program speaks to the X server itself.
  const Case cases[] = {
      {"no GPU on Wayland",
       {"", P::kCpuRasteriser, "wayland"},
       "Wayland buffers, SDL's window pixels, converting renderer"},
      {"a GPU on Wayland",
       {"", P::kAccelerated, "wayland"},
       "renderer, Wayland buffers, SDL's window pixels, converting renderer"},
      {"the software renderer named on Wayland",
       {"Software", P::kUnknown, "wayland"},
       "Wayland buffers, SDL's window pixels, converting renderer"},
      {"another window system",
       {"", P::kCpuRasteriser, "kmsdrm"},
       "SDL's window pixels, converting renderer"},
  };
  for (const Case& c : cases) EXPECT_EQ(Names(RoutesToTry(c.facts)), c.routes) << c.what;
}

// The window is made before the probe answers: without OpenGL wherever the
// Wayland buffers come first unless the probe finds a GPU.
TEST(WindowCanGoWithoutGl, OnWaylandUnlessARendererOtherThanSoftwareIsNamed) {
  using P = ProbedRenderer;
  struct Case {
    const char* what;
    ScreenFacts facts;
    bool withoutGl;
  };
  const Case cases[] = {
      {"Wayland, nothing named", {"", P::kUnknown, "wayland"}, true},
      {"Wayland, the software renderer named", {"Software", P::kUnknown, "wayland"}, true},
      {"Wayland, a probe's answer is not waited for", {"", P::kAccelerated, "wayland"}, true},
      {"Wayland, OpenGL named", {"opengl", P::kUnknown, "wayland"}, false},
  };
  for (const Case& c : cases) EXPECT_EQ(WindowCanGoWithoutGl(c.facts), c.withoutGl) << c.what;
}

}  // namespace
}  // namespace tessara
