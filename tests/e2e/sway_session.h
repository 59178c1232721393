// The fixture of the tests on a Wayland compositor: one private headless
// sway, and the program's session on it through its own Wayland platform, run
// as the compositor's user.
#pragma once

#include <unistd.h>

#include <map>
#include <optional>
#include <string>
#include <utility>

#include "session.h"
#include "wayland_harness.h"

namespace tessara::e2e {

template <typename Session = ProgramSession>
class SessionOnSway : public Session {
 protected:
  GrabAndClick& Screen() override { return sway_; }
  std::string ScreenLog() const override { return sway_.LogText(); }

  // Whether X clients run on this sway too, through Xwayland.
  virtual bool WithXwayland() const { return false; }
  // The output's size in physical pixels.
  virtual std::pair<int, int> OutputSize() const { return {1024, 768}; }

  // Other clients of the test's own, stopped after the program and before
  // sway.
  virtual void StopClients() {}

  void SetUp() override {
    // sway will not run as root, so the tests run it, and the program, as
    // nobody: only root can hand a process to another user.
    if (geteuid() != 0) GTEST_SKIP() << "not root: sway runs as nobody, which needs root";
    const auto [width, height] = OutputSize();
    const std::string problem = sway_.Start(width, height, WithXwayland());
    ASSERT_EQ(problem, "") << "headless sway could not start";
    // The program runs as the compositor's user and writes its icon beside
    // its copy, so that user owns the copy's directory.
    ASSERT_TRUE(this->program_.HandTo(sway_.User()));
  }

  void TearDown() override {
    Session::TearDown();
    StopClients();
    sway_.Stop();
  }

  // Unpaced unless `env` says otherwise, as the compositor's user, with
  // an X display as well where one is given.
  void Launch(std::map<std::string, std::string> env = {},
              std::optional<std::string> xDisplay = std::nullopt) {
    env.emplace("TESSARA_UNPACED", "1");
    env.emplace(kRunMarker, this->runMarker_);
    env.merge(sway_.ClientEnv());
    LaunchOptions options;
    options.uid = sway_.User().uid;
    options.gid = sway_.User().gid;
    const std::string problem = this->program_.StartWith(xDisplay, env, options);
    ASSERT_EQ(problem, "") << "could not launch " << TESSARA_EXE;
  }

  // The window of the process as sway has it now.
  std::optional<View> ViewOf(pid_t pid) {
    for (const View& v : sway_.Views()) {
      if (v.pid == pid) return v;
    }
    return std::nullopt;
  }

  // The program's window as sway has it, once it is there.
  std::optional<View> WaitForWindow() {
    std::optional<View> view;
    WaitUntil([&] {
      view = ViewOf(this->program_.Pid());
      return view.has_value() || !this->program_.Running();
    });
    if (!view) {
      ADD_FAILURE() << "sway never showed a window of the program; it "
                    << (this->program_.Running() ? "still runs"
                                                 : this->program_.Outcome()->Describe());
    }
    return view;
  }

  HeadlessSway sway_;
};

using SwaySession = SessionOnSway<>;

}  // namespace tessara::e2e
