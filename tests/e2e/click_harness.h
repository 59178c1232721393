// What the click tests need beyond the other harnesses: the moment the
// program's window maps, a click that is sure to land before the first
// white frame, one X screen shown as two monitors, and a window of the
// test's own that holds the focus.
#pragma once

#include <sys/types.h>

#include <atomic>
#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "open_hold.h"
#include "x_display.h"

namespace tessara::e2e {

// Watches, on a connection of its own, for top-level windows being mapped.
// Made before the program starts, it sees the map however early it comes.
class MapWatch {
 public:
  MapWatch() = default;
  MapWatch(const MapWatch&) = delete;
  MapWatch& operator=(const MapWatch&) = delete;
  ~MapWatch();

  // Empty on success, else why not.
  std::string Start(const std::string& display);
  // When a window whose _NET_WM_PID is pid was mapped as a child of the
  // root (no window manager reparents it); nullopt if none was in time.
  std::optional<Clock::time_point> WaitForMap(pid_t pid, milliseconds timeout = kPatience);

 private:
  Display* display_ = nullptr;
};

// With the server held for this connection alone, so that nothing the
// program sends can come in between: looks at the 641x481 area at the
// top-left and, if no pixel of it is white yet, presses and releases the
// button at (x, y). Returns whether it clicked.
bool ClickBeforeTheAreaTurnsWhite(Display* dpy, int x, int y, unsigned button = 1);

// Replaces the X screen's monitors with two of equal width side by side,
// as RandR 1.5 lets a client do: window managers and Xinerama then see two
// heads on the one output. Empty on success, else why not.
std::string SplitIntoTwoMonitors(Display* dpy);

// Names a window on the root as a window manager's own, as one does that
// has hung or answers slowly: the program then asks for the full-screen
// state and waits for an answer that does not come.
void ClaimAWindowManagerThatNeverAnswers(Display* dpy);
std::vector<Geometry> Monitors(Display* dpy);
// The window's place on the screen, wherever a window manager's frame put
// it; nullopt once it is gone.
std::optional<Geometry> GeometryOnScreen(Display* dpy, Window w);
// The window's own pixels as the program drew them, whatever a compositing
// window manager has put on the screen of them so far.
Image GrabWindow(Display* dpy, Window w);

// The window that has the keyboard focus; 0 for none.
Window FocusedWindow(Display* dpy);

// A small top-level window of the test's own, with a name and the focus
// a click gives it; it goes with the connection that made it.
class OtherWindow {
 public:
  // Maps it at (x, y) and clicks into it until it has the input focus.
  // Empty on success, else why not.
  std::string Open(Display* dpy, int x, int y, int width, int height);
  bool HasFocus() const;
  Window Id() const { return window_; }

 private:
  Display* dpy_ = nullptr;
  Window window_ = 0;
};

}  // namespace tessara::e2e
