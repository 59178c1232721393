// The program on every way to the screen but the usual one (its own image
// in shared memory at depth 24): SDL's OpenGL renderer (on llvmpipe under
// Xvfb, named explicitly: left to itself the program uses the window's own
// pixels there); the renderer it falls back to on a 10-bit screen (depth
// 30), whose pixels SDL cannot hand out, whether or not the software path
// was asked for; its own image sent in the requests where the server has
// no shared memory, refuses it to a client over TCP, or would read some
// other process's memory under the program's id from another IPC
// namespace. Each must give the same pictures, in exact colours.
#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "x_display.h"
#include "x_session.h"

namespace tessara::e2e {
namespace {

struct RendererCase {
  const char* name;
  int depth;
  std::map<std::string, std::string> env;
  bool drawsThroughGl = false;  // SDL's OpenGL renderer presents
  std::vector<std::string> serverArgs = {};
  bool overTcp = false;  // the program reaches the server as a remote client would
  // The server and the program each in an IPC namespace of their own, the
  // server's holding segments under the ids the program's will get.
  bool apartIpcNamespaces = false;
  // Whether the window's pixels are in shared memory; unset where the
  // renderer decides.
  std::optional<bool> sharedPixels = std::nullopt;
};

// Not black, white or a line's colour: any of it on the screen is
// another process's memory.
constexpr std::uint32_t kDecoyColour = 0x123456;

void PrintTo(const RendererCase& c, std::ostream* os) { *os << c.name; }

class RendererTest : public XSession, public ::testing::WithParamInterface<RendererCase> {
 protected:
  void SetUp() override {
    if (GetParam().apartIpcNamespaces) {
      if (const std::string why = WhyNoIpcNamespace(); !why.empty()) GTEST_SKIP() << why;
    }
    if (GetParam().overTcp) {
      if (const std::string why = WhyHostDoesNotResolve("localhost"); !why.empty()) {
        GTEST_SKIP() << why;
      }
    }
    const std::string depth = "1024x768x" + std::to_string(GetParam().depth);
    std::vector<std::string> args = {"-screen", "0", depth};
    args.insert(args.end(), GetParam().serverArgs.begin(), GetParam().serverArgs.end());
    if (GetParam().apartIpcNamespaces) xvfb_.HoldDecoySegments(8, kDecoyColour);
    ASSERT_EQ(xvfb_.Start(1024, 768, args), "") << "could not start Xvfb";
    InternAtom(Connection(), "_MOTIF_WM_HINTS");
  }
};

TEST_P(RendererTest, ShowsTheSamePicturesInExactColours) {
  LaunchOptions options;
  options.ownIpcNamespace = GetParam().apartIpcNamespaces;
  const std::string display = (GetParam().overTcp ? "localhost" : "") + xvfb_.Name();
  ASSERT_EQ(
      program_.StartWith(
          display, GetParam().drawsThroughGl ? DrawingThroughGl(GetParam().env) : GetParam().env,
          options),
      "");
  ASSERT_FALSE(WaitForAnimation().Empty());
  ASSERT_TRUE(ExpectOneWindowOverTheScreen().has_value());
  if (GetParam().sharedPixels.has_value()) {
    const std::size_t screenBytes = 1024 * 768 * 4;
    if (*GetParam().sharedPixels) {
      EXPECT_GE(SharedMemoryMapped(program_.Pid()), screenBytes);
    } else {
      EXPECT_EQ(SharedMemoryMapped(program_.Pid()), 0u) << "pixels in shared memory after all";
    }
  }

  // Frames with lines on them are exact mirrors; a grab that catches one
  // half uploaded is forgiven when the grab right after it is exact. While
  // nothing shows yet it pauses between grabs too, so that grabbing the
  // whole screen does not starve the program on a small machine.
  int symmetric = 0, forgiven = 0, grabs = 0;
  const auto deadline = Clock::now() + kPatience;
  while (symmetric < 5 && Clock::now() < deadline) {
    ASSERT_TRUE(program_.Running()) << program_.Outcome()->Describe();
    const Image img = GrabScreen(Connection());
    ++grabs;
    if (LinePixelCount(img, kAnimationArea) > 0) {
      Image bad;
      std::string problem = CheckWithRegrab(img, FourFoldSymmetry, &bad, &forgiven);
      if (problem.empty()) problem = CheckWithRegrab(img, BlackOutsideAnimation, &bad, &forgiven);
      if (problem.empty()) problem = CheckWithRegrab(img, LinesInPaletteColours, &bad, &forgiven);
      if (!problem.empty()) {
        FailWithGrab(problem, bad, std::string("renderer-") + GetParam().name);
        return;
      }
      ++symmetric;
    }
    PauseFor(milliseconds{50});
  }
  EXPECT_GE(symmetric, 5) << "too few grabs with lines on them";
  EXPECT_LE(forgiven, std::max(2, grabs / 10)) << "grabs forgiven of " << grabs;

  Click(Connection(), 900, 700, 1);
  Clock::time_point seen;
  const Image closing = WaitForClosing(&seen);
  ASSERT_FALSE(closing.Empty());
  ExpectClean(TilesRepeat(closing), closing, "tiles-renderer");
  ExpectBandWithCaption(closing);
  ExpectClean(BlackOutside(closing, kClosingArea), closing, "outside-closing-renderer");

  const auto status = program_.WaitForExit();
  ASSERT_TRUE(status.has_value()) << "still running long after the closing screen";
  EXPECT_TRUE(status->Succeeded()) << status->Describe() << "\n" << program_.StderrText();
}

INSTANTIATE_TEST_SUITE_P(
    Paths, RendererTest,
    ::testing::Values(
        RendererCase{.name = "OpenGl",
                     .depth = 24,
                     .env = {{"SDL_RENDER_DRIVER", "opengl"}, {"TESSARA_UNPACED", "1"}},
                     .drawsThroughGl = true},
        RendererCase{.name = "TenBitScreen",
                     .depth = 30,
                     .env = {{"TESSARA_UNPACED", "1"}},
                     .drawsThroughGl = true},
        RendererCase{.name = "TenBitScreenSoftwareAsked",
                     .depth = 30,
                     .env = {{"SDL_RENDER_DRIVER", "software"}, {"TESSARA_UNPACED", "1"}},
                     .drawsThroughGl = true},
        // Paced: without shared memory a present is many requests, and a
        // grab with the program stopped must find it between two of them.
        RendererCase{.name = "NoSharedMemory",
                     .depth = 24,
                     .env = {{"SDL_RENDER_DRIVER", "software"}, {"TESSARA_UNPACED", "0"}},
                     .serverArgs = {"-extension", "MIT-SHM"},
                     .sharedPixels = false},
        RendererCase{.name = "RemoteClient",
                     .depth = 24,
                     .env = {{"SDL_RENDER_DRIVER", "software"}, {"TESSARA_UNPACED", "0"}},
                     .serverArgs = {"-listen", "tcp", "-ac"},
                     .overTcp = true,
                     .sharedPixels = false},
        RendererCase{.name = "ServerInAnotherIpcNamespace",
                     .depth = 24,
                     .env = {{"SDL_RENDER_DRIVER", "software"}, {"TESSARA_UNPACED", "0"}},
                     .apartIpcNamespaces = true,
                     .sharedPixels = false},
        RendererCase{.name = "SharedMemory",
                     .depth = 24,
                     .env = {{"SDL_RENDER_DRIVER", "software"}, {"TESSARA_UNPACED", "1"}},
                     .sharedPixels = true}),
    [](const ::testing::TestParamInfo<RendererCase>& c) { return c.param.name; });

}  // namespace
}  // namespace tessara::e2e
