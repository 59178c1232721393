// A private headless GNOME Shell for the tests (a Wayland session with
// Xwayland): starts the shell on one virtual monitor at
// a given size and scale, with a session bus and a system bus of its own,
// takes screenshots through the shell's Screenshot interface and clicks
// through mutter's remote desktop interface.
#pragma once

#include <gtest/gtest.h>
#include <sys/types.h>
#include <unistd.h>

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "grab_and_click.h"
#include "picture.h"
#include "process.h"
#include "session.h"

// GDBus's connection and values, without gio.h in every test file.
using GDBusConnection = struct _GDBusConnection;
using GVariant = struct _GVariant;

namespace tessara::e2e {

// A window as the shell lists it.
struct ShellWindow {
  std::string wmClass;
  bool x11 = false;  // an X client through Xwayland, else a Wayland one
  bool focused = false;
  int width = 0;  // the frame, in the shell's own units
  int height = 0;
};

// One gnome-shell per test. The shell refuses nothing as root, but the tests
// run it, the buses and the program as the unprivileged account all the
// same, as a desktop session is a user's.
class HeadlessGnomeShell : public GrabAndClick {
 public:
  HeadlessGnomeShell() = default;
  HeadlessGnomeShell(const HeadlessGnomeShell&) = delete;
  HeadlessGnomeShell& operator=(const HeadlessGnomeShell&) = delete;
  ~HeadlessGnomeShell();

  // Empty on success, else what went wrong, naming the piece. `width` ×
  // `height` is the monitor's mode in physical pixels; `scale` the monitor's
  // scale (mutter offers 2 only from 1600×960 on; a fractional one such as
  // 1.5 only where the logical size is whole, and with its frame buffers
  // scaled, which the session switches on for it).
  std::string Start(int width, int height, double scale);
  void Stop();

  int Width() const { return width_; }
  int Height() const { return height_; }
  double Scale() const { return scale_; }
  // The monitor's size in the shell's own coordinates, as it tells a
  // window's: physical pixels at a whole scale, logical ones where the frame
  // buffers are scaled.
  int LayoutWidth() const;
  int LayoutHeight() const;
  const Account& User() const { return account_; }
  std::filesystem::path RuntimeDir() const { return dir_ / "runtime"; }
  std::filesystem::path Home() const { return dir_ / "home"; }
  std::string LogText() const;

  // What a program started in this session finds in its environment, the X
  // display of the shell's Xwayland and its authority included.
  std::map<std::string, std::string> ClientEnv() const;
  const std::string& XDisplay() const { return xDisplay_; }

  // The whole monitor in physical pixels; empty if the grab failed.
  Image Grab() override;
  // Only the monitor's part from its top-left of `width` × `height`
  // physical pixels, which the shell takes faster than the whole.
  Image GrabTopLeft(int width, int height);

  // Closes the overview, which the shell shows at its start and whenever
  // the last window closes. Empty on success.
  std::string LeaveOverview();

  // The windows of applications, as the shell's Introspect interface lists
  // them; empty where it cannot be asked.
  std::vector<ShellWindow> Windows();

  // A left click at (x, y) in the monitor's physical pixels.
  std::string Click(int x, int y) override;

 private:
  // Where mutter lays its monitors out in logical pixels: a fractional scale.
  bool FramebuffersScaled() const;
  std::string StartBus(const std::string& name, const std::string& type);
  std::string WaitForShell();
  // Calls `method` of the remote desktop session; empty on success.
  std::string RemoteDesktop(const char* method, GVariant* args);
  Image Screenshot(const char* method, GVariant* args);

  Account account_;
  std::filesystem::path dir_;
  ChildProcess sessionBus_;
  ChildProcess systemBus_;
  ChildProcess shell_;
  GDBusConnection* bus_ = nullptr;
  std::string remoteSession_;
  std::string xDisplay_;
  std::string xAuthority_;
  int width_ = 0;
  int height_ = 0;
  double scale_ = 1;
};

// A test of the program in a headless GNOME Shell of its own, over a
// session fixture (the plain one, or the failure box's): the screen is the
// shell's, the program runs as the session's user and in its environment,
// and the shell ends with the test.
template <typename Session>
class InGnomeShell : public Session {
 protected:
  GrabAndClick& Screen() override { return shell_; }
  std::string ScreenLog() const override { return shell_.LogText(); }

  // Skips the test where it cannot run: the shell, its buses and the
  // program run as nobody, as a session is a user's, and only root can
  // hand a process to another user. Callers check IsSkipped().
  void StartShell(int width, int height, double scale) {
    if (geteuid() != 0)
      GTEST_SKIP() << "not root: the GNOME session runs as nobody, which needs root";
    ASSERT_EQ(shell_.Start(width, height, scale), "") << "headless GNOME Shell could not start";
    ASSERT_TRUE(this->program_.HandTo(shell_.User()));
  }

  void TearDown() override {
    Session::TearDown();
    shell_.Stop();
  }

  // As the session's user, in the session's environment with `env` added:
  // X and Wayland both there, no driver named.
  void Launch(std::map<std::string, std::string> env) {
    env.emplace(kRunMarker, this->runMarker_);
    env.merge(shell_.ClientEnv());
    LaunchOptions options;
    options.uid = shell_.User().uid;
    options.gid = shell_.User().gid;
    ASSERT_EQ(this->program_.StartWith(shell_.XDisplay(), env, options), "")
        << "could not launch " << TESSARA_EXE;
  }

  HeadlessGnomeShell shell_;
};

}  // namespace tessara::e2e
