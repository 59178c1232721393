// Drives the real tessara executable on a private Xvfb server: starts the
// server, launches a fresh copy of the program, reads the screen and the
// program's windows, and plays the user's clicks and key presses.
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

#include "process.h"

// Xlib's own names, without Xlib.h: its None and Bool macros break
// GoogleTest, so only x_harness.cpp includes it.
using Display = struct _XDisplay;
using Window = unsigned long;

namespace tessara::e2e {

// ---------------------------------------------------------------- pictures

// 0xRRGGBB; the top byte is always zero.
using Rgb = std::uint32_t;

inline constexpr int Red(Rgb p) { return static_cast<int>((p >> 16) & 0xFF); }
inline constexpr int Green(Rgb p) { return static_cast<int>((p >> 8) & 0xFF); }
inline constexpr int Blue(Rgb p) { return static_cast<int>(p & 0xFF); }

std::string Hex(Rgb p);

class Image {
 public:
  Image() = default;
  Image(int width, int height, Rgb fill = 0);

  int Width() const { return width_; }
  int Height() const { return height_; }
  bool Empty() const { return pixels_.empty(); }

  Rgb At(int x, int y) const { return pixels_[Index(x, y)]; }
  void Set(int x, int y, Rgb p) { pixels_[Index(x, y)] = p; }

  bool operator==(const Image&) const = default;

  // Binary PPM; easy to open and needs no library.
  bool WritePpm(const std::filesystem::path& path) const;

 private:
  std::size_t Index(int x, int y) const {
    return static_cast<std::size_t>(y) * static_cast<std::size_t>(width_) +
           static_cast<std::size_t>(x);
  }

  int width_ = 0;
  int height_ = 0;
  std::vector<Rgb> pixels_;
};

// --------------------------------------------------------------- X server

// One Xvfb per test so a stray window or a crashed run cannot leak into the
// next one. "-retro" paints the root with a weave, so any screen part the
// program fails to cover stands out from its black.
class XvfbServer {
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

Image GrabScreen(Display* dpy);

// Makes sure the atom exists on the server, as a desktop's would.
void InternAtom(Display* dpy, const char* name);

// Top-level windows: without a window manager these are the root's children.
std::vector<Window> TopLevelWindows(Display* dpy);
bool Viewable(Display* dpy, Window w);

struct Geometry {
  int x = 0;
  int y = 0;
  int width = 0;
  int height = 0;
};
std::optional<Geometry> WindowGeometry(Display* dpy, Window w);
// What a grab shows inside g, its top-left at (0,0); black off the grab.
Image Crop(const Image& img, const Geometry& g);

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

// --------------------------------------------------------------- program

// Ways to run the program beyond the usual; a field left empty changes nothing.
struct LaunchOptions {
  bool viaLink = false;
  // Runs this file instead of the copy in bin/, e.g. one made by AddCopy.
  std::optional<std::filesystem::path> executable;
  // Runs as this user and group with no supplementary groups; needs root.
  std::optional<uid_t> uid;
  std::optional<gid_t> gid;
  // RLIMIT_FSIZE in bytes: a write past it is cut short, the next fails.
  std::optional<std::uint64_t> fileSizeLimit;
  // RLIMIT_NOFILE: how many files the program may have open at once.
  std::optional<int> openFilesLimit;
  // Variables of the test's own environment the program does not get.
  std::set<std::string> unsetEnv;
  // Runs the program in this mount namespace (an open /proc/PID/ns/mnt, as
  // PrivateTmpfs holds one); the executable is looked for there. Needs root.
  std::optional<int> mountNamespaceFd;
  // Runs the program in a new IPC namespace of its own. Needs root.
  bool ownIpcNamespace = false;
};

// One run of a private copy of the executable. The copy lives in its own
// directory among the test's output (see test_output.h), so each run writes
// "tessara.ico" to a place of its own.
//
// Layout:  <root>/bin/tessara    the copy; the icon belongs beside it
//          <root>/link/tessara   symlink to the copy (for launchViaLink)
//          <root>/stderr.txt     the program's stderr (stdout beside it)
// The working directory is <root>, so an icon written to the working
// directory instead of beside the executable lands in the wrong place.
class Program {
 public:
  Program();
  Program(const Program&) = delete;
  Program& operator=(const Program&) = delete;
  ~Program();  // kills the program if still running; removes root unless kept

  const std::filesystem::path& Root() const { return root_; }
  std::filesystem::path BinDir() const { return root_ / "bin"; }
  std::filesystem::path LinkDir() const { return root_ / "link"; }
  std::filesystem::path IconPath() const { return BinDir() / "tessara.ico"; }

  // display: nullopt runs with DISPLAY unset. The program runs unpaced
  // (SDL_RENDER_VSYNC=0) unless extraEnv sets SDL_RENDER_VSYNC. Empty on
  // success, else why not.
  std::string Start(std::optional<std::string> display,
                    const std::map<std::string, std::string>& extraEnv = {},
                    bool launchViaLink = false);

  std::string StartWith(std::optional<std::string> display,
                        const std::map<std::string, std::string>& extraEnv,
                        const LaunchOptions& options);

  // A further copy of the executable at <root>/<dir>/tessara (dir relative,
  // created as needed), for runs from a directory of a given name or file
  // system. Empty on failure.
  std::filesystem::path AddCopy(const std::filesystem::path& dir);

  pid_t Pid() const { return process_.Pid(); }
  bool Running() { return process_.Running(); }
  std::optional<ExitStatus> WaitForExit(milliseconds timeout = kPatience) {
    return process_.WaitForExit(timeout);
  }
  const std::optional<ExitStatus>& Outcome() const { return process_.Outcome(); }
  // Kills its whole process group at once.
  void Kill() { process_.Kill(); }

  std::string StderrText() const;

  // Keeps root on disk after the run, for looking at a failure.
  void Keep() { keep_ = true; }

 private:
  std::filesystem::path root_;
  ChildProcess process_;
  bool keep_ = false;
};

// Environment that lets the program run at full speed under Xvfb.
const std::map<std::string, std::string>& FastRenderEnv();

// `env` for a run that draws through a GL driver (Mesa's, here), with no
// leak check at its end under AddressSanitizer. As SDL unloads the driver,
// what the driver keeps LeakSanitizer can no longer place, and its check,
// which stops every thread to scan them, at times crashes outright ("Tracer
// caught signal 11") on what the driver's threads leave behind. The
// program's own memory is checked in the runs on the window's own pixels
// and on the in-memory platform.
std::map<std::string, std::string> DrawingThroughGl(std::map<std::string, std::string> env);

}  // namespace tessara::e2e
