// A failure on KWin at scale 2: the program tells of it on its own window,
// in physical pixels inside the output's margins, and a click ends it.
#include <gtest/gtest.h>

#include <string>

#include "failure_message_check.h"
#include "kwin_session.h"

namespace tessara::e2e {
namespace {

class KwinFailureTest : public OnKwin<FailureMessageSession> {
 protected:
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(StartKwin(1280, 1024, 2));
    if (!IsSkipped()) MakeTheIconFileUnwritable();
  }
};

TEST_F(KwinFailureTest, AtScale2TheMessageShowsOnTheWindowAndAClickEndsTheRun) {
  ASSERT_NO_FATAL_FAILURE(Launch());
  ExpectTheMessageSeenAndAnswered();
}

}  // namespace
}  // namespace tessara::e2e
