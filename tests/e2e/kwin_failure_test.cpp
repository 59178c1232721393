// A failure on KWin at scale 2, where the program takes SDL's Wayland
// driver and its message box is zenity's window. On an output of 1280x1024
// physical pixels the box has 640 of KWin's units across: a message on one
// line would run off both sides, with the button out of reach. The box
// shows whole, on top, and a click on its button ends the program.
#include <gtest/gtest.h>

#include <string>

#include "kwin_session.h"
#include "message_box_check.h"

namespace tessara::e2e {
namespace {

class KwinFailureTest : public OnKwin<FailureBoxSession> {
 protected:
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(StartKwin(1280, 1024, 2));
    if (!IsSkipped()) MakeTheIconFileUnwritable();
  }
};

TEST_F(KwinFailureTest, AtScale2TheMessageBoxShowsWholeOnTopAndItsButtonEndsTheRun) {
  ASSERT_NO_FATAL_FAILURE(Launch());
  ExpectTheBoxSeenAndAnswered();
}

}  // namespace
}  // namespace tessara::e2e
