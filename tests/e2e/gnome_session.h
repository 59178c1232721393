// Drives the real tessara executable on a private headless GNOME Shell (a
// Wayland session with Xwayland): starts the shell on one virtual monitor at
// a given size and scale, with a session bus and a system bus of its own,
// takes screenshots through the shell's Screenshot interface and clicks
// through mutter's remote desktop interface.
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "wayland_harness.h"
#include "x_harness.h"

// GDBus's connection and values, without gio.h in every test file.
using GDBusConnection = struct _GDBusConnection;
using GVariant = struct _GVariant;

namespace tessara::e2e {

// A window as the shell lists it.
struct ShellWindow {
  std::string wm_class;
  bool x11 = false;  // an X client through Xwayland, else a Wayland one
  bool focused = false;
  int width = 0;  // the frame, in the shell's own units
  int height = 0;
};

// One gnome-shell per test. The shell refuses nothing as root, but the tests
// run it, the buses and the program as the unprivileged account all the
// same, as a desktop session is a user's.
class HeadlessGnomeShell {
 public:
  HeadlessGnomeShell() = default;
  HeadlessGnomeShell(const HeadlessGnomeShell&) = delete;
  HeadlessGnomeShell& operator=(const HeadlessGnomeShell&) = delete;
  ~HeadlessGnomeShell();

  // Empty on success, else what went wrong, naming the piece. `width` ×
  // `height` is the monitor's mode in physical pixels; `scale` the monitor's
  // scale (mutter offers 2 only from 1600×960 on).
  std::string start(int width, int height, int scale);
  void stop();

  int width() const { return width_; }
  int height() const { return height_; }
  int scale() const { return scale_; }
  const Account& account() const { return account_; }
  std::filesystem::path runtime_dir() const { return dir_ / "runtime"; }
  std::filesystem::path home() const { return dir_ / "home"; }
  std::string log_text() const;

  // What a program started in this session finds in its environment, the X
  // display of the shell's Xwayland and its authority included.
  std::map<std::string, std::string> client_env() const;
  const std::string& x_display() const { return x_display_; }

  // The whole monitor in physical pixels; empty if the grab failed.
  Image grab();
  // Only the monitor's part from its top-left of `width` × `height`
  // physical pixels, which the shell takes faster than the whole.
  Image grab_top_left(int width, int height);

  // Closes the overview, which the shell shows at its start and whenever
  // the last window closes. Empty on success.
  std::string leave_overview();

  // The windows of applications, as the shell's Introspect interface lists
  // them; empty where it cannot be asked.
  std::vector<ShellWindow> windows();

  // A left click at (x, y) in the monitor's physical pixels.
  std::string click(int x, int y);

 private:
  std::string start_bus(const std::string& name, const std::string& type);
  std::string wait_for_shell();
  // Calls `method` of the remote desktop session; empty on success.
  std::string remote_desktop(const char* method, GVariant* args);
  Image screenshot(const char* method, GVariant* args);

  Account account_;
  std::filesystem::path dir_;
  pid_t session_bus_ = -1;
  pid_t system_bus_ = -1;
  pid_t shell_ = -1;
  GDBusConnection* bus_ = nullptr;
  std::string remote_session_;
  std::string x_display_;
  std::string x_authority_;
  int width_ = 0;
  int height_ = 0;
  int scale_ = 1;
};

}  // namespace tessara::e2e
