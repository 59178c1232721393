// Finds a desktop's message box on a screenshot: a light face with dark
// text, and its button, so that a test can see the box is there for the user
// and answer it with a click where a user would.
#pragma once

#include <optional>
#include <string>

#include "picture.h"
#include "screen_checks.h"
#include "session.h"

namespace tessara::e2e {

struct MessageBoxOnScreen {
  Rect face;       // the box's light face, title bar included
  long light = 0;  // its light pixels
  long dark = 0;   // its dark ones: the text
  // Where its button's label is, the middle of the lowest band of dark
  // rows, reaching into the lowest third of the face; nullopt where none is there (the
  // button off the screen, say).
  std::optional<int> buttonX;
  std::optional<int> buttonY;
};

// The tallest band of rows with a long run of light pixels, and in it the
// widest run of mostly light columns; nullopt where there is no band of a
// box's size. A black screen, a desktop's top bar or its wallpaper have none.
std::optional<MessageBoxOnScreen> FindMessageBox(const Image& img);

// The program's standard-error line of its failure: the line that begins
// with "tessara: ", else "" (what else is said there, zenity's warnings, say,
// is not the program's).
std::string FailureLine(const std::string& stderrText);

// A run whose icon file cannot be written, on a desktop where the program's
// failure shows in SDL's message box (zenity's on Wayland).
class FailureBoxSession : public ProgramSession {
 protected:
  // A directory where the icon file goes: the write fails at once, with
  // "Is a directory", whoever runs the program.
  void MakeTheIconFileUnwritable();

  // The box shows on the screen, on top and whole with its button, while
  // the program waits; the standard-error line names the file and the
  // reason; a click on the button ends the program with a failure, and
  // nothing it started (zenity) runs on. The box's grab is saved where it
  // falls short.
  void ExpectTheBoxSeenAndAnswered();
};

}  // namespace tessara::e2e
