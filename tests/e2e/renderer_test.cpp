// The program on every way to the screen but the usual one (its own shared
// image at depth 24): SDL's OpenGL renderer (on llvmpipe under Xvfb, named
// explicitly: left to itself the program uses the window's own pixels
// there); the renderer it falls back to on a 10-bit screen (depth 30),
// whose pixels SDL cannot hand out, whether or not the software path was
// asked for; SDL's window pixels, uploaded without shared memory where the
// server has none or refuses it to a client over TCP. Each must give the same pictures, in exact
// colours.
#include <gtest/gtest.h>

#include <map>
#include <ostream>
#include <string>
#include <vector>

#include "tessara_session.h"
#include "x_harness.h"

namespace tessara::e2e {
namespace {

struct RendererCase {
  const char* name;
  int depth;
  std::map<std::string, std::string> env;
  std::vector<std::string> server_args = {};
  bool over_tcp = false;  // the program reaches the server as a remote client would
};

void PrintTo(const RendererCase& c, std::ostream* os) { *os << c.name; }

class RendererTest : public TessaraSession, public ::testing::WithParamInterface<RendererCase> {
 protected:
  void SetUp() override {
    const std::string depth = "1024x768x" + std::to_string(GetParam().depth);
    std::vector<std::string> args = {"-screen", "0", depth};
    args.insert(args.end(), GetParam().server_args.begin(), GetParam().server_args.end());
    ASSERT_EQ(xvfb_.start(1024, 768, args), "") << "could not start Xvfb";
    intern_atom(dpy(), "_MOTIF_WM_HINTS");
  }
};

TEST_P(RendererTest, ShowsTheSamePicturesInExactColours) {
  if (GetParam().over_tcp) {
    ASSERT_EQ(program_.start("localhost" + xvfb_.name(), GetParam().env), "");
  } else {
    ASSERT_NO_FATAL_FAILURE(launch_with_env(GetParam().env));
  }
  ASSERT_FALSE(wait_for_animation().empty());
  ASSERT_TRUE(expect_one_window_over_the_screen().has_value());

  // Frames with lines on them are exact mirrors; a grab that catches one
  // half uploaded is forgiven when the grab right after it is exact. While
  // nothing shows yet it pauses between grabs too, so that grabbing the
  // whole screen does not starve the program on a small machine.
  int symmetric = 0, forgiven = 0, grabs = 0;
  const auto deadline = Clock::now() + kPatience;
  while (symmetric < 5 && Clock::now() < deadline) {
    ASSERT_TRUE(program_.running()) << program_.exit_status()->describe();
    const Image img = grab_screen(dpy());
    ++grabs;
    if (line_pixel_count(img, kAnimationArea) > 0) {
      Image bad;
      std::string problem = check_with_regrab(img, four_fold_symmetry, &bad, &forgiven);
      if (problem.empty())
        problem = check_with_regrab(img, black_outside_animation, &bad, &forgiven);
      if (problem.empty())
        problem = check_with_regrab(img, lines_in_palette_colours, &bad, &forgiven);
      if (!problem.empty()) {
        fail_with_grab(problem, bad, std::string("renderer-") + GetParam().name);
        return;
      }
      ++symmetric;
    }
    pause_for(milliseconds{50});
  }
  EXPECT_GE(symmetric, 5) << "too few grabs with lines on them";
  EXPECT_LE(forgiven, std::max(2, grabs / 10)) << "grabs forgiven of " << grabs;

  click(dpy(), 900, 700, 1);
  Clock::time_point seen;
  const Image closing = wait_for_closing(&seen);
  ASSERT_FALSE(closing.empty());
  expect_clean(tiles_repeat(closing), closing, "tiles-renderer");
  expect_band_with_caption(closing);
  expect_clean(black_outside(closing, kClosingArea), closing, "outside-closing-renderer");

  const auto status = program_.wait_exit();
  ASSERT_TRUE(status.has_value()) << "still running long after the closing screen";
  EXPECT_TRUE(status->success()) << status->describe() << "\n" << program_.stderr_text();
}

INSTANTIATE_TEST_SUITE_P(
    Paths, RendererTest,
    ::testing::Values(
        RendererCase{"OpenGl", 24, {{"SDL_RENDER_DRIVER", "opengl"}, {"SDL_RENDER_VSYNC", "0"}}},
        RendererCase{"TenBitScreen", 30, {{"SDL_RENDER_VSYNC", "0"}}},
        RendererCase{"TenBitScreenSoftwareAsked",
                     30,
                     {{"SDL_RENDER_DRIVER", "software"}, {"SDL_RENDER_VSYNC", "0"}}},
        // Paced: without shared memory a present is many requests, and a
        // grab with the program stopped must find it between two of them.
        RendererCase{"NoSharedMemory",
                     24,
                     {{"SDL_RENDER_DRIVER", "software"}, {"SDL_RENDER_VSYNC", "1"}},
                     {"-extension", "MIT-SHM"}},
        RendererCase{"RemoteClient",
                     24,
                     {{"SDL_RENDER_DRIVER", "software"}, {"SDL_RENDER_VSYNC", "1"}},
                     {"-listen", "tcp", "-ac"},
                     true}),
    [](const ::testing::TestParamInfo<RendererCase>& c) { return c.param.name; });

}  // namespace
}  // namespace tessara::e2e
