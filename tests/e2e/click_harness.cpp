/*
 * Drives and inspects an X server from the test's side through Xlib, XTest and RandR. A watch on
 * the root window times the program's map, and other functions click, split the screen into
 * monitors, read geometry and pixels, or set up windows that influence focus and window manager
 * detection. Most functions work on a connection the caller passes in, while the watch opens and
 * closes its own. Changes that another client must notice end in XSync, so the server has
 * processed them before the function returns.
 */
#include <X11/Xlib.h>
// After Xlib, as in x_display.cpp.
#include <X11/Xatom.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>
#include <X11/extensions/Xrandr.h>
#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <initializer_list>

#include "click_harness.h"

namespace tessara::e2e {

// ---------------------------------------------------------- the map

MapWatch::~MapWatch() {
  if (display_ != nullptr) XCloseDisplay(display_);
}

// The sync makes the event selection take effect on the server before this returns, so a window
// mapped by a program started afterwards is reported.
std::string MapWatch::Start(const std::string& display) {
  display_ = XOpenDisplay(display.c_str());
  if (display_ == nullptr) return "cannot open display " + display;
  XSelectInput(display_, DefaultRootWindow(display_), SubstructureNotifyMask);
  XSync(display_, False);
  return {};
}

// Drains the queued events first and sleeps in poll only when none are left. Maps of other
// processes' windows are consumed and dropped, so a later call cannot find them again.
std::optional<Clock::time_point> MapWatch::WaitForMap(pid_t pid, milliseconds timeout) {
  const auto deadline = Clock::now() + timeout;
  while (Clock::now() < deadline) {
    while (XPending(display_) > 0) {
      XEvent event{};
      XNextEvent(display_, &event);
      if (event.type != MapNotify || event.xmap.event != DefaultRootWindow(display_)) continue;
      // The moment is taken before the pid is read: that costs a round trip.
      const auto mapped = Clock::now();
      if (WindowPid(display_, event.xmap.window) == pid) return mapped;
    }
    const auto left = std::chrono::duration_cast<milliseconds>(deadline - Clock::now());
    pollfd connection{ConnectionNumber(display_), POLLIN, 0};
    // The wait is kept between 1 and 100 ms: with 5000 ms left it sleeps 100, with 40 left 40, and
    // with 0 or less 1. The result of poll isn't needed, as the loops check the queue and the
    // deadline again.
    poll(&connection, 1, static_cast<int>(std::clamp<long long>(left.count(), 1, 100)));
  }
  return std::nullopt;
}

// ---------------------------------------------------------- the click

bool ClickBeforeTheAreaTurnsWhite(Display* dpy, int x, int y, unsigned button) {
  // Other connections' requests wait until the ungrab, so the area cannot change between the look
  // and the click.
  XGrabServer(dpy);
  XImage* area = XGetImage(dpy, DefaultRootWindow(dpy), 0, 0, 641, 481, AllPlanes, ZPixmap);
  // An image that could not be read counts as white: no click is made and the caller gets false.
  bool white = area == nullptr;
  for (int row = 0; area != nullptr && row < area->height && !white; ++row) {
    for (int column = 0; column < area->width && !white; ++column) {
      white = (XGetPixel(area, column, row) & 0xFFFFFF) == 0xFFFFFF;
    }
  }
  if (area != nullptr) XDestroyImage(area);
  if (!white) {
    // The pointer moves first, because the fake button events carry no position and land wherever
    // the pointer is.
    XTestFakeMotionEvent(dpy, DefaultScreen(dpy), x, y, CurrentTime);
    XTestFakeButtonEvent(dpy, button, True, CurrentTime);
    XTestFakeButtonEvent(dpy, button, False, CurrentTime);
  }
  XUngrabServer(dpy);
  XSync(dpy, False);
  return !white;
}

// ---------------------------------------------------------- monitors

std::string SplitIntoTwoMonitors(Display* dpy) {
  const Window root = DefaultRootWindow(dpy);
  XRRScreenResources* resources = XRRGetScreenResources(dpy, root);
  if (resources == nullptr || resources->noutput < 1) {
    if (resources) XRRFreeScreenResources(resources);
    return "the X server offers no RandR output";
  }
  XWindowAttributes screen{};
  XGetWindowAttributes(dpy, root, &screen);
  const int half = screen.width / 2;
  // The output goes to the left monitor; the right one has none, which
  // RandR allows for a monitor a client defines.
  for (int side = 0; side < 2; ++side) {
    XRRMonitorInfo* monitor = XRRAllocateMonitor(dpy, side == 0 ? 1 : 0);
    monitor->name = XInternAtom(dpy, side == 0 ? "TESSARA-E2E-LEFT" : "TESSARA-E2E-RIGHT", False);
    monitor->primary = side == 0;
    // On a 2048 pixel wide screen the monitors start at 0 and 1024. An odd width leaves its last
    // column in neither.
    monitor->x = side * half;
    monitor->y = 0;
    monitor->width = half;
    monitor->height = screen.height;
    // Millimetres at 96 dots per inch.
    monitor->mwidth = half * 254 / 960;
    // Multiplying before dividing keeps the integer result: 768 pixels give 203, whereas 254 / 960
    // alone would be 0.
    monitor->mheight = screen.height * 254 / 960;
    if (side == 0) monitor->outputs[0] = resources->outputs[0];
    XRRSetMonitor(dpy, root, monitor);
    XFree(monitor);
  }
  XRRFreeScreenResources(resources);
  XSync(dpy, False);
  // XRRSetMonitor returns nothing, so success is judged by reading the monitors back.
  const auto now = Monitors(dpy);
  if (now.size() != 2) {
    return "RandR shows " + std::to_string(now.size()) + " monitor(s) after setting two";
  }
  return {};
}

std::vector<Geometry> Monitors(Display* dpy) {
  int count = 0;
  XRRMonitorInfo* list = XRRGetMonitors(dpy, DefaultRootWindow(dpy), True, &count);
  std::vector<Geometry> out;
  for (int i = 0; i < count; ++i) {
    out.push_back(Geometry{list[i].x, list[i].y, list[i].width, list[i].height});
  }
  if (list != nullptr) XRRFreeMonitors(list);
  // Sorted by left edge, so index 0 is the leftmost monitor whatever order the server lists them
  // in.
  std::sort(out.begin(), out.end(), [](const Geometry& a, const Geometry& b) { return a.x < b.x; });
  return out;
}

std::optional<Geometry> GeometryOnScreen(Display* dpy, Window w) {
  XWindowAttributes attributes{};
  if (XGetWindowAttributes(dpy, w, &attributes) == 0) return std::nullopt;
  int x = 0, y = 0;
  Window child = 0;
  // The attributes' own x and y are relative to the parent, which may be a window manager's frame,
  // so the window's origin is translated to root coordinates instead.
  if (!XTranslateCoordinates(dpy, w, DefaultRootWindow(dpy), 0, 0, &x, &y, &child)) {
    return std::nullopt;
  }
  return Geometry{x, y, attributes.width, attributes.height};
}

Image GrabWindow(Display* dpy, Window w) {
  XWindowAttributes attributes{};
  if (XGetWindowAttributes(dpy, w, &attributes) == 0) return {};
  XImage* xi = XGetImage(dpy, w, 0, 0, static_cast<unsigned>(attributes.width),
                         static_cast<unsigned>(attributes.height), AllPlanes, ZPixmap);
  if (xi == nullptr) return {};
  Image img(attributes.width, attributes.height);
  for (int y = 0; y < attributes.height; ++y) {
    for (int x = 0; x < attributes.width; ++x) img.Set(x, y, XGetPixel(xi, x, y) & 0xFFFFFF);
  }
  XDestroyImage(xi);
  return img;
}

// ---------------------------------------------------------- the focus

std::string OtherWindow::Open(Display* dpy, int x, int y, int width, int height) {
  dpy_ = dpy;
  window_ = XCreateSimpleWindow(dpy, DefaultRootWindow(dpy), x, y, static_cast<unsigned>(width),
                                static_cast<unsigned>(height), 0, 0, 0x808080);
  XStoreName(dpy, window_, "tessara-e2e other window");
  XClassHint names{const_cast<char*>("other"), const_cast<char*>("TessaraE2eOther")};
  XSetClassHint(dpy, window_, &names);
  XWMHints hints{};
  hints.flags = InputHint;
  hints.input = True;
  XSetWMHints(dpy, window_, &hints);
  // Name, class and input hint are set before the map, so a window manager can read them when it
  // first handles the window.
  XMapWindow(dpy, window_);
  XSync(dpy, False);
  if (!WaitUntil([&] { return Viewable(dpy, window_); })) return "the other window never showed";
  // Clicked, as a user would before starting the program from it: a
  // window manager then counts it as the window the user works in.
  const bool focused = WaitUntil(
      [&] {
        // Each try clicks the centre of the requested rectangle again before asking for the focus;
        // for 200x100 at (700, 500) that is (800, 550).
        Click(dpy, x + width / 2, y + height / 2);
        return HasFocus();
      },
      kPatience, milliseconds{100});
  return focused ? "" : "the other window never got the focus";
}

bool OtherWindow::HasFocus() const { return FocusedWindow(dpy_) == window_; }

Window FocusedWindow(Display* dpy) {
  Window focus = 0;
  int revert = 0;
  XGetInputFocus(dpy, &focus, &revert);
  return focus;
}

void ClaimAWindowManagerThatNeverAnswers(Display* dpy) {
  const Window root = DefaultRootWindow(dpy);
  const Window own = XCreateSimpleWindow(dpy, root, 0, 0, 1, 1, 0, 0, 0);
  const Atom check = XInternAtom(dpy, "_NET_SUPPORTING_WM_CHECK", False);
  // The root's property names the window, and the window's own property names itself; clients
  // check both to tell a live window manager from a stale entry. The window is never mapped and
  // lasts as long as the connection, so `dpy` must stay open while the claim is needed.
  for (const Window named : {root, own}) {
    XChangeProperty(dpy, named, check, XA_WINDOW, 32, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(&own), 1);
  }
  XSync(dpy, False);
}

}  // namespace tessara::e2e
