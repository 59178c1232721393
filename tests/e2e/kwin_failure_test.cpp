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

class KwinFailureTest : public FailureBoxSession {
 protected:
  GrabAndClick& Screen() override { return kwin_; }
  std::string ScreenLog() const override { return kwin_.LogText(); }

  void SetUp() override {
    if (const std::string why = WhyNoKwin(); !why.empty()) GTEST_SKIP() << why;
    ASSERT_EQ(kwin_.Start(1280, 1024, 2), "") << "headless KWin could not start";
    MakeTheIconFileUnwritable();
  }

  void TearDown() override {
    ProgramSession::TearDown();
    kwin_.Stop();
  }

  HeadlessKwin kwin_;
};

TEST_F(KwinFailureTest, AtScale2TheMessageBoxShowsWholeOnTopAndItsButtonEndsTheRun) {
  // The session's environment with no driver named, as a KDE session's
  // program has it.
  auto env = kwin_.ClientEnv();
  env.erase("DISPLAY");
  env.emplace(kRunMarker, runMarker_);
  ASSERT_EQ(program_.StartWith(kwin_.XDisplay(), DrawingThroughGl(env), {}), "")
      << "could not launch " << TESSARA_EXE;
  ExpectTheBoxSeenAndAnswered();
}

}  // namespace
}  // namespace tessara::e2e
