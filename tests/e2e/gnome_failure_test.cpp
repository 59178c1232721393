// A failure in a GNOME session at 200 %, where the program takes SDL's
// Wayland driver and its message box is zenity's window: the box shows on
// top of the desktop, with its text and its button, not behind the black
// full-screen window, and a click on the button ends the program.
#include <gtest/gtest.h>
#include <unistd.h>

#include <map>
#include <string>
#include <vector>

#include "gnome_session.h"
#include "message_box_check.h"

namespace tessara::e2e {
namespace {

class GnomeFailureTest : public FailureBoxSession {
 protected:
  GrabAndClick& Screen() override { return shell_; }
  std::string ScreenLog() const override { return shell_.LogText(); }

  void SetUp() override {
    // The shell, its buses and the program run as nobody, as a session is a
    // user's; only root can hand a process to another user.
    if (geteuid() != 0)
      GTEST_SKIP() << "not root: the GNOME session runs as nobody, which needs root";
    ASSERT_EQ(shell_.Start(1920, 1080, 2), "") << "headless GNOME Shell could not start";
    ASSERT_TRUE(program_.HandTo(shell_.User()));
    MakeTheIconFileUnwritable();
  }

  void TearDown() override {
    ProgramSession::TearDown();
    shell_.Stop();
  }

  HeadlessGnomeShell shell_;
};

TEST_F(GnomeFailureTest, AtScale2TheMessageBoxShowsOnTopAndItsButtonEndsTheRun) {
  std::map<std::string, std::string> env = {{kRunMarker, runMarker_}};
  env.merge(shell_.ClientEnv());
  LaunchOptions options;
  options.uid = shell_.User().uid;
  options.gid = shell_.User().gid;
  ASSERT_EQ(program_.StartWith(shell_.XDisplay(), DrawingThroughGl(env), options), "")
      << "could not launch " << TESSARA_EXE;
  // The shell's own account once the box is up: zenity's window on Wayland
  // with the focus, and no full-screen window of the program's over it.
  const bool boxFocused = WaitUntil([&] {
    for (const ShellWindow& w : shell_.Windows()) {
      if (w.wmClass == "zenity" && w.focused) return true;
    }
    return !program_.Running();
  });
  ASSERT_TRUE(program_.Running()) << "did not wait for the box: " << program_.Outcome()->Describe();
  EXPECT_TRUE(boxFocused) << "the box never had the focus";
  for (const ShellWindow& w : shell_.Windows()) {
    if (w.wmClass == "zenity") {
      EXPECT_FALSE(w.x11) << "the program took the X driver, whose box is SDL's own";
    }
    if (w.wmClass == "tessara") {
      EXPECT_FALSE(w.width == shell_.Width() && w.height == shell_.Height())
          << "the program's full-screen window is still there";
    }
  }
  ExpectTheBoxSeenAndAnswered();
}

}  // namespace
}  // namespace tessara::e2e
