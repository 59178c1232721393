// The session's org.freedesktop.ScreenSaver on the session bus, asked to
// stay off while the program runs: for a window system that keeps no
// screen awake of its own accord. libdbus is loaded only when asked, so
// the program does not carry it, and the libraries it brings, everywhere.
#pragma once

namespace tessara {

class SessionScreenSaver {
 public:
  SessionScreenSaver() = default;
  SessionScreenSaver(const SessionScreenSaver&) = delete;
  SessionScreenSaver& operator=(const SessionScreenSaver&) = delete;
  ~SessionScreenSaver();

  // Asks the session's screen saver to stay off. Connects only to a bus
  // the session names or that sits at the usual place; starts none. Waits
  // at most a short while for the bus. The bus drops the inhibition when
  // the program's connection to it goes, at the end.
  void Ask();
  // Whether the session's screen saver took the request.
  bool Inhibited() const { return cookie_ != 0; }

 private:
  void* library_ = nullptr;
  void* bus_ = nullptr;
  unsigned cookie_ = 0;
};

}  // namespace tessara
