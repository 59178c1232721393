// Keeps the screen awake through org.freedesktop.ScreenSaver on the session
// bus, for a compositor that offers no idle inhibitor. libdbus is loaded
// only then, so the program does not carry it (and the libraries it
// brings) on every desktop.
#pragma once

namespace tessara {

class ScreenSaverInhibit {
 public:
  ScreenSaverInhibit() = default;
  ScreenSaverInhibit(const ScreenSaverInhibit&) = delete;
  ScreenSaverInhibit& operator=(const ScreenSaverInhibit&) = delete;

  // Asks the session's screen saver to hold off for as long as the program
  // runs; the bus drops the inhibition when the program's connection goes.
  // Does nothing where there is no session bus or no libdbus; starts no
  // bus of its own.
  void Start();

 private:
  // Both stay to the end of the process: the inhibition lasts as long as
  // the connection.
  void* library_ = nullptr;
  void* connection_ = nullptr;
};

}  // namespace tessara
