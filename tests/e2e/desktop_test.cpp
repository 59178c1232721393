// The program on real desktops: under window managers with their panels
// and toolbars, on an X server without core fonts, and on a screen that
// grows and shrinks while it runs. After every run nothing the program
// started is left.
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <string>
#include <thread>

#include "desktop_harness.h"
#include "x_display.h"
#include "x_session.h"

namespace tessara::e2e {
namespace {
namespace fs = std::filesystem;

int WhitePixels(const Image& img) {
  int count = 0;
  for (int y = 0; y < img.Height(); ++y) {
    for (int x = 0; x < img.Width(); ++x) count += img.At(x, y) == kWhite;
  }
  return count;
}

bool SameArea(const Image& a, const Image& b, Rect r) {
  for (int y = r.y0; y <= r.y1; ++y) {
    for (int x = r.x0; x <= r.x1; ++x) {
      if (a.At(x, y) != b.At(x, y)) return false;
    }
  }
  return true;
}

// ---------------------------------------------------------- fixture

class DesktopTest : public XSession {
 protected:
  DesktopTest() { runMarker_ = UniqueRunMarker() + "-program"; }

  // Each test starts its own kind of server.
  void SetUp() override {}

  void TearDown() override {
    XSession::TearDown();
    desktop_.reset();
  }

  void StartServer(int width, int height, const std::vector<std::string>& extraArgs = {}) {
    ASSERT_EQ(xvfb_.Start(width, height, extraArgs), "") << "could not start Xvfb";
  }

  // The window manager, its panel and a session bus of their own; a
  // failure names the window manager.
  void StartDesktop(const WindowManager& wm) {
    desktop_ = std::make_unique<Desktop>(xvfb_.Name(), UniqueRunMarker() + "-desktop");
    ASSERT_EQ(desktop_->Start(Connection(), wm), "");
  }

  // Runs the program with `settings` on top of the desktop's, if any;
  // without one, with no session bus of any kind, as on a bare X session.
  void LaunchMarked(std::map<std::string, std::string> settings) {
    LaunchOptions options;
    if (desktop_) {
      for (const auto& [key, value] : desktop_->Env()) settings.emplace(key, value);
    } else {
      options.unsetEnv = {"DBUS_SESSION_BUS_ADDRESS", "XDG_RUNTIME_DIR"};
    }
    settings[kRunMarker] = runMarker_;
    before_ = AllWindows(Connection());
    ASSERT_EQ(program_.StartWith(xvfb_.Name(), settings, options), "");
  }

  // The program's one window: at (0,0) with the screen's size, asking for
  // the full-screen state where a window manager is there to grant it.
  void ExpectWindowOver(int width, int height) {
    const auto windows = ClientWindows(Connection(), program_.Pid());
    ASSERT_EQ(windows.size(), 1u) << "viewable windows of the program";
    const auto g = WindowGeometry(Connection(), windows[0]);
    ASSERT_TRUE(g.has_value());
    EXPECT_EQ(g->x, 0);
    EXPECT_EQ(g->y, 0);
    EXPECT_EQ(g->width, width);
    EXPECT_EQ(g->height, height);
    EXPECT_TRUE(HasWmState(Connection(), windows[0], "_NET_WM_STATE_FULLSCREEN"));
  }

  // A grab of the screen where the area is an exact four-fold mirror with
  // black all around: nothing covers the window, and it starts at (0,0).
  // A grab may catch a present half done, so a few are tried.
  void ExpectAnimationOverEverything(const std::string& name) {
    Image last;
    std::string problem = "no grab with lines";
    for (int attempt = 0; attempt < 40; ++attempt) {
      ASSERT_TRUE(program_.Running()) << program_.Outcome()->Describe();
      last = GrabScreen(Connection());
      if (!AnimationShowing(last) || LinePixelCount(last, kAnimationArea) < 4) continue;
      problem = BlackOutsideAnimation(last);
      if (problem.empty()) problem = FourFoldSymmetry(last);
      if (problem.empty()) return;
      PauseFor(milliseconds{50});
    }
    FailWithGrab(problem, last, name);
  }

  // Nothing failed, so nothing is said.
  void ExpectQuiet() { EXPECT_EQ(program_.StderrText(), "") << "on stderr"; }

  void ExpectFailureStatus(const std::optional<ExitStatus>& status) {
    ASSERT_TRUE(status.has_value()) << "still running";
    EXPECT_TRUE(status->exited && status->code == EXIT_FAILURE) << status->Describe();
    EXPECT_NE(program_.StderrText().find("Is a directory"), std::string::npos)
        << program_.StderrText();
  }

  std::unique_ptr<Desktop> desktop_;
  std::set<Window> before_;
};

// ---------------------------------------------------------- window managers

std::string LettersOf(const char* text) {
  std::string name;
  for (const char* c = text; *c; ++c) {
    if (std::isalnum(static_cast<unsigned char>(*c))) name += *c;
  }
  return name;
}

class WindowManagerCoverTest : public DesktopTest,
                               public ::testing::WithParamInterface<WindowManager> {};

INSTANTIATE_TEST_SUITE_P(Desktops, WindowManagerCoverTest, ::testing::ValuesIn(WindowManagers()),
                         [](const ::testing::TestParamInfo<WindowManager>& p) {
                           return LettersOf(p.param.name);
                         });

TEST_P(WindowManagerCoverTest, CoversTheScreenOverThePanelAndAClickEnds) {
  ASSERT_NO_FATAL_FAILURE(StartServer(1280, 1024));
  ASSERT_NO_FATAL_FAILURE(StartDesktop(GetParam()));
  ASSERT_NO_FATAL_FAILURE(LaunchMarked(FastRenderEnv()));
  ASSERT_FALSE(WaitForAnimation().Empty());
  ASSERT_NO_FATAL_FAILURE(ExpectWindowOver(1280, 1024));
  ASSERT_NO_FATAL_FAILURE(ExpectAnimationOverEverything("covered"));

  const auto clicked = Clock::now();
  Click(Connection(), 1000, 900, 1);
  Clock::time_point seen;
  const Image closing = WaitForClosing(&seen);
  ASSERT_FALSE(closing.Empty());
  ExpectClosingScreen(closing);
  ASSERT_NO_FATAL_FAILURE(ExpectASecondClickEndsAtOnce(clicked, 1000, 900));
  ExpectQuiet();
  ExpectNothingLeft(milliseconds{5000});
}

class WindowManagerTest : public DesktopTest,
                          public ::testing::WithParamInterface<WindowManager> {};

INSTANTIATE_TEST_SUITE_P(Desktops, WindowManagerTest, ::testing::ValuesIn(WindowManagers()),
                         [](const ::testing::TestParamInfo<WindowManager>& p) {
                           return LettersOf(p.param.name);
                         });

TEST_P(WindowManagerTest, AFailedIconWriteShowsAMessageThatAnswers) {
  ASSERT_NO_FATAL_FAILURE(StartServer(1280, 1024));
  ASSERT_NO_FATAL_FAILURE(StartDesktop(GetParam()));
  fs::create_directory(program_.IconPath());
  ASSERT_NO_FATAL_FAILURE(LaunchMarked({{"TESSARA_UNPACED", "1"}}));

  // On the program's own window, over the panel: light text on black
  // across the whole screen. A window manager may map the window anew as
  // it takes it.
  Image img;
  const bool shown = WaitUntil([&] {
    img = GrabScreen(Connection());
    return (MessagePixels(img) > 300 && ClientWindows(Connection(), program_.Pid()).size() == 1) ||
           !program_.Running();
  });
  ASSERT_TRUE(program_.Running()) << "ended without showing the message: "
                                  << program_.Outcome()->Describe() << "\n"
                                  << program_.StderrText();
  if (!shown) FailWithGrab("no message on the window", img, "no-message");
  ASSERT_NO_FATAL_FAILURE(ExpectWindowOver(1280, 1024));
  EXPECT_FALSE(FindDialog(Connection(), before_).has_value()) << "a window besides the program's";
  const auto windows = ClientWindows(Connection(), program_.Pid());
  ASSERT_EQ(windows.size(), 1u);

  std::optional<ExitStatus> status;
  for (int attempt = 0; attempt < 5 && !status; ++attempt) {
    SendReturn(Connection(), windows[0]);
    status = program_.WaitForExit(milliseconds{4000});
  }
  ASSERT_NO_FATAL_FAILURE(ExpectFailureStatus(status));
  ExpectNothingLeft(milliseconds{5000});
}

// ---------------------------------------------------------- no core fonts

// The message needs none of the X server's core fonts: on a server with
// only its built-in ones it is drawn on the program's own window as
// anywhere, and every way of answering it ends the program with a failure.
enum class Answer { kClick, kEscape, kCloseRequest, kTerminate, kInterrupt };

void PrintTo(Answer a, std::ostream* os) {
  *os << (a == Answer::kClick          ? "a click"
          : a == Answer::kEscape       ? "Escape"
          : a == Answer::kCloseRequest ? "a close request"
          : a == Answer::kTerminate    ? "SIGTERM"
                                       : "SIGINT");
}

class NoCoreFontsTest : public DesktopTest, public ::testing::WithParamInterface<Answer> {};

INSTANTIATE_TEST_SUITE_P(Answers, NoCoreFontsTest,
                         ::testing::Values(Answer::kClick, Answer::kEscape, Answer::kCloseRequest,
                                           Answer::kTerminate, Answer::kInterrupt),
                         [](const ::testing::TestParamInfo<Answer>& p) {
                           switch (p.param) {
                             case Answer::kClick:
                               return "Click";
                             case Answer::kEscape:
                               return "Escape";
                             case Answer::kCloseRequest:
                               return "CloseRequest";
                             case Answer::kTerminate:
                               return "Sigterm";
                             case Answer::kInterrupt:
                               return "Sigint";
                           }
                           return "";
                         });

TEST_P(NoCoreFontsTest, TheMessageIsOnTheWindowUntilAnsweredThenTheProgramFails) {
  ASSERT_NO_FATAL_FAILURE(StartServer(1024, 768, {"-fp", "built-ins"}));
  fs::create_directory(program_.IconPath());
  ASSERT_NO_FATAL_FAILURE(LaunchMarked(FastRenderEnv()));

  Image img;
  const bool shown = WaitUntil([&] {
    img = GrabScreen(Connection());
    return MessagePixels(img) > 300 || !program_.Running();
  });
  ASSERT_TRUE(program_.Running()) << "ended without showing the message: "
                                  << program_.Outcome()->Describe() << "\n"
                                  << program_.StderrText();
  if (!shown) FailWithGrab("no message on the window", img, "no-message");
  // Light text on black only: no animation behind it, no box beside it.
  EXPECT_LT(WhitePixels(img), 100) << "white on screen";
  EXPECT_FALSE(FindDialog(Connection(), before_).has_value()) << "a message box showed after all";
  const auto windows = ClientWindows(Connection(), program_.Pid());
  ASSERT_EQ(windows.size(), 1u);
  const auto g = WindowGeometry(Connection(), windows[0]);
  ASSERT_TRUE(g.has_value());
  EXPECT_EQ(g->width, 1024);
  EXPECT_EQ(g->height, 768);

  // It waits for the answer.
  PauseFor(milliseconds{300});
  ASSERT_TRUE(program_.Running()) << program_.Outcome()->Describe();
  switch (GetParam()) {
    case Answer::kClick:
      Click(Connection(), 500, 600, 1);
      break;
    case Answer::kEscape:
      SendKey(Connection(), windows[0], 0xff1b);  // XK_Escape
      break;
    case Answer::kCloseRequest:
      SendCloseRequest(Connection(), windows[0]);
      break;
    case Answer::kTerminate:
      ASSERT_EQ(::kill(program_.Pid(), SIGTERM), 0);
      break;
    case Answer::kInterrupt:
      ASSERT_EQ(::kill(program_.Pid(), SIGINT), 0);
      break;
  }
  ASSERT_NO_FATAL_FAILURE(ExpectFailureStatus(program_.WaitForExit()));
  ExpectNothingLeft(milliseconds{5000});
}

// The message is laid out anew over a window that gets a new size while it
// shows.
TEST_F(DesktopTest, TheMessageOnTheWindowFollowsTheScreen) {
  ASSERT_NO_FATAL_FAILURE(StartServer(1600, 1200, {"-fp", "built-ins"}));
  ASSERT_EQ(SetScreenSize(Connection(), 640, 480), "");
  fs::create_directory(program_.IconPath());
  ASSERT_NO_FATAL_FAILURE(LaunchMarked(FastRenderEnv()));
  Image img;
  ASSERT_TRUE(WaitUntil([&] {
                img = GrabScreen(Connection());
                return MessagePixels(img) > 300 || !program_.Running();
              }) &&
              program_.Running())
      << "no message on the window";

  ASSERT_EQ(SetScreenSize(Connection(), 1600, 1200), "");
  // Laid out for the larger screen, the text reaches past the small
  // screen's right edge, and the window covers all of the larger one: none
  // of the root's white weave shows.
  const auto relaidOverAll = [&](const Image& grab) {
    const auto windows = ClientWindows(Connection(), program_.Pid());
    const auto g = windows.size() == 1 ? WindowGeometry(Connection(), windows[0]) : std::nullopt;
    if (!g || g->width != 1600 || g->height != 1200 || WhitePixels(grab) > 0) return false;
    Image right(grab.Width() - 640, grab.Height());
    for (int y = 0; y < grab.Height(); ++y) {
      for (int x = 640; x < grab.Width(); ++x) right.Set(x - 640, y, grab.At(x, y));
    }
    return MessagePixels(right) > 50;
  };
  const bool relaid = WaitUntil([&] {
    img = GrabScreen(Connection());
    return relaidOverAll(img) || !program_.Running();
  });
  ASSERT_TRUE(program_.Running()) << program_.Outcome()->Describe();
  if (!relaid) FailWithGrab("the message was not laid out over the grown window", img, "relaid");

  Click(Connection(), 800, 1000, 1);
  ASSERT_NO_FATAL_FAILURE(ExpectFailureStatus(program_.WaitForExit()));
  ExpectNothingLeft(milliseconds{5000});
}

// ---------------------------------------------------------- the screen's size

class ScreenSizeTest : public DesktopTest {
 protected:
  // Resizes the screen and waits for the window to cover it again, with
  // `check` holding on a grab.
  void ResizeAndFollow(int width, int height, const std::function<std::string(const Image&)>& check,
                       const std::string& name) {
    ASSERT_EQ(SetScreenSize(Connection(), width, height), "");
    Image img;
    std::string problem;
    const bool followed = WaitUntil([&] {
      const auto windows = ClientWindows(Connection(), program_.Pid());
      const auto g = windows.size() == 1 ? WindowGeometry(Connection(), windows[0]) : std::nullopt;
      if (!g || g->x != 0 || g->y != 0 || g->width != width || g->height != height) {
        problem = "the window did not follow the screen to " + std::to_string(width) + "x" +
                  std::to_string(height);
        return !program_.Running();
      }
      img = GrabScreen(Connection());
      problem = check(img);
      return problem.empty() || !program_.Running();
    });
    ASSERT_TRUE(program_.Running()) << program_.Outcome()->Describe();
    if (!followed || !problem.empty()) FailWithGrab(problem, img, name);
  }
};

TEST_F(ScreenSizeTest, TheWindowFollowsAndKeepsThePicture) {
  // Xvfb grows no larger than it starts.
  ASSERT_NO_FATAL_FAILURE(StartServer(1600, 1200));
  ASSERT_EQ(SetScreenSize(Connection(), 1024, 768), "");
  ASSERT_NO_FATAL_FAILURE(LaunchMarked(FastRenderEnv()));
  ASSERT_FALSE(WaitForAnimation().Empty());

  const auto animating = [](const Image& img) {
    if (!AnimationShowing(img)) return std::string("no animation on the grab");
    return BlackOutsideAnimation(img);
  };
  ASSERT_NO_FATAL_FAILURE(ResizeAndFollow(1600, 1200, animating, "grown-animating"));
  ASSERT_NO_FATAL_FAILURE(ResizeAndFollow(800, 600, animating, "shrunk-animating"));

  // The closing screen stands still: the picture must come back the same.
  const auto clicked = Clock::now();
  Click(Connection(), 700, 550, 1);
  Clock::time_point seen;
  const Image closing = WaitForClosing(&seen);
  ASSERT_FALSE(closing.Empty());
  const auto kept = [&](const Image& img) {
    if (!SameArea(img, closing, kClosingArea)) return std::string("the picture changed");
    return BlackOutside(img, kClosingArea);
  };
  ASSERT_NO_FATAL_FAILURE(ResizeAndFollow(1600, 1200, kept, "grown-closing"));
  ASSERT_NO_FATAL_FAILURE(ResizeAndFollow(1024, 768, kept, "shrunk-closing"));

  ASSERT_NO_FATAL_FAILURE(ExpectASecondClickEndsAtOnce(clicked, 700, 550));
  ExpectQuiet();
  ExpectNothingLeft(milliseconds{5000});
}

// ------------------------------------------------ compositing managers

// What the screen shows, not the window: a compositing manager paints the
// root from the window's picture as the damage it is told of comes in, and
// must have every tile of the closing screen by a second after the click,
// and keep it until the end.
class CompositorTest : public DesktopTest, public ::testing::WithParamInterface<WindowManager> {};

INSTANTIATE_TEST_SUITE_P(Desktops, CompositorTest, ::testing::ValuesIn(CompositingDesktops()),
                         [](const ::testing::TestParamInfo<WindowManager>& p) {
                           return LettersOf(p.param.name);
                         });

TEST_P(CompositorTest, TheRootShowsTheWholeClosingScreenFromASecondAfterTheClick) {
  ASSERT_NO_FATAL_FAILURE(StartServer(1280, 1024));
  ASSERT_NO_FATAL_FAILURE(StartDesktop(GetParam()));
  ASSERT_NO_FATAL_FAILURE(LaunchMarked({{"TESSARA_UNPACED", "1"}}));
  ASSERT_FALSE(WaitForAnimation().Empty());
  ASSERT_NO_FATAL_FAILURE(ExpectWindowOver(1280, 1024));

  Click(Connection(), 1000, 900, 1);
  const auto clicked = Clock::now();
  std::this_thread::sleep_until(clicked + milliseconds{1000});
  // Up to the exit, five seconds after the click, less a margin for a
  // grab under way as the window goes. A grab is slow on a loaded machine:
  // what counts is that the grabs went on to that end, however few.
  const auto lastGrabStart = clicked + milliseconds{4300};
  int grabs = 0;
  bool whole = true;
  while (Clock::now() < lastGrabStart && program_.Running()) {
    const Image img = GrabScreen(Connection());
    ++grabs;
    std::string problems = TilesOfTheIcon(img);
    int caption = 0, solid = 0;
    if (problems.empty()) problems = BandAndCaption(img, &caption, &solid);
    if (problems.empty() && caption < 300) problems = "caption pixels in the band: too few";
    if (problems.empty()) problems = BlackOutside(img, kClosingArea);
    if (!problems.empty()) {
      FailWithGrab(
          "grab " + std::to_string(grabs) + ", " +
              std::to_string(
                  std::chrono::duration_cast<milliseconds>(Clock::now() - clicked).count()) +
              " ms after the click: " + problems,
          img, "composited-" + std::to_string(grabs));
      whole = false;
      break;
    }
    PauseFor(milliseconds{100});
  }
  const auto grabsEnded = Clock::now();
  std::cout << "[ compositor ] " << (whole ? grabs : grabs - 1) << " whole grabs of the root\n";
  if (whole) {
    EXPECT_GE(grabs, 1) << "no grab of the root during the closing screen";
    EXPECT_TRUE(grabsEnded >= lastGrabStart)
        << "the program ended "
        << std::chrono::duration_cast<milliseconds>(grabsEnded - clicked).count()
        << " ms after the click, before the closing screen's end";
  }
  const auto status = program_.WaitForExit();
  ASSERT_TRUE(status.has_value()) << "still running long after the closing screen";
  EXPECT_TRUE(status->Succeeded()) << status->Describe();
}

// ---------------------------------------- a Wayland display that is none

// What WAYLAND_DISPLAY may name besides a working compositor.
enum class WaylandFault {
  kNoSocket,        // nothing at the path
  kXServerSocket,   // the test's X server's own socket
  kClosingPeer,     // a socket whose peer accepts and closes at once
  kSilentPeer,      // a socket whose peer takes the connection and never answers
  kSeatlessWeston,  // a compositor with no seat, which no click could reach
};

struct FaultCase {
  const char* name;
  WaylandFault fault;
  bool xServer;  // DISPLAY names the test's X server
};

void PrintTo(const FaultCase& c, std::ostream* os) { *os << c.name; }

// Each costs the program at most a second before it takes X, or where
// there is none says so naming both displays: never a crash or a hang.
class WaylandFaultTest : public DesktopTest, public ::testing::WithParamInterface<FaultCase> {
 protected:
  void TearDown() override {
    DesktopTest::TearDown();
    weston_.Stop(kHelperGrace);
    stopPeer_ = true;
    if (peer_.joinable()) peer_.join();
    if (listening_ >= 0) ::close(listening_);
    if (!runtime_.empty()) fs::remove_all(runtime_);
  }

  // In TMPDIR, not among the test's output: the sockets made in it need a
  // short path. Removed whether the test passes or not.
  void MakeRuntime() {
    std::string tmpl = (fs::temp_directory_path() / "tessara-e2e-wayland-XXXXXX").string();
    ASSERT_NE(mkdtemp(tmpl.data()), nullptr);
    runtime_ = tmpl;
  }

  void StartWeston() {
    const std::map<std::string, std::string> env = {{"XDG_RUNTIME_DIR", runtime_.string()},
                                                    {kRunMarker, runMarker_ + "-weston"}};
    ASSERT_EQ(weston_.Start(HelperOptions({"weston", "--backend=headless-backend.so",
                                           "--socket=wayland-e2e", "--idle-time=0"},
                                          env, runtime_ / "weston.log")),
              "");
    const bool up =
        WaitUntil([&] { return fs::exists(runtime_ / "wayland-e2e") || !weston_.Running(); });
    if (!up || !weston_.Running()) {
      std::ifstream log(runtime_ / "weston.log");
      FAIL() << "weston did not start: " << log.rdbuf();
    }
  }

  // A listening socket at runtime_/wayland-e2e; with `closes`, a thread of
  // the test accepts each connection and closes it at once.
  void StartPeer(bool closes) {
    listening_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    ASSERT_GE(listening_, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const std::string path = (runtime_ / "wayland-e2e").string();
    std::snprintf(address.sun_path, sizeof(address.sun_path), "%s", path.c_str());
    ASSERT_EQ(::bind(listening_, reinterpret_cast<sockaddr*>(&address), sizeof(address)), 0);
    ASSERT_EQ(::listen(listening_, 8), 0);
    if (!closes) return;
    peer_ = std::thread([this] {
      while (!stopPeer_) {
        pollfd ready{listening_, POLLIN, 0};
        if (::poll(&ready, 1, 100) <= 0) continue;
        const int accepted = ::accept(listening_, nullptr, nullptr);
        if (accepted >= 0) ::close(accepted);
      }
    });
  }

  ChildProcess weston_;
  fs::path runtime_;
  int listening_ = -1;
  std::thread peer_;
  std::atomic<bool> stopPeer_ = false;
};

const FaultCase kFaults[] = {
    {"NoSocketThenX", WaylandFault::kNoSocket, true},
    {"NoSocketNoX", WaylandFault::kNoSocket, false},
    {"XServerSocketThenX", WaylandFault::kXServerSocket, true},
    {"XServerSocketNoX", WaylandFault::kXServerSocket, false},
    {"ClosingPeerThenX", WaylandFault::kClosingPeer, true},
    {"ClosingPeerNoX", WaylandFault::kClosingPeer, false},
    {"SilentPeerThenX", WaylandFault::kSilentPeer, true},
    {"SilentPeerNoX", WaylandFault::kSilentPeer, false},
    {"SeatlessWestonThenX", WaylandFault::kSeatlessWeston, true},
    {"SeatlessWestonNoX", WaylandFault::kSeatlessWeston, false},
};

INSTANTIATE_TEST_SUITE_P(Faults, WaylandFaultTest, ::testing::ValuesIn(kFaults),
                         [](const ::testing::TestParamInfo<FaultCase>& p) { return p.param.name; });

TEST_P(WaylandFaultTest, TakesTheXServerOrEndsWithAMessageNamingBoth) {
  const FaultCase& c = GetParam();
  ASSERT_NO_FATAL_FAILURE(MakeRuntime());
  if (c.xServer || c.fault == WaylandFault::kXServerSocket) {
    ASSERT_NO_FATAL_FAILURE(StartServer(800, 600));
  }
  std::string waylandDisplay = "wayland-e2e";
  switch (c.fault) {
    case WaylandFault::kNoSocket:
      break;
    case WaylandFault::kXServerSocket:
      waylandDisplay = "/tmp/.X11-unix/X" + xvfb_.Name().substr(1);
      break;
    case WaylandFault::kClosingPeer:
    case WaylandFault::kSilentPeer:
      ASSERT_NO_FATAL_FAILURE(StartPeer(c.fault == WaylandFault::kClosingPeer));
      break;
    case WaylandFault::kSeatlessWeston:
      ASSERT_NO_FATAL_FAILURE(StartWeston());
      break;
  }
  std::map<std::string, std::string> env = FastRenderEnv();
  env["XDG_RUNTIME_DIR"] = runtime_.string();
  env["WAYLAND_DISPLAY"] = waylandDisplay;
  env[kRunMarker] = runMarker_;
  const auto started = Clock::now();
  ASSERT_EQ(program_.StartWith(c.xServer ? std::optional<std::string>(xvfb_.Name()) : std::nullopt,
                               env, {}),
            "");
  if (c.xServer) {
    ASSERT_FALSE(WaitForAnimation().Empty());
    const auto waited = std::chrono::duration_cast<milliseconds>(Clock::now() - started);
    std::cout << "[ timing ] " << c.name << ": launch to the animation on X " << waited.count()
              << " ms\n";
    ASSERT_TRUE(program_.Running());
    program_.Kill();
  } else {
    const auto status = program_.WaitForExit();
    ASSERT_TRUE(status.has_value()) << "still running";
    const auto waited = std::chrono::duration_cast<milliseconds>(status->at - started);
    std::cout << "[ timing ] " << c.name << ": launch to the end " << waited.count() << " ms\n";
    EXPECT_TRUE(status->exited && status->code == EXIT_FAILURE) << status->Describe();
    const std::string err = program_.StderrText();
    EXPECT_NE(err.find("WAYLAND_DISPLAY is " + waylandDisplay), std::string::npos) << err;
    EXPECT_NE(err.find("DISPLAY is not set"), std::string::npos) << err;
    if (c.fault == WaylandFault::kSeatlessWeston) {
      EXPECT_NE(err.find("offers no seat"), std::string::npos) << err;
    }
    // One line, the program's own.
    EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << err;
    EXPECT_EQ(err.rfind("tessara: ", 0), 0u) << err;
  }
  ExpectNothingLeft(milliseconds{5000});
}

}  // namespace
}  // namespace tessara::e2e
