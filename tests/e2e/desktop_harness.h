// Desktops for the end-to-end tests: a window manager (and its panel) on the
// test's own Xvfb with a private home and session bus, all of it stopped
// with what it started when the desktop goes.
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <map>
#include <optional>
#include <ostream>
#include <set>
#include <string>
#include <vector>

#include "x_display.h"

namespace tessara::e2e {

// What a helper program of the test (window manager, panel, session bus)
// starts with: the test's environment with `env` over it, its output
// appended to `log`. It runs in a process group of its own.
ChildOptions HelperOptions(const std::vector<std::string>& argv,
                           const std::map<std::string, std::string>& env,
                           const std::filesystem::path& log);
// How long a helper has to end on SIGTERM before its group is killed.
inline constexpr milliseconds kHelperGrace{3000};

// ---------------------------------------------------------- desktops

struct WindowManager {
  const char* name;
  // Started in this order, each once the one before is up.
  std::vector<std::vector<std::string>> commands;
  // Settings files written into the private home before the start, as
  // path (relative to the home) and contents.
  std::vector<std::pair<std::string, std::string>> homeFiles;
};

// Printed by name in test listings.
void PrintTo(const WindowManager& wm, std::ostream* os);

// The table the window manager tests run over.
const std::vector<WindowManager>& WindowManagers();
// Desktops whose compositing manager paints the screen from the windows'
// pictures: mutter as the X window manager, xfwm4 with its compositor, and
// picom over openbox.
const std::vector<WindowManager>& CompositingDesktops();

// One desktop session on one X server: a private home, its own session
// bus, and a window manager with its panel or toolbar, all of them stopped
// (along with anything they started) when it goes.
class Desktop {
 public:
  Desktop(const std::string& display, const std::string& marker);
  Desktop(const Desktop&) = delete;
  Desktop& operator=(const Desktop&) = delete;
  ~Desktop();

  // Empty once the window manager answers and its panel has claimed its
  // strip of the screen; else what failed, naming the window manager.
  std::string Start(Display* dpy, const WindowManager& wm);
  // Settings for a program run on this desktop: the home, the bus, the
  // marker.
  const std::map<std::string, std::string>& Env() const { return env_; }
  // The part of the screen the panel leaves to windows.
  std::optional<Geometry> WorkArea(Display* dpy) const;
  void Stop();

 private:
  std::string StartBus();

  std::string display_;
  std::string marker_;
  std::filesystem::path home_;
  std::map<std::string, std::string> env_;
  ChildProcess bus_;
  std::vector<ChildProcess> programs_;
};

}  // namespace tessara::e2e
