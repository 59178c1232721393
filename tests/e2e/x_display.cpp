// clang-format off
// Before Xlib, whose None and Bool macros break GoogleTest.
#include "test_output.h"
#include <X11/Xlib.h>
// After Xlib: checks that the stand-ins in x_display.h name the same types.
#include "x_display.h"
// clang-format on

#include <X11/Xatom.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>
#include <X11/extensions/Xrandr.h>
#include <X11/keysym.h>
#include <netdb.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>

namespace tessara::e2e {
namespace fs = std::filesystem;

namespace {

// A window can vanish between listing it and reading it; the resulting
// BadWindow must not end the test process the way Xlib's default handler does.
int IgnoreXError(Display*, XErrorEvent*) { return 0; }

// The X server writes its pid into this file as text padded with blanks, which the stream skips. A
// missing or half-written file gives nullopt, which equals no pid, so the polling in Start simply
// tries again.
std::optional<pid_t> LockOwner(int displayNumber) {
  std::ifstream in("/tmp/.X" + std::to_string(displayNumber) + "-lock");
  long pid = 0;
  if (in >> pid) return static_cast<pid_t>(pid);
  return std::nullopt;
}

// Either trace counts as taken, since a server that is starting up or has crashed may show only
// one of them. The error_code overload turns a failing check into false instead of an exception.
bool DisplayTaken(int n) {
  std::error_code ec;
  return fs::exists("/tmp/.X11-unix/X" + std::to_string(n), ec) ||
         fs::exists("/tmp/.X" + std::to_string(n) + "-lock", ec);
}

// The final True asks only for an existing atom: a name no client has interned gives None, and the
// lookup itself adds nothing to the server.
Atom AtomIfExists(Display* dpy, const char* name) { return XInternAtom(dpy, name, True); }

// Appends the windows below w, but not w itself, each one followed directly by its own
// descendants. The depth counts the levels beyond the children: 0 lists the children alone.
void CollectWindows(Display* dpy, Window w, int depth, std::vector<Window>& out) {
  Window root = 0, parent = 0;
  Window* children = nullptr;
  unsigned count = 0;
  // A window that vanished since its parent was listed fails here; its subtree is skipped and the
  // walk goes on with its siblings.
  if (!XQueryTree(dpy, w, &root, &parent, &children, &count)) return;
  for (unsigned i = 0; i < count; ++i) {
    out.push_back(children[i]);
    if (depth > 0) CollectWindows(dpy, children[i], depth - 1, out);
  }
  if (children) XFree(children);
}

// Clients sit at most a few frames deep under any window manager the tests
// run.
std::vector<Window> WindowTree(Display* dpy) {
  std::vector<Window> out;
  // Depths 3, 2, 1 and 0 each add one level, so this reaches four levels below the root.
  CollectWindows(dpy, DefaultRootWindow(dpy), 3, out);
  return out;
}

// At most one of the two vectors is filled, depending on format; a 16-bit property leaves both
// empty.
struct RawProperty {
  Atom type = None;
  int format = 0;
  std::vector<unsigned char> bytes;  // format 8
  std::vector<unsigned long> items;  // format 32 (one long each, as Xlib stores them)
};

// Gives nullopt for an unknown atom, a failed request or a window without the property. A property
// that exists but holds nothing comes back with empty vectors, so callers must check before taking
// a first item.
std::optional<RawProperty> ReadProperty(Display* dpy, Window w, const char* name) {
  Atom prop = AtomIfExists(dpy, name);
  if (prop == None) return std::nullopt;
  Atom type = None;
  int format = 0;
  unsigned long count = 0;
  unsigned long after = 0;
  unsigned char* data = nullptr;
  // The length is counted in 32-bit units, so 1L << 22 allows up to 16 MiB in one request.
  // AnyPropertyType accepts the value whatever its type, which leaves the format for the callers
  // to check.
  if (XGetWindowProperty(dpy, w, prop, 0, 1L << 22, False, AnyPropertyType, &type, &format, &count,
                         &after, &data) != Success) {
    return std::nullopt;
  }
  // A missing property is no error to Xlib: the call succeeds and reports the type None.
  if (type == None) {
    if (data) XFree(data);
    return std::nullopt;
  }
  RawProperty out;
  out.type = type;
  out.format = format;
  if (format == 8) {
    out.bytes.assign(data, data + count);
  } else if (format == 32) {
    // Where a long has 64 bits, three items take 24 bytes here, not 12. Reading them as 32-bit
    // values would split each item in two.
    const auto* longs = reinterpret_cast<const unsigned long*>(data);
    out.items.assign(longs, longs + count);
  }
  if (data) XFree(data);
  return out;
}

}  // namespace

// ---------------------------------------------------------------- pictures

// --------------------------------------------------------------- X server

std::string WhyHostDoesNotResolve(const std::string& host) {
  // The zeroed family accepts both IPv4 and IPv6 addresses.
  addrinfo hints{};
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* found = nullptr;
  const int error = getaddrinfo(host.c_str(), nullptr, &hints, &found);
  // Only a successful lookup hands out a list to free.
  if (error == 0) {
    freeaddrinfo(found);
    return {};
  }
  return "\"" + host + "\" does not resolve: " + gai_strerror(error) +
         " (no entry for it in /etc/hosts?)";
}

XvfbServer::~XvfbServer() { Stop(); }

// Tries the display numbers 90 to 299 until a server started here accepts a connection. A server
// that fails only moves the search on, with its log kept as the last problem. A missing Xvfb, a
// child that cannot be started and a failed child setup end it at once.
std::string XvfbServer::Start(int width, int height, const std::vector<std::string>& extraArgs) {
  // Xlib keeps one error handler for the whole process, so setting it before the connection is
  // opened covers all later calls on any display.
  XSetErrorHandler(IgnoreXError);
  width_ = width;
  height_ = height;
  std::string lastProblem = "no free display number from :90 on";
  for (int n = 90; n < 300; ++n) {
    if (DisplayTaken(n)) continue;
    // Appended, not prefixed: GCC 12 at -O3 warns wrongly about ":" + string.
    std::string name = ":";
    name += std::to_string(n);
    const std::string exe = OnPath("Xvfb");
    if (exe.empty()) return "Xvfb not found on PATH";
    ChildOptions s;
    // With -noreset the server keeps its state, such as interned atoms, when its last client
    // disconnects. The extra arguments are appended after these.
    s.argv = {exe,
              name,
              "-screen",
              "0",
              std::to_string(width) + "x" + std::to_string(height) + "x24",
              "-retro",
              "-nolisten",
              "tcp",
              "-noreset"};
    s.argv.insert(s.argv.end(), extraArgs.begin(), extraArgs.end());
    s.environment = InheritedEnvironment();
    if (decoySegments_ > 0) {
      s.ownIpcNamespace = true;
      s.decoySegments = decoySegments_;
      // Four bytes per pixel: 1024x768 gives 3145728 bytes. The casts come before the
      // multiplication so that it is not done in int.
      s.decoyBytes = static_cast<std::size_t>(width) * static_cast<std::size_t>(height) * 4;
      s.decoyFill = decoyFill_;
    }
    // The test's own pid in the name keeps test processes running side by side from writing to the
    // same log.
    const fs::path log =
        test_output::Directory() / ("tessara-e2e-xvfb" + std::to_string(getpid()) + ".log");
    s.stderrPath = log;
    if (std::string problem = server_.Start(s); !problem.empty()) return problem;

    // The wait also ends when the server dies, to avoid sitting out the full patience. So settled
    // alone does not mean success, and display_ has to be checked as well.
    const bool settled = WaitUntil(
        [&] {
          if (!server_.Running()) return true;
          // Another test may have raced us to this number; only a server
          // whose lock names our child is ours.
          if (LockOwner(n) == server_.Pid()) display_ = XOpenDisplay(name.c_str());
          return display_ != nullptr;
        },
        kPatience, milliseconds{50});
    std::error_code ec;
    if (settled && display_ != nullptr) {
      name_ = name;
      fs::remove(log, ec);
      return {};
    }
    // Read before Kill, so that a server that ended by itself can be told from one that is still
    // running but never became reachable. The log is likewise read before it is removed.
    const std::optional<ExitStatus> died = server_.Outcome();
    lastProblem = "Xvfb " + name + (died ? " exited: " : " did not come up: ") + ReadText(log);
    server_.Kill();
    fs::remove(log, ec);
    // The child could not set itself up to run the server: another display
    // number would fare no better.
    if (died && died->exited && died->code == kChildSetUpFailed) {
      return "could not set up the process for Xvfb " + name +
             (s.ownIpcNamespace ? " in an IPC namespace of its own" : "");
    }
  }
  return lastProblem;
}

void XvfbServer::Stop() {
  // The connection is closed while the server still runs, because Xlib ends the process on a
  // broken connection. Clearing the pointer lets Stop run again, as it does from the destructor
  // after an explicit call.
  if (display_ != nullptr) {
    XCloseDisplay(display_);
    display_ = nullptr;
  }
  server_.Stop(milliseconds{5000});
}

Image XvfbServer::Grab() { return display_ != nullptr ? GrabScreen(display_) : Image{}; }

std::string XvfbServer::Click(int x, int y) {
  if (display_ == nullptr) return "no X server to click on";
  // The qualification is needed because the member Click hides the free function of the same name.
  e2e::Click(display_, x, y);
  return {};
}

void InternAtom(Display* dpy, const char* name) {
  // False creates the atom if it is missing. From then on AtomIfExists finds it, on any connection
  // to this server.
  XInternAtom(dpy, name, False);
  XSync(dpy, False);
}

Geometry RootGeometry(Display* dpy) {
  XWindowAttributes a{};
  XGetWindowAttributes(dpy, DefaultRootWindow(dpy), &a);
  return Geometry{0, 0, a.width, a.height};
}

// Copies the root with the visible windows on it into 0xRRGGBB pixels. The image is empty if the
// size or the pixels cannot be read.
Image GrabScreen(Display* dpy) {
  const int screen = DefaultScreen(dpy);
  // The root's size as the server has it now: Xlib's copy keeps the size
  // from the connection's start when RandR changes it.
  XWindowAttributes root{};
  if (XGetWindowAttributes(dpy, RootWindow(dpy, screen), &root) == 0) return {};
  const int w = root.width;
  const int h = root.height;
  XImage* xi = XGetImage(dpy, RootWindow(dpy, screen), 0, 0, static_cast<unsigned>(w),
                         static_cast<unsigned>(h), AllPlanes, ZPixmap);
  if (xi == nullptr) return {};
  Image img(w, h);
  // The usual layout can be read straight from memory, without a call to XGetPixel per pixel.
  // Little-endian pixels lie there as blue, green, red and a spare byte, so the bytes 33 22 11 00
  // (hex) become 0x112233.
  const bool plain = xi->bits_per_pixel == 32 && xi->byte_order == LSBFirst &&
                     xi->red_mask == 0xFF0000 && xi->green_mask == 0xFF00 && xi->blue_mask == 0xFF;
  for (int y = 0; y < h; ++y) {
    // Rows are bytes_per_line apart, which may include padding beyond the pixels themselves.
    const char* row = xi->data + static_cast<std::ptrdiff_t>(y) * xi->bytes_per_line;
    for (int x = 0; x < w; ++x) {
      if (plain) {
        const auto* b = reinterpret_cast<const unsigned char*>(row + x * 4);
        img.Set(x, y, static_cast<Rgb>(b[2]) << 16 | static_cast<Rgb>(b[1]) << 8 | b[0]);
      } else {
        const unsigned long p = XGetPixel(xi, x, y);
        // Shifts a channel down to bit 0 and scales it to 0..255. With the mask 0xF800 the shift
        // is 11 and the maximum 31, so a value of 16 becomes 16 * 255 / 31 = 131. A zero mask
        // returns early, as the search for its lowest set bit would find none.
        auto channel = [p](unsigned long mask) {
          if (mask == 0) return 0u;
          int shift = 0;
          while (((mask >> shift) & 1) == 0) ++shift;
          unsigned long v = (p & mask) >> shift;
          unsigned long max = mask >> shift;
          return static_cast<unsigned>(v * 255 / max);
        };
        img.Set(
            x, y,
            channel(xi->red_mask) << 16 | channel(xi->green_mask) << 8 | channel(xi->blue_mask));
      }
    }
  }
  // This frees the pixel data along with the structure, so it must follow the last read.
  XDestroyImage(xi);
  return img;
}

std::vector<Window> TopLevelWindows(Display* dpy) {
  std::vector<Window> out;
  CollectWindows(dpy, DefaultRootWindow(dpy), 0, out);
  return out;
}

bool Viewable(Display* dpy, Window w) {
  XWindowAttributes a{};
  // IsViewable requires every ancestor to be mapped too, not just w. A window that has vanished
  // counts as not viewable.
  return XGetWindowAttributes(dpy, w, &a) != 0 && a.map_state == IsViewable;
}

std::optional<Geometry> WindowGeometry(Display* dpy, Window w) {
  XWindowAttributes a{};
  if (XGetWindowAttributes(dpy, w, &a) == 0) return std::nullopt;
  int x = 0;
  int y = 0;
  Window child = 0;
  // The position in the attributes is relative to the parent, which may be a window manager's
  // frame. Translating the window's own origin to the root gives screen coordinates instead.
  XTranslateCoordinates(dpy, w, DefaultRootWindow(dpy), 0, 0, &x, &y, &child);
  return Geometry{x, y, a.width, a.height};
}

std::optional<std::vector<unsigned long>> CardinalProperty(Display* dpy, Window w,
                                                           const char* name) {
  auto p = ReadProperty(dpy, w, name);
  // Only the format is checked, not the type, so lists of atoms pass as well; ListsAtom depends on
  // that.
  if (!p || p->format != 32) return std::nullopt;
  return p->items;
}

std::optional<pid_t> WindowPid(Display* dpy, Window w) {
  auto items = CardinalProperty(dpy, w, "_NET_WM_PID");
  if (!items || items->empty()) return std::nullopt;
  return static_cast<pid_t>(items->front());
}

namespace {

// The viewable windows among `windows` whose _NET_WM_PID is pid.
std::vector<Window> ViewableOf(Display* dpy, const std::vector<Window>& windows, pid_t pid) {
  std::vector<Window> out;
  for (Window w : windows) {
    // A window without a pid yields nullopt, which matches no pid.
    if (WindowPid(dpy, w) == pid && Viewable(dpy, w)) out.push_back(w);
  }
  return out;
}

// Whether the window's 32-bit property of atoms holds `atom`.
bool ListsAtom(Display* dpy, Window w, const char* property, Atom atom) {
  const auto atoms = CardinalProperty(dpy, w, property);
  return atoms && std::find(atoms->begin(), atoms->end(), atom) != atoms->end();
}

}  // namespace

std::string WindowName(Display* dpy, Window w) {
  // The UTF-8 name comes first; WM_NAME serves when that one is missing or empty.
  for (const char* prop : {"_NET_WM_NAME", "WM_NAME"}) {
    auto p = ReadProperty(dpy, w, prop);
    if (p && p->format == 8 && !p->bytes.empty()) {
      return std::string(p->bytes.begin(), p->bytes.end());
    }
  }
  return {};
}

std::vector<Window> ProgramWindows(Display* dpy, pid_t pid) {
  const std::vector<Window> byPid = ViewableOf(dpy, TopLevelWindows(dpy), pid);
  // The search by class below starts whenever no viewable top-level window has this pid, and it
  // does not look at pids at all.
  if (!byPid.empty()) return byPid;
  std::vector<Window> byClass;
  for (Window w : TopLevelWindows(dpy)) {
    if (!Viewable(dpy, w)) continue;
    auto cls = ReadProperty(dpy, w, "WM_CLASS");
    if (cls && cls->format == 8) {
      // WM_CLASS holds two strings, each ended by a zero byte. Building the text from the byte
      // range keeps both, so the search covers the instance and the class name.
      std::string text(cls->bytes.begin(), cls->bytes.end());
      std::transform(text.begin(), text.end(), text.begin(),
                     [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
      if (text.find("tessara") != std::string::npos) byClass.push_back(w);
    }
  }
  return byClass;
}

std::optional<Window> FindProgramWindow(Display* dpy, pid_t pid) {
  auto windows = ProgramWindows(dpy, pid);
  if (windows.empty()) return std::nullopt;
  // XQueryTree lists siblings from bottom to top, so this is the lowest of the matches in the
  // stacking order.
  return windows.front();
}

std::optional<Window> FindMessageBox(Display* dpy, const std::set<Window>& before,
                                     std::optional<Window> main) {
  const Atom dialog = AtomIfExists(dpy, "_NET_WM_WINDOW_TYPE_DIALOG");
  const int screen = DefaultScreen(dpy);
  // Only a fallback: the loop goes on after finding one, because a window typed as a dialog later
  // in the list takes precedence.
  std::optional<Window> smaller;  // new and smaller than the screen
  for (Window w : TopLevelWindows(dpy)) {
    if (before.contains(w) || (main && *main == w) || !Viewable(dpy, w)) continue;
    // If the atom does not exist on the server, no window can be typed with it, and only the size
    // decides.
    if (dialog != None && ListsAtom(dpy, w, "_NET_WM_WINDOW_TYPE", dialog)) return w;
    auto g = WindowGeometry(dpy, w);
    // Being smaller in one direction is enough: 1024x700 on a 1024x768 screen qualifies. The first
    // such window is kept.
    if (!smaller && g &&
        (g->width < DisplayWidth(dpy, screen) || g->height < DisplayHeight(dpy, screen))) {
      smaller = w;
    }
  }
  return smaller;
}

std::string SetScreenSize(Display* dpy, int width, int height) {
  const Window root = DefaultRootWindow(dpy);
  XRRScreenResources* resources = XRRGetScreenResources(dpy, root);
  if (resources == nullptr || resources->noutput < 1 || resources->ncrtc < 1) {
    if (resources) XRRFreeScreenResources(resources);
    return "the X server offers no RandR output to resize";
  }
  // The size is part of the name, so a second call for the same size finds the mode made by the
  // first and does not create it again.
  const std::string name = "tessara-e2e-" + std::to_string(width) + "x" + std::to_string(height);
  RRMode mode = 0;
  for (int i = 0; i < resources->nmode; ++i) {
    if (name == resources->modes[i].name) mode = resources->modes[i].id;
  }
  const RROutput output = resources->outputs[0];
  if (mode == 0) {
    XRRModeInfo info{};
    info.width = static_cast<unsigned>(width);
    info.height = static_cast<unsigned>(height);
    info.hTotal = info.width;
    info.vTotal = info.height;
    // The totals equal the visible size, leaving no blanking, so the clock is just pixels times 60
    // Hz: 800x600 gives 28800000. Starting with 60ul makes the whole product an unsigned long.
    info.dotClock = 60ul * info.hTotal * info.vTotal;
    info.name = const_cast<char*>(name.c_str());
    info.nameLength = static_cast<unsigned>(name.size());
    mode = XRRCreateMode(dpy, root, &info);
    // A CRTC can drive an output only in a mode attached to that output, so this must come before
    // XRRSetCrtcConfig.
    XRRAddOutputMode(dpy, output, mode);
  }
  // Millimetres at 96 dots per inch.
  const auto mm = [](int pixels) { return pixels * 254 / 960; };
  const Geometry now = RootGeometry(dpy);
  // Other clients' requests wait until the ungrab, so none of them is served while the screen has
  // an intermediate size.
  XGrabServer(dpy);
  // The screen must hold the monitor at every moment: grow it first, shrink
  // it last.
  const int wide = std::max(width, now.width);
  const int tall = std::max(height, now.height);
  if (wide != now.width || tall != now.height)
    XRRSetScreenSize(dpy, root, wide, tall, mm(wide), mm(tall));
  RROutput outputs[] = {output};
  const Status set = XRRSetCrtcConfig(dpy, resources, resources->crtcs[0], CurrentTime, 0, 0, mode,
                                      RR_Rotate_0, outputs, 1);
  XRRSetScreenSize(dpy, root, width, height, mm(width), mm(height));
  XUngrabServer(dpy);
  XSync(dpy, False);
  XRRFreeScreenResources(resources);
  // XRRSetScreenSize returns no status, so its success is judged by reading the size back from the
  // server.
  const Geometry after = RootGeometry(dpy);
  if (set != Success || after.width != width || after.height != height) {
    return "RandR left the screen at " + std::to_string(after.width) + "x" +
           std::to_string(after.height) + " (asked for " + std::to_string(width) + "x" +
           std::to_string(height) + ", status " + std::to_string(set) + ")";
  }
  return {};
}

std::vector<Window> ClientWindows(Display* dpy, pid_t pid) {
  return ViewableOf(dpy, WindowTree(dpy), pid);
}

// Takes the snapshot that suits FindDialog, as both walk the tree equally deep. One made from
// TopLevelWindows would lack the nested windows, and an old dialog inside a frame would pass as
// new.
std::set<Window> AllWindows(Display* dpy) {
  const auto tree = WindowTree(dpy);
  return std::set<Window>(tree.begin(), tree.end());
}

std::optional<Window> FindDialog(Display* dpy, const std::set<Window>& before) {
  // False creates the atom if needed, so it needs no check for None here; a freshly made one
  // matches no window. Unlike FindMessageBox, this search accepts only the type and never the
  // size.
  const Atom dialog = XInternAtom(dpy, "_NET_WM_WINDOW_TYPE_DIALOG", False);
  for (Window w : WindowTree(dpy)) {
    if (before.contains(w) || !Viewable(dpy, w)) continue;
    if (ListsAtom(dpy, w, "_NET_WM_WINDOW_TYPE", dialog)) return w;
  }
  return std::nullopt;
}

bool HasWmState(Display* dpy, Window w, const char* state) {
  return ListsAtom(dpy, w, "_NET_WM_STATE", XInternAtom(dpy, state, False));
}

// The pointer is moved first, since the server delivers the press to the window under it at that
// moment. The syncs and pauses let the program handle the motion before the press, and the press
// before the release. One click therefore takes at least 60 ms.
void Click(Display* dpy, int x, int y, unsigned button) {
  XTestFakeMotionEvent(dpy, DefaultScreen(dpy), x, y, CurrentTime);
  XSync(dpy, False);
  PauseFor(milliseconds{30});
  XTestFakeButtonEvent(dpy, button, True, CurrentTime);
  XSync(dpy, False);
  PauseFor(milliseconds{30});
  XTestFakeButtonEvent(dpy, button, False, CurrentTime);
  XSync(dpy, False);
}

void SendCloseRequest(Display* dpy, Window w) {
  XEvent ev{};
  ev.xclient.type = ClientMessage;
  ev.xclient.window = w;
  ev.xclient.message_type = XInternAtom(dpy, "WM_PROTOCOLS", False);
  ev.xclient.format = 32;
  // With format 32 the data is read as longs: first the protocol being invoked, then the time.
  ev.xclient.data.l[0] = static_cast<long>(XInternAtom(dpy, "WM_DELETE_WINDOW", False));
  ev.xclient.data.l[1] = CurrentTime;
  // With an empty event mask the server sends the event to the client that created w, whatever
  // events that client selected.
  XSendEvent(dpy, w, False, NoEventMask, &ev);
  XSync(dpy, False);
}

void DestroyWindow(Display* dpy, Window w) {
  // X lets any client destroy another's window. The sync makes sure the server has done so before
  // the caller looks again.
  XDestroyWindow(dpy, w);
  XSync(dpy, False);
}

void SendReturn(Display* dpy, Window w) { SendKey(dpy, w, XK_Return); }

void SendKey(Display* dpy, Window w, unsigned long keysym) {
  XKeyEvent ev{};
  ev.display = dpy;
  ev.window = w;
  ev.root = DefaultRootWindow(dpy);
  ev.subwindow = None;
  ev.time = CurrentTime;
  ev.x = ev.y = ev.x_root = ev.y_root = 1;
  ev.state = 0;
  // The receiver turns the keycode back into a symbol using the modifier state, which is 0 here. A
  // keysym that needs Shift would therefore arrive as the key's unshifted symbol.
  ev.keycode = XKeysymToKeycode(dpy, keysym);
  ev.same_screen = True;
  ev.type = KeyPress;
  // True lets the event pass up to an ancestor if no client selected key presses on w. The server
  // marks it as sent, so a program can tell it from real input.
  XSendEvent(dpy, w, True, KeyPressMask, reinterpret_cast<XEvent*>(&ev));
  XSync(dpy, False);
  PauseFor(milliseconds{30});
  // The same structure serves for the release, so its keycode and window match those of the press.
  ev.type = KeyRelease;
  XSendEvent(dpy, w, True, KeyReleaseMask, reinterpret_cast<XEvent*>(&ev));
  XSync(dpy, False);
}

}  // namespace tessara::e2e
