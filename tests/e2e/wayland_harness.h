// Drives the real tessara executable on a private headless sway: starts the
// compositor as an unprivileged user, takes screenshots with grim, clicks
// through a virtual pointer of the tests' own and reads sway's window tree.
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "x_harness.h"

namespace tessara::e2e {

// The account the compositor and the program run as: sway refuses root.
struct Account {
  uid_t uid = 0;
  gid_t gid = 0;
};
std::optional<Account> unprivileged_account();

// Hands a file or directory to the account, so the program run as that
// user can write its icon beside its executable.
bool hand_to(const std::filesystem::path& p, const Account& who);
// Lets `who` reach the program's copy and own its directory, where it writes
// its icon when it runs as `who`.
bool hand_program_to(const Program& program, const Account& who);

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
  std::string connect(const std::filesystem::path& socket, int width, int height);
  void disconnect();

  void move_to(int x, int y);
  void click(int x, int y);  // left button, pressed and released at (x, y)

  struct State;  // the connection and its protocol objects

 private:
  std::unique_ptr<State> s_;
};

// A window of sway's tree, read from its IPC.
struct View {
  std::string app_id;
  pid_t pid = 0;
  Geometry rect;
  bool fullscreen = false;
  std::string shell;     // "xdg_shell" for a Wayland client, "xwayland" for an X one
  bool visible = false;  // sway shows it on the output, not hidden behind another
  // Sway keeps the outputs from going idle for it.
  bool inhibit_idle = false;
};

// One headless sway per test, with a top bar and no Xwayland, on one output
// of the given size, rendered by pixman so no GPU is needed.
class HeadlessSway {
 public:
  HeadlessSway() = default;
  HeadlessSway(const HeadlessSway&) = delete;
  HeadlessSway& operator=(const HeadlessSway&) = delete;
  ~HeadlessSway();

  // Empty on success, else what went wrong, naming sway.
  // With `xwayland`, X clients run there too, through Xwayland.
  std::string start(int width = 1024, int height = 768, bool xwayland = false);
  // The X display sway's Xwayland serves; empty where there is none.
  std::string x_display();
  void stop();

  int width() const { return width_; }
  int height() const { return height_; }
  const Account& account() const { return account_; }
  const std::filesystem::path& dir() const { return dir_; }
  std::filesystem::path runtime_dir() const { return dir_ / "runtime"; }
  std::filesystem::path home() const { return dir_ / "home"; }
  std::string log_text() const;

  // What a client of this compositor needs in its environment.
  std::map<std::string, std::string> client_env() const;

  // The output as grim reads it; empty if the grab failed.
  Image grab();

  // Runs swaymsg with these arguments; its standard output.
  std::string swaymsg(const std::vector<std::string>& args);
  // The windows (views) on the output, from sway's tree.
  std::vector<View> views();

  VirtualPointer& pointer() { return pointer_; }

  // Starts a client as the account with this compositor's environment plus
  // extra; the process is in a group of its own. -1 on failure.
  pid_t spawn_client(const std::string& exe, const std::vector<std::string>& args,
                     const std::map<std::string, std::string>& extra = {});

 private:
  std::filesystem::path ipc_socket() const;

  Account account_;
  std::filesystem::path dir_;
  pid_t pid_ = -1;
  int width_ = 0;
  int height_ = 0;
  VirtualPointer pointer_;
};

// Waits for a child the tests started: its exit status (128 + the signal
// if killed), or nullopt if it ran past the timeout, when it is ended.
std::optional<int> wait_for_exit(pid_t pid, milliseconds timeout);

// Ends a process group started by the tests and reaps its leader.
void end_group(pid_t leader);

}  // namespace tessara::e2e
