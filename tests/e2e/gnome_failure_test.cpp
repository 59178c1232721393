// A failure in a GNOME session at 200 %, where the program takes SDL's
// Wayland driver and its message box is zenity's window: the box shows on
// top of the desktop, with its text and its button, not behind the black
// full-screen window, and a click on the button ends the program.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "gnome_session.h"
#include "message_box_check.h"

namespace tessara::e2e {
namespace {

class GnomeFailureTest : public InGnomeShell<FailureBoxSession> {
 protected:
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(StartShell(1920, 1080, 2));
    if (!IsSkipped()) MakeTheIconFileUnwritable();
  }
};

TEST_F(GnomeFailureTest, AtScale2TheMessageBoxShowsOnTopAndItsButtonEndsTheRun) {
  ASSERT_NO_FATAL_FAILURE(Launch({}));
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
