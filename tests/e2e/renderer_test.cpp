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

#include "tessara_session.h"
#include "x_harness.h"

namespace tessara::e2e {
namespace {

struct RendererCase {
  const char* name;
  int depth;
  std::map<std::string, std::string> env;
  bool draws_through_gl = false;  // SDL's OpenGL renderer presents
  std::vector<std::string> server_args = {};
  bool over_tcp = false;  // the program reaches the server as a remote client would
  // The server and the program each in an IPC namespace of their own, the
  // server's holding segments under the ids the program's will get.
  bool apart_ipc_namespaces = false;
  // Whether the window's pixels are in shared memory; unset where the
  // renderer decides.
  std::optional<bool> shared_pixels = std::nullopt;
};

// Not black, white or a line's colour: any of it on the screen is
// another process's memory.
constexpr std::uint32_t kDecoyColour = 0x123456;

void PrintTo(const RendererCase& c, std::ostream* os) { *os << c.name; }

class RendererTest : public TessaraSession, public ::testing::WithParamInterface<RendererCase> {
 protected:
  void SetUp() override {
    if (GetParam().apart_ipc_namespaces) {
      if (const std::string why = why_no_ipc_namespace(); !why.empty()) GTEST_SKIP() << why;
    }
    if (GetParam().over_tcp) {
      if (const std::string why = why_host_does_not_resolve("localhost"); !why.empty()) {
        GTEST_SKIP() << why;
      }
    }
    const std::string depth = "1024x768x" + std::to_string(GetParam().depth);
    std::vector<std::string> args = {"-screen", "0", depth};
    args.insert(args.end(), GetParam().server_args.begin(), GetParam().server_args.end());
    if (GetParam().apart_ipc_namespaces) xvfb_.hold_decoy_segments(8, kDecoyColour);
    ASSERT_EQ(xvfb_.start(1024, 768, args), "") << "could not start Xvfb";
    intern_atom(dpy(), "_MOTIF_WM_HINTS");
  }
};

TEST_P(RendererTest, ShowsTheSamePicturesInExactColours) {
  LaunchOptions options;
  options.own_ipc_namespace = GetParam().apart_ipc_namespaces;
  const std::string display = (GetParam().over_tcp ? "localhost" : "") + xvfb_.name();
  ASSERT_EQ(program_.start_with(
                display,
                GetParam().draws_through_gl ? drawing_through_gl(GetParam().env) : GetParam().env,
                options),
            "");
  ASSERT_FALSE(wait_for_animation().empty());
  ASSERT_TRUE(expect_one_window_over_the_screen().has_value());
  if (GetParam().shared_pixels.has_value()) {
    const std::size_t screen_bytes = 1024 * 768 * 4;
    if (*GetParam().shared_pixels) {
      EXPECT_GE(shared_memory_mapped(program_.pid()), screen_bytes);
    } else {
      EXPECT_EQ(shared_memory_mapped(program_.pid()), 0u) << "pixels in shared memory after all";
    }
  }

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
        RendererCase{.name = "OpenGl",
                     .depth = 24,
                     .env = {{"SDL_RENDER_DRIVER", "opengl"}, {"SDL_RENDER_VSYNC", "0"}},
                     .draws_through_gl = true},
        RendererCase{.name = "TenBitScreen",
                     .depth = 30,
                     .env = {{"SDL_RENDER_VSYNC", "0"}},
                     .draws_through_gl = true},
        RendererCase{.name = "TenBitScreenSoftwareAsked",
                     .depth = 30,
                     .env = {{"SDL_RENDER_DRIVER", "software"}, {"SDL_RENDER_VSYNC", "0"}},
                     .draws_through_gl = true},
        // Paced: without shared memory a present is many requests, and a
        // grab with the program stopped must find it between two of them.
        RendererCase{.name = "NoSharedMemory",
                     .depth = 24,
                     .env = {{"SDL_RENDER_DRIVER", "software"}, {"SDL_RENDER_VSYNC", "1"}},
                     .server_args = {"-extension", "MIT-SHM"},
                     .shared_pixels = false},
        RendererCase{.name = "RemoteClient",
                     .depth = 24,
                     .env = {{"SDL_RENDER_DRIVER", "software"}, {"SDL_RENDER_VSYNC", "1"}},
                     .server_args = {"-listen", "tcp", "-ac"},
                     .over_tcp = true,
                     .shared_pixels = false},
        RendererCase{.name = "ServerInAnotherIpcNamespace",
                     .depth = 24,
                     .env = {{"SDL_RENDER_DRIVER", "software"}, {"SDL_RENDER_VSYNC", "1"}},
                     .apart_ipc_namespaces = true,
                     .shared_pixels = false},
        RendererCase{.name = "SharedMemory",
                     .depth = 24,
                     .env = {{"SDL_RENDER_DRIVER", "software"}, {"SDL_RENDER_VSYNC", "0"}},
                     .shared_pixels = true}),
    [](const ::testing::TestParamInfo<RendererCase>& c) { return c.param.name; });

}  // namespace
}  // namespace tessara::e2e
