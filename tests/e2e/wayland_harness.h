// A private headless sway for the tests: starts the compositor as an
// unprivileged user, takes screenshots with grim, clicks through a virtual
// pointer of the tests' own and reads sway's window tree. No X here: the
// Wayland tests link neither Xlib nor XTest.
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "grab_and_click.h"
#include "picture.h"
#include "process.h"

namespace tessara::e2e {

// A pointer device of the tests' own on the compositor's seat, made through
// the zwlr_virtual_pointer_v1 protocol. It exists from the compositor's start
// on, so every client sees a seat with a pointer.
class VirtualPointer {
 public:
  VirtualPointer();
  ~VirtualPointer();
  VirtualPointer(const VirtualPointer&) = delete;
  VirtualPointer& operator=(const VirtualPointer&) = delete;

  // Empty on success, else what went wrong.
  std::string Connect(const std::filesystem::path& socket, int width, int height);
  void Disconnect();

  void MoveTo(int x, int y);
  // The left button, pressed and released at (x, y); "" or why not.
  std::string Click(int x, int y);

  struct State;  // the connection and its protocol objects

 private:
  std::unique_ptr<State> s_;
};

// A window of sway's tree, read from its IPC.
struct View {
  std::string appId;
  pid_t pid = 0;
  Geometry rect;
  bool fullscreen = false;
  std::string shell;     // "xdg_shell" for a Wayland client, "xwayland" for an X one
  bool visible = false;  // sway shows it on the output, not hidden behind another
  // Sway keeps the outputs from going idle for it.
  bool inhibitIdle = false;
};

// One headless sway per test, with a top bar and no Xwayland, on one output
// of the given size, rendered by pixman so no GPU is needed.
class HeadlessSway : public GrabAndClick {
 public:
  HeadlessSway() = default;
  HeadlessSway(const HeadlessSway&) = delete;
  HeadlessSway& operator=(const HeadlessSway&) = delete;
  ~HeadlessSway();

  // Empty on success, else what went wrong, naming sway.
  // With `xwayland`, X clients run there too, through Xwayland.
  std::string Start(int width = 1024, int height = 768, bool xwayland = false);
  // The X display sway's Xwayland serves; empty where there is none.
  std::string XDisplay();
  void Stop();

  int Width() const { return width_; }
  int Height() const { return height_; }
  const Account& User() const { return account_; }
  const std::filesystem::path& Dir() const { return dir_; }
  std::filesystem::path RuntimeDir() const { return dir_ / "runtime"; }
  std::filesystem::path Home() const { return dir_ / "home"; }
  std::string LogText() const;

  // What a client of this compositor needs in its environment.
  std::map<std::string, std::string> ClientEnv() const;

  // The output as grim reads it; empty if the grab failed.
  Image Grab() override;
  // One output of several, in its own physical pixels.
  Image GrabOutput(const std::string& output);
  // Through the virtual pointer.
  std::string Click(int x, int y) override { return pointer_.Click(x, y); }

  // Runs swaymsg with these arguments; its standard output.
  std::string Swaymsg(const std::vector<std::string>& args);
  // The windows (views) on the output, from sway's tree.
  std::vector<View> Views();

  VirtualPointer& Pointer() { return pointer_; }

  // Starts a client as the account with this compositor's environment plus
  // extra; the process is in a group of its own. Not Started() on failure.
  ChildProcess SpawnClient(const std::string& exe, const std::vector<std::string>& args,
                           const std::map<std::string, std::string>& extra = {});

 private:
  std::filesystem::path IpcSocket() const;

  Account account_;
  std::filesystem::path dir_;
  ChildProcess sway_;
  int width_ = 0;
  int height_ = 0;
  VirtualPointer pointer_;
};

}  // namespace tessara::e2e
