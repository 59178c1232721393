// The fixture of the tests on the X server: one private Xvfb, the program's
// session on it, and what only an X server can say about the program's
// windows.
#pragma once

#include <map>
#include <optional>
#include <string>

#include "session.h"
#include "x_display.h"

namespace tessara::e2e {

class XSession : public ProgramSession {
 protected:
  void SetUp() override;
  void TearDown() override;
  GrabAndClick& Screen() override { return xvfb_; }

  Display* Connection() const { return xvfb_.Connection(); }

  // Starts the program on this server, unpaced.
  void Launch();
  // Starts it with exactly these settings besides DISPLAY.
  void LaunchWithEnv(const std::map<std::string, std::string>& env);

  // Exactly one viewable window of the program, covering the whole screen;
  // returns it.
  std::optional<Window> ExpectOneWindowOverTheScreen();

  // The failure message on the program's one window, light text on black
  // over the whole screen; the window, or nullopt (with a failure) where
  // the program ended or the message never showed.
  std::optional<Window> WaitForMessageOnTheWindow();
  // Return, sent to the window until the program ends; its exit status.
  std::optional<ExitStatus> AnswerWithReturn(Window window);

  XvfbServer xvfb_;
};

}  // namespace tessara::e2e
