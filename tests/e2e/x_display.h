// The X display of the tests: a private Xvfb server, grabs of its screen,
// the program's windows and their properties, and the user's clicks and key
// presses through XTest or sent events.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "grab_and_click.h"
#include "picture.h"
#include "process.h"

// Xlib's own names, without Xlib.h: its None and Bool macros break
// GoogleTest, so only x_display.cpp and the X parts of the harness include it.
using Display = struct _XDisplay;
using Window = unsigned long;

namespace tessara::e2e {

// --------------------------------------------------------------- X server

// One Xvfb per test so a stray window or a crashed run cannot leak into the
// next one. "-retro" paints the root with a weave, so any screen part the
// program fails to cover stands out from its black.
class XvfbServer : public GrabAndClick {
 public:
  XvfbServer() = default;
  XvfbServer(const XvfbServer&) = delete;
  XvfbServer& operator=(const XvfbServer&) = delete;
  ~XvfbServer();

  // Empty on success, else what went wrong. `extraArgs` go to Xvfb after
  // the usual ones (e.g. "-fp", "built-ins").
  std::string Start(int width = 1024, int height = 768,
                    const std::vector<std::string>& extraArgs = {});
  // The next start runs the server in an IPC namespace of its own that
  // already holds `count` screen-sized segments of `fill`: a client's id
  // can then name one of them there. Needs root.
  void HoldDecoySegments(int count, std::uint32_t fill) {
    decoySegments_ = count;
    decoyFill_ = fill;
  }
  void Stop();

  Display* Connection() const { return display_; }
  const std::string& Name() const { return name_; }  // e.g. ":90"
  int Width() const { return width_; }
  int Height() const { return height_; }

  // The root window's pixels; a click through XTest.
  Image Grab() override;
  std::string Click(int x, int y) override;

 private:
  ChildProcess server_;
  Display* display_ = nullptr;
  int decoySegments_ = 0;
  std::uint32_t decoyFill_ = 0;
  std::string name_;
  int width_ = 0;
  int height_ = 0;
};

// "" when a client can find `host` the way Xlib looks up a display's host,
// else why not.
std::string WhyHostDoesNotResolve(const std::string& host);

// ---------------------------------------------------------- the screen

Image GrabScreen(Display* dpy);
// The root window's size as the server has it now, at (0,0).
Geometry RootGeometry(Display* dpy);

// Sets the screen's size through RandR on the test's own connection, which
// keeps the modes it adds alive for as long as it is open. Xvfb never grows
// past the size it started with: start it at the largest size needed.
// Empty on success, else why not.
std::string SetScreenSize(Display* dpy, int width, int height);

// Makes sure the atom exists on the server, as a desktop's would.
void InternAtom(Display* dpy, const char* name);

// ------------------------------------------------------------- windows

// Top-level windows: without a window manager these are the root's children.
std::vector<Window> TopLevelWindows(Display* dpy);
bool Viewable(Display* dpy, Window w);

std::optional<Geometry> WindowGeometry(Display* dpy, Window w);
// 32-bit property items as Xlib hands them out (one long per item).
std::optional<std::vector<unsigned long>> CardinalProperty(Display* dpy, Window w,
                                                           const char* name);
std::optional<pid_t> WindowPid(Display* dpy, Window w);
std::string WindowName(Display* dpy, Window w);  // WM_NAME, may be empty

// Viewable top-level windows of the program: those whose _NET_WM_PID is pid,
// or, if none carries a pid, those whose WM_CLASS names tessara.
std::vector<Window> ProgramWindows(Display* dpy, pid_t pid);
std::optional<Window> FindProgramWindow(Display* dpy, pid_t pid);

// A dialog that showed up after `before` was taken: a new viewable top-level
// window other than `main`, typed as a dialog or else smaller than the
// screen (a full-screen one is the program's main window).
std::optional<Window> FindMessageBox(Display* dpy, const std::set<Window>& before,
                                     std::optional<Window> main);

// Viewable windows anywhere in the tree whose _NET_WM_PID is pid: window
// managers put a client inside a frame of their own.
std::vector<Window> ClientWindows(Display* dpy, pid_t pid);
// A viewable window anywhere in the tree typed as a dialog, not in `before`.
std::optional<Window> FindDialog(Display* dpy, const std::set<Window>& before);
std::set<Window> AllWindows(Display* dpy);
bool HasWmState(Display* dpy, Window w, const char* state);

// --------------------------------------------------------------- input

// A real pointer click through XTest, so it reaches whatever window is under
// the point exactly as a user's would.
void Click(Display* dpy, int x, int y, unsigned button = 1);

// A close request as a window manager sends it when the user closes w.
void SendCloseRequest(Display* dpy, Window w);

// Destroys w from this connection, as a tool that kills windows does.
void DestroyWindow(Display* dpy, Window w);
// KeyPress + KeyRelease of Return sent straight to w. Needed because without
// a window manager a dialog never gets the keyboard focus.
void SendReturn(Display* dpy, Window w);
// The same for the key of `keysym` (an X keysym, such as XK_Escape).
void SendKey(Display* dpy, Window w, unsigned long keysym);

}  // namespace tessara::e2e
