// The program's own image on every way it reaches the X server's pixels:
// from shared memory at depths 24, 30 and 16, and sent in the requests
// where the server has no shared memory, refuses it to a client over TCP,
// or would read some other process's memory under the program's id from
// another IPC namespace. Each must give the same pictures, in exact
// colours: at depth 16, where a channel has five or six bits, the nearest
// colour the screen holds.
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

struct PixelPath {
  const char* name;
  int depth;
  std::map<std::string, std::string> env;
  std::vector<std::string> serverArgs = {};
  bool overTcp = false;  // the program reaches the server as a remote client would
  // The server and the program each in an IPC namespace of their own, the
  // server's holding segments under the ids the program's will get.
  bool apartIpcNamespaces = false;
  // Whether the window's pixels are in shared memory.
  bool sharedPixels = true;
};

// Not black, white or a line's colour: any of it on the screen is
// another process's memory.
constexpr std::uint32_t kDecoyColour = 0x123456;

void PrintTo(const PixelPath& c, std::ostream* os) { *os << c.name; }

// A channel of `bits` as the screen holds the nearest to `value` and the
// grab reads it back.
std::uint32_t Held(std::uint32_t value, int bits) {
  const std::uint32_t most = (1u << bits) - 1;
  return ((value * most + 127) / 255) * 255 / most;
}

// The grab with every colour of the palette as a 16-bit (5-6-5) screen
// shows it read as that palette colour; other pixels as they are.
Image AsPaletteAt16Bits(const Image& grab) {
  std::map<Rgb, Rgb> shown;
  for (const Rgb colour : PaletteColours()) {
    shown[Held(Red(colour), 5) << 16 | Held(Green(colour), 6) << 8 | Held(Blue(colour), 5)] =
        colour;
  }
  Image out = grab;
  for (int y = 0; y < out.Height(); ++y) {
    for (int x = 0; x < out.Width(); ++x) {
      if (const auto found = shown.find(out.At(x, y)); found != shown.end()) {
        out.Set(x, y, found->second);
      }
    }
  }
  return out;
}

// The server's grabs and clicks, the grabs at depth 16 read as palette
// colours where the screen shows one.
class PaletteScreen final : public GrabAndClick {
 public:
  PaletteScreen(GrabAndClick& screen, bool sixteenBits) : screen_(screen), sixteen_(sixteenBits) {}
  Image Grab() override {
    Image img = screen_.Grab();
    return sixteen_ ? AsPaletteAt16Bits(img) : img;
  }
  std::string Click(int x, int y) override { return screen_.Click(x, y); }

 private:
  GrabAndClick& screen_;
  bool sixteen_;
};

class PixelPathTest : public XSession, public ::testing::WithParamInterface<PixelPath> {
 protected:
  GrabAndClick& Screen() override { return screen_; }
  PaletteScreen screen_{xvfb_, GetParam().depth == 16};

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

TEST_P(PixelPathTest, ShowsTheSamePicturesInExactColours) {
  LaunchOptions options;
  options.ownIpcNamespace = GetParam().apartIpcNamespaces;
  const std::string display = (GetParam().overTcp ? "localhost" : "") + xvfb_.Name();
  ASSERT_EQ(program_.StartWith(display, GetParam().env, options), "");
  ASSERT_FALSE(WaitForAnimation().Empty());
  ASSERT_TRUE(ExpectOneWindowOverTheScreen().has_value());
  const std::size_t screenBytes = 1024 * 768 * (GetParam().depth == 16 ? 2 : 4);
  if (GetParam().sharedPixels) {
    EXPECT_GE(SharedMemoryMapped(program_.Pid()), screenBytes);
  } else {
    EXPECT_EQ(SharedMemoryMapped(program_.Pid()), 0u) << "pixels in shared memory after all";
  }

  // Frames with lines on them are exact mirrors; a grab that catches one
  // half uploaded is forgiven when the grab right after it is exact. While
  // nothing shows yet it pauses between grabs too, so that grabbing the
  // whole screen does not starve the program on a small machine.
  int symmetric = 0, forgiven = 0, grabs = 0;
  const auto deadline = Clock::now() + kPatience;
  while (symmetric < 5 && Clock::now() < deadline) {
    ASSERT_TRUE(program_.Running()) << program_.Outcome()->Describe();
    const Image img = Screen().Grab();
    ++grabs;
    if (LinePixelCount(img, kAnimationArea) > 0) {
      Image bad;
      std::string problem = CheckWithRegrab(img, FourFoldSymmetry, &bad, &forgiven);
      if (problem.empty()) problem = CheckWithRegrab(img, BlackOutsideAnimation, &bad, &forgiven);
      if (problem.empty()) problem = CheckWithRegrab(img, LinesInPaletteColours, &bad, &forgiven);
      if (!problem.empty()) {
        FailWithGrab(problem, bad, std::string("path-") + GetParam().name);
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
  ExpectClosingScreen(closing);

  const auto status = program_.WaitForExit();
  ASSERT_TRUE(status.has_value()) << "still running long after the closing screen";
  EXPECT_TRUE(status->Succeeded()) << status->Describe() << "\n" << program_.StderrText();
}

INSTANTIATE_TEST_SUITE_P(
    Paths, PixelPathTest,
    ::testing::Values(
        PixelPath{.name = "SharedMemory", .depth = 24, .env = {{"TESSARA_UNPACED", "1"}}},
        PixelPath{.name = "TenBitScreen", .depth = 30, .env = {{"TESSARA_UNPACED", "1"}}},
        PixelPath{.name = "SixteenBitScreen", .depth = 16, .env = {{"TESSARA_UNPACED", "1"}}},
        // Paced: without shared memory a present is many requests, and a
        // grab with the program stopped must find it between two of them.
        PixelPath{.name = "NoSharedMemory",
                  .depth = 24,
                  .env = {{"TESSARA_UNPACED", "0"}},
                  .serverArgs = {"-extension", "MIT-SHM"},
                  .sharedPixels = false},
        PixelPath{.name = "RemoteClient",
                  .depth = 24,
                  .env = {{"TESSARA_UNPACED", "0"}},
                  .serverArgs = {"-listen", "tcp", "-ac"},
                  .overTcp = true,
                  .sharedPixels = false},
        PixelPath{.name = "ServerInAnotherIpcNamespace",
                  .depth = 24,
                  .env = {{"TESSARA_UNPACED", "0"}},
                  .apartIpcNamespaces = true,
                  .sharedPixels = false}),
    [](const ::testing::TestParamInfo<PixelPath>& c) { return c.param.name; });

}  // namespace
}  // namespace tessara::e2e
