/*
 * Reads from the X server where the window goes and how fast that monitor refreshes, then creates
 * the window and writes the properties a window manager reads. ChosenMonitor's rectangle suits
 * both RefreshPeriodOf and CreateProgramWindow. Creation leaves the window unmapped, so its
 * properties are in place before a manager first sees it; later changes of state go as messages to
 * the root window. Requests may stay in Xlib's buffer until the caller flushes or waits for an
 * answer; AnswerPing flushes its own.
 */
#include "platform/x11/x11_window.h"

#include <X11/Xatom.h>
#include <X11/Xutil.h>
#include <X11/extensions/Xrandr.h>
#include <unistd.h>

#include <string>
#include <vector>

namespace tessara {

namespace {
constexpr char kTitle[] = "Tessara";
constexpr char kClass[] = "tessara";
constexpr double kAssumedRefreshRate = 60.0;

// Xlib gives an error handler no context pointer, so the refusal is passed back through this flag,
// cleared before each check.
bool refused = false;
// Xlib's default handler ends the process on an error, which a stale window id would cause; this
// one only records it.
extern "C" int NoteWmCheckRefused(Display*, XErrorEvent*) {
  refused = true;
  return 0;
}

// False creates a missing atom, so a property can be written under a name the server has not met
// yet.
Atom AtomNamed(Display* display, const char* name) { return XInternAtom(display, name, False); }

// The window a window manager names on `window` as its own, or 0.
Window SupportingWindow(Display* display, Window window, Atom check) {
  Atom type = 0;
  int format = 0;
  unsigned long count = 0, left = 0;
  unsigned char* data = nullptr;
  Window named = 0;
  // Asks for a single item. A missing property still returns Success, with type None and count 0,
  // so type, format and count are all checked before the data is read.
  if (XGetWindowProperty(display, window, check, 0, 1, False, XA_WINDOW, &type, &format, &count,
                         &left, &data) == Success &&
      data && type == XA_WINDOW && format == 32 && count == 1) {
    named = *reinterpret_cast<Window*>(data);
  }
  // Freed outside the check, as Xlib allocates a buffer even for an empty property.
  if (data) XFree(data);
  return named;
}

// The right and bottom edges are outside: a 1920 wide area at x 0 holds 1919, while 1920 belongs
// to its neighbour.
bool Contains(const XRRCrtcInfo* crtc, int x, int y) {
  return x >= crtc->x && y >= crtc->y && x < crtc->x + static_cast<int>(crtc->width) &&
         y < crtc->y + static_cast<int>(crtc->height);
}
}  // namespace

bool WindowManagerRuns(Display* display) {
  // Errors of earlier requests reach the usual handler before it is swapped out.
  XSync(display, False);
  refused = false;
  const auto previous = XSetErrorHandler(NoteWmCheckRefused);
  const Atom check = AtomNamed(display, "_NET_SUPPORTING_WM_CHECK");
  const Window named = SupportingWindow(display, DefaultRootWindow(display), check);
  // The second read catches a stale name: a vanished window gives an error, and an id since reused
  // for another window does not name itself.
  bool runs = named != 0 && SupportingWindow(display, named, check) == named;
  XSync(display, False);
  if (refused) runs = false;
  XSetErrorHandler(previous);
  return runs;
}

PixelRect ChosenMonitor(Display* display) {
  const int screen = DefaultScreen(display);
  PixelRect chosen{0, 0, DisplayWidth(display, screen), DisplayHeight(display, screen)};
  int event = 0, error = 0, major = 0, minor = 0;
  // XRRGetMonitors needs RandR 1.5, so a server at 1.4 gets the whole screen.
  if (!XRRQueryExtension(display, &event, &error) || !XRRQueryVersion(display, &major, &minor) ||
      (major == 1 && minor < 5)) {
    return chosen;
  }
  int count = 0;
  XRRMonitorInfo* monitors = XRRGetMonitors(display, DefaultRootWindow(display), True, &count);
  if (!monitors) return chosen;
  int pick = -1;
  for (int i = 0; i < count; ++i) {
    // Without a break, the last monitor marked primary wins; pick stays -1 where none is.
    if (monitors[i].primary) pick = i;
  }
  if (pick < 0 && count > 0) pick = 0;
  if (pick >= 0 && monitors[pick].width > 0 && monitors[pick].height > 0) {
    chosen = {monitors[pick].x, monitors[pick].y, monitors[pick].width, monitors[pick].height};
  }
  XRRFreeMonitors(monitors);
  return chosen;
}

double RefreshPeriodOf(Display* display, const PixelRect& monitor) {
  double rate = 0.0;
  int event = 0, error = 0;
  if (XRRQueryExtension(display, &event, &error)) {
    // The Current call returns what the server already knows, without the slow probing of outputs.
    if (XRRScreenResources* resources =
            XRRGetScreenResourcesCurrent(display, DefaultRootWindow(display))) {
      for (int c = 0; c < resources->ncrtc && rate <= 0.0; ++c) {
        XRRCrtcInfo* crtc = XRRGetCrtcInfo(display, resources, resources->crtcs[c]);
        if (!crtc) continue;
        if (crtc->mode != None && Contains(crtc, monitor.x, monitor.y)) {
          for (int m = 0; m < resources->nmode; ++m) {
            const XRRModeInfo& mode = resources->modes[m];
            // Zero totals would divide by zero below.
            if (mode.id != crtc->mode || mode.hTotal == 0 || mode.vTotal == 0) continue;
            double lines = mode.vTotal;
            if (mode.modeFlags & RR_DoubleScan) lines *= 2;
            if (mode.modeFlags & RR_Interlace) lines /= 2;
            // Pixels per second over pixels per frame: 148500000 / (2200 * 1125) is 60.
            // Interlaced, 74250000 / (2200 * 562.5) is also 60, counted in fields.
            rate = static_cast<double>(mode.dotClock) / (mode.hTotal * lines);
          }
        }
        XRRFreeCrtcInfo(crtc);
      }
      XRRFreeScreenResources(resources);
    }
  }
  // A virtual server's modes may carry no clock, or a nonsense one.
  if (rate < 1.0 || rate > 1000.0) rate = kAssumedRefreshRate;
  return 1.0 / rate;
}

Window CreateProgramWindow(Display* display, const PixelRect& bounds, bool fullScreen) {
  const int screen = DefaultScreen(display);
  XSetWindowAttributes attributes{};
  attributes.background_pixel = BlackPixel(display, screen);
  attributes.border_pixel = BlackPixel(display, screen);
  attributes.event_mask = ButtonPressMask | KeyPressMask | ExposureMask | StructureNotifyMask;
  const Window window = XCreateWindow(
      display, RootWindow(display, screen), bounds.x, bounds.y, static_cast<unsigned>(bounds.width),
      static_cast<unsigned>(bounds.height), 0, CopyFromParent, InputOutput, CopyFromParent,
      CWBackPixel | CWBorderPixel | CWEventMask, &attributes);

  // Names, the machine and the process, and where the window goes.
  XSizeHints* size = XAllocSizeHints();
  XWMHints* wm = XAllocWMHints();
  XClassHint* names = XAllocClassHint();
  // The allocators return null when memory is short; the window then goes without those hints, as
  // XSetWMProperties accepts null for each.
  if (size) {
    // Marks the place and size as the user's choice, which window managers tend to respect more
    // than a program's.
    size->flags = USPosition | USSize;
    size->x = bounds.x;
    size->y = bounds.y;
    size->width = bounds.width;
    size->height = bounds.height;
  }
  if (wm) {
    wm->flags = InputHint | StateHint;
    wm->input = True;
    wm->initial_state = NormalState;
  }
  // A writable copy, since the hint fields are plain char pointers; it must outlive the
  // XSetWMProperties call.
  std::string resource = kClass;
  if (names) {
    names->res_name = resource.data();
    names->res_class = resource.data();
  }
  XTextProperty title{};
  char* titleText = const_cast<char*>(kTitle);
  XStringListToTextProperty(&titleText, 1, &title);
  // This also sets WM_CLIENT_MACHINE, without which the process id below would not say on which
  // host it runs.
  XSetWMProperties(display, window, &title, &title, nullptr, 0, size, wm, names);
  if (title.value) XFree(title.value);
  if (size) XFree(size);
  if (wm) XFree(wm);
  if (names) XFree(names);

  const Atom utf8 = AtomNamed(display, "UTF8_STRING");
  // The length leaves out the closing zero: 7 bytes for "Tessara".
  XChangeProperty(display, window, AtomNamed(display, "_NET_WM_NAME"), utf8, 8, PropModeReplace,
                  reinterpret_cast<const unsigned char*>(kTitle), sizeof kTitle - 1);
  // Xlib reads format 32 data as longs, so a 4-byte pid would be read past its end where long has
  // 8 bytes.
  const long pid = getpid();
  XChangeProperty(display, window, AtomNamed(display, "_NET_WM_PID"), XA_CARDINAL, 32,
                  PropModeReplace, reinterpret_cast<const unsigned char*>(&pid), 1);
  // Naming WM_DELETE_WINDOW makes a close request arrive as a message instead of the connection
  // being cut; naming the ping obliges the program to answer it.
  Atom protocols[] = {AtomNamed(display, "WM_DELETE_WINDOW"), AtomNamed(display, "_NET_WM_PING")};
  XSetWMProtocols(display, window, protocols, 2);
  Atom normal = AtomNamed(display, "_NET_WM_WINDOW_TYPE_NORMAL");
  XChangeProperty(display, window, AtomNamed(display, "_NET_WM_WINDOW_TYPE"), XA_ATOM, 32,
                  PropModeReplace, reinterpret_cast<const unsigned char*>(&normal), 1);
  // flags (decorations given), functions, decorations (none), input mode,
  // status.
  const long noFrame[5] = {2, 0, 0, 0, 0};
  const Atom motif = AtomNamed(display, "_MOTIF_WM_HINTS");
  XChangeProperty(display, window, motif, motif, 32, PropModeReplace,
                  reinterpret_cast<const unsigned char*>(noFrame), 5);
  // A full-screen window that shows its own pixels as they are: a
  // compositing manager may let it reach the screen directly, rather than
  // repaint the screen from its picture as the damage comes in.
  const long bypass = 1;
  XChangeProperty(display, window, AtomNamed(display, "_NET_WM_BYPASS_COMPOSITOR"), XA_CARDINAL, 32,
                  PropModeReplace, reinterpret_cast<const unsigned char*>(&bypass), 1);
  if (fullScreen) {
    // The state a window is mapped with is the one it asks for.
    Atom state = AtomNamed(display, "_NET_WM_STATE_FULLSCREEN");
    // Writing the state directly works only before the map; afterwards the manager owns it and
    // AskFullScreen is the way.
    XChangeProperty(display, window, AtomNamed(display, "_NET_WM_STATE"), XA_ATOM, 32,
                    PropModeReplace, reinterpret_cast<const unsigned char*>(&state), 1);
  }
  return window;
}

void AskFullScreen(Display* display, Window window) {
  // Zeroed, so data.l[2] names no second state to change.
  XEvent request{};
  request.xclient.type = ClientMessage;
  request.xclient.window = window;
  request.xclient.message_type = AtomNamed(display, "_NET_WM_STATE");
  request.xclient.format = 32;
  request.xclient.data.l[0] = 1;  // add
  request.xclient.data.l[1] = static_cast<long>(AtomNamed(display, "_NET_WM_STATE_FULLSCREEN"));
  request.xclient.data.l[3] = 1;  // from an application
  // Sent to the root with these masks, the message reaches the window manager, which listens there
  // for redirected requests.
  XSendEvent(display, DefaultRootWindow(display), False,
             SubstructureNotifyMask | SubstructureRedirectMask, &request);
}

void SetWindowIconProperty(Display* display, Window window, const Image& icon) {
  // An empty icon leaves the earlier property as it was.
  if (icon.width <= 0 || icon.height <= 0) return;
  // Width, height, then ARGB pixels, each in a long as Xlib wants format 32.
  std::vector<long> data;
  data.reserve(2 + icon.pixels.size());
  data.push_back(icon.width);
  data.push_back(icon.height);
  // Alpha is forced to opaque: 0x00112233 goes out as 0xff112233. A 2 by 2 icon makes 6 longs in
  // all.
  for (const Color pixel : icon.pixels) data.push_back(static_cast<long>(0xff000000u | pixel));
  XChangeProperty(display, window, AtomNamed(display, "_NET_WM_ICON"), XA_CARDINAL, 32,
                  PropModeReplace, reinterpret_cast<const unsigned char*>(data.data()),
                  static_cast<int>(data.size()));
}

bool AnswerPing(Display* display, Window window, const XEvent& event) {
  // The format is checked before data.l is read, since other formats lay the same bytes out
  // differently.
  if (event.type != ClientMessage || event.xclient.format != 32 ||
      event.xclient.message_type != AtomNamed(display, "WM_PROTOCOLS") ||
      static_cast<Atom>(event.xclient.data.l[0]) != AtomNamed(display, "_NET_WM_PING")) {
    return false;
  }
  // The copy keeps the timestamp and window id in its data, by which the manager matches the
  // answer to its ping; only the destination window changes.
  XEvent answer = event;
  answer.xclient.window = DefaultRootWindow(display);
  (void)window;
  XSendEvent(display, DefaultRootWindow(display), False,
             SubstructureNotifyMask | SubstructureRedirectMask, &answer);
  // Left in the buffer, the answer could come too late and the manager take the program for hung.
  XFlush(display);
  return true;
}

// Only recognises the request; the window stays open until the caller acts.
bool IsCloseRequest(Display* display, const XEvent& event) {
  return event.type == ClientMessage && event.xclient.format == 32 &&
         event.xclient.message_type == AtomNamed(display, "WM_PROTOCOLS") &&
         static_cast<Atom>(event.xclient.data.l[0]) == AtomNamed(display, "WM_DELETE_WINDOW");
}

}  // namespace tessara
