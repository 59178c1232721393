/*
 * Scans a grabbed screenshot row by row for near-white pixels, and takes them for the failure
 * message when there are enough of them in enough separate bands. The session checks build on that
 * scan: they wait for a grab that passes, compare the text box with the margins, then read
 * standard error while the program is still running. Only then is the answer given and the exit
 * status checked. The unwritable icon path has to be set up before the program starts.
 */
#include "failure_message_check.h"

#include <algorithm>
#include <filesystem>
#include <iostream>
#include <sstream>
#include <string>

namespace tessara::e2e {

namespace {
// All three channels must exceed 160, so a saturated colour such as (255, 255, 0) does not count.
bool Light(Rgb p) { return Red(p) > 160 && Green(p) > 160 && Blue(p) > 160; }
}  // namespace

std::optional<FailureMessageOnScreen> FindFailureMessage(const Image& img) {
  if (img.Empty()) return std::nullopt;
  FailureMessageOnScreen found;
  // The box starts inside out, so the first light pixel sets all four edges.
  found.text = {img.Width(), img.Height(), -1, -1};
  bool inLine = false;
  for (int y = 0; y < img.Height(); ++y) {
    int inRow = 0;
    for (int x = 0; x < img.Width(); ++x) {
      if (!Light(img.At(x, y))) continue;
      ++inRow;
      found.text.x0 = std::min(found.text.x0, x);
      found.text.x1 = std::max(found.text.x1, x);
    }
    if (inRow > 0) {
      found.text.y0 = std::min(found.text.y0, y);
      found.text.y1 = y;
      // Adjacent lit rows count once: rows 10-20 and 25-35 make two lines.
      if (!inLine) ++found.lines;
    }
    found.light += inRow;
    inLine = inRow > 0;
  }
  if (found.light <= 2000 || found.lines < 3) return std::nullopt;
  return found;
}

std::string FailureLine(const std::string& stderrText) {
  std::istringstream lines(stderrText);
  std::string line;
  while (std::getline(lines, line)) {
    // Searching backwards from position 0 can match only at the start of the line.
    if (line.rfind("tessara: ", 0) == 0) return line;
  }
  return "";
}

void FailureMessageSession::MakeTheIconFileUnwritable() {
  std::filesystem::create_directory(program_.IconPath());
}

void FailureMessageSession::ExpectTheMessageSeenAndAnswered() {
  ExpectTheMessageSeenAndAnswered([&] {
    const Image img = Screen().Grab();
    return Screen().Click(img.Width() / 2, img.Height() / 2);
  });
}

void FailureMessageSession::ExpectTheMessageSeenAndAnswered(
    const std::function<std::string()>& answer) {
  std::optional<FailureMessageOnScreen> message;
  // The predicate also fills `message`, which is read only once the grab is known not to be empty.
  const Image shot = WaitFor(
      [&](const Image& img) {
        message = FindFailureMessage(img);
        return message.has_value();
      },
      "failure message");
  ASSERT_FALSE(shot.Empty());
  std::cout << "[ message ] " << message->lines << " lines in "
            << message->text.x1 + 1 - message->text.x0 << "x"
            << message->text.y1 + 1 - message->text.y0 << " at " << message->text.x0 << ","
            << message->text.y0 << ", " << message->light << " light pixels\n";
  // The window's margin is a 24th of the output's shorter side, at least 4
  // pixels; the text starts there and stays inside the other margins.
  const int margin = std::max(4, std::min(shot.Width(), shot.Height()) / 24);
  // On 1024x768 the margin is 32: x0 must be 32 to 36, x1 at most 991 and y1 at most 735.
  if (message->text.x0 < margin || message->text.x0 > margin + 4 || message->text.y0 < margin ||
      message->text.x1 >= shot.Width() - margin || message->text.y1 >= shot.Height() - margin) {
    FailWithGrab("the message is not inside the output's margins at physical pixels", shot,
                 "message");
  }
  ASSERT_TRUE(program_.Running()) << "did not wait: " << program_.Outcome()->Describe();

  // Without such a line `said` is empty and both expectations fail.
  const std::string said = FailureLine(program_.StderrText());
  EXPECT_NE(said.find(program_.IconPath().string()), std::string::npos) << said;
  EXPECT_NE(said.find("Is a directory"), std::string::npos) << said;

  ASSERT_EQ(answer(), "");
  const auto status = program_.WaitForExit();
  if (!status) {
    FailWithGrab("the answer did not end the program", shot, "message-answered");
    return;
  }
  EXPECT_TRUE(status->exited && status->code == 1) << status->Describe();
  ExpectNothingLeft();
}

}  // namespace tessara::e2e
