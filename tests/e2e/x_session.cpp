/*
 * Runs the program on a private 1024x768 Xvfb and examines its window over the X connection. SetUp
 * must have started the server before a launch method gives the program its display name; the
 * window found afterwards is the one AnswerWithReturn sends its keys to.
 */
#include "x_session.h"

#include "screen_checks.h"

namespace tessara::e2e {

void XSession::SetUp() {
  const std::string problem = xvfb_.Start(1024, 768);
  ASSERT_EQ(problem, "") << "could not start Xvfb";
  // The program states "no decorations" through this atom only if it
  // already exists; a real desktop always has it, a bare Xvfb does not.
  InternAtom(Connection(), "_MOTIF_WM_HINTS");
}

void XSession::TearDown() {
  // The base class tears down while the server is still up.
  ProgramSession::TearDown();
  xvfb_.Stop();
}

void XSession::Launch() {
  const std::string problem = program_.Start(xvfb_.Name(), FastRenderEnv());
  ASSERT_EQ(problem, "") << "could not launch " << TESSARA_EXE;
}

void XSession::LaunchWithEnv(const std::map<std::string, std::string>& env) {
  const std::string problem = program_.Start(xvfb_.Name(), env);
  ASSERT_EQ(problem, "") << "could not launch " << TESSARA_EXE;
}

std::optional<Window> XSession::ExpectOneWindowOverTheScreen() {
  const auto windows = ProgramWindows(Connection(), program_.Pid());
  EXPECT_EQ(windows.size(), 1u) << "viewable top-level windows of the program";
  // EXPECT_EQ records a failure without returning, so this check keeps windows[0] from reading an
  // empty list.
  if (windows.size() != 1) return std::nullopt;
  const auto g = WindowGeometry(Connection(), windows[0]);
  EXPECT_TRUE(g.has_value());
  if (!g) return std::nullopt;
  // A wrong position or size fails the test, yet the window is still returned.
  EXPECT_EQ(g->x, 0);
  EXPECT_EQ(g->y, 0);
  EXPECT_EQ(g->width, xvfb_.Width());
  EXPECT_EQ(g->height, xvfb_.Height());
  return windows[0];
}

std::optional<Window> XSession::WaitForMessageOnTheWindow() {
  Image img;
  const bool shown = WaitUntil([&] {
    img = GrabScreen(Connection());
    return MessagePixels(img) > 300 || !program_.Running();
  });
  // Comes before the test of shown, which is also true when the program's end stopped the wait.
  if (!program_.Running()) {
    ADD_FAILURE() << "ended without showing the message: " << program_.Outcome()->Describe() << "\n"
                  << program_.StderrText();
    return std::nullopt;
  }
  if (!shown) {
    FailWithGrab("no message on the window", img, "no-message");
    return std::nullopt;
  }
  return ExpectOneWindowOverTheScreen();
}

std::optional<ExitStatus> XSession::AnswerWithReturn(Window window) {
  std::optional<ExitStatus> status;
  // Five Returns at most, each given 4 s: 20 s of waiting before it fails.
  for (int attempt = 0; attempt < 5 && !status; ++attempt) {
    SendReturn(Connection(), window);
    status = program_.WaitForExit(milliseconds{4000});
  }
  if (!status) ADD_FAILURE() << "Return on the message did not end the program";
  return status;
}

}  // namespace tessara::e2e
