// A failure in a GNOME session at 200 %: the program tells of it on its
// own full-screen window, which has the focus, in physical pixels inside
// the output's margins, and a click ends it.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "failure_message_check.h"
#include "gnome_session.h"

namespace tessara::e2e {
namespace {

class GnomeFailureTest : public InGnomeShell<FailureMessageSession> {
 protected:
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(StartShell(1920, 1080, 2));
    if (!IsSkipped()) MakeTheIconFileUnwritable();
  }
};

TEST_F(GnomeFailureTest, AtScale2TheMessageShowsOnTheWindowAndAClickEndsTheRun) {
  ASSERT_NO_FATAL_FAILURE(Launch({}));
  const bool focused = WaitUntil([&] {
    for (const ShellWindow& w : shell_.Windows()) {
      if (w.wmClass == "tessara" && w.focused) return true;
    }
    return !program_.Running();
  });
  ASSERT_TRUE(program_.Running()) << "did not wait: " << program_.Outcome()->Describe();
  EXPECT_TRUE(focused) << "the program's window never had the focus";
  ExpectTheMessageSeenAndAnswered();
}

}  // namespace
}  // namespace tessara::e2e
