// Finds the program's own failure message on a screenshot of its window:
// light text on black in lines of its own, the message wrapped to the
// output and the line about the click, so that a test can see it is there
// for the user, whole and unscaled, and answer it.
#pragma once

#include <optional>
#include <string>

#include "picture.h"
#include "screen_checks.h"
#include "session.h"

namespace tessara::e2e {

struct FailureMessageOnScreen {
  Rect text;      // the box around all of its light pixels
  int lines = 0;  // runs of rows with light pixels
  long light = 0;
};

// The message's text where it shows: some thousands of light pixels in
// three lines or more; nullopt where it does not (the animation, black).
std::optional<FailureMessageOnScreen> FindFailureMessage(const Image& img);

// The program's standard-error line of its failure: the line that begins
// with "tessara: ", else "".
std::string FailureLine(const std::string& stderrText);

// A run whose icon file cannot be written, on a desktop where the program
// tells of its failure on its own window.
class FailureMessageSession : public ProgramSession {
 protected:
  // A directory where the icon file goes: the write fails at once, with
  // "Is a directory", whoever runs the program.
  void MakeTheIconFileUnwritable();

  // The message shows on the output, inside its margins at physical pixels
  // (a window the compositor scaled would start farther in, or run off),
  // while the program waits; the standard-error line names the file and
  // the reason. Then `answer` (a click, say) ends the program with a
  // failure, and nothing is left. The grab is saved where it falls short.
  void ExpectTheMessageSeenAndAnswered(const std::function<std::string()>& answer);
  // Answered with a click in the middle of the output.
  void ExpectTheMessageSeenAndAnswered();
};

}  // namespace tessara::e2e
