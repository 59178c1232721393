#include "platform/sdl/x11_desktop.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>

#include <initializer_list>

namespace tessara {

namespace {
bool refused = false;
extern "C" int NoteRefusal(Display*, XErrorEvent*) {
  refused = true;
  return 0;
}

// The window a window manager names on `window` as its own, or 0.
Window SupportingWindow(Display* display, Window window, Atom check) {
  Atom type = 0;
  int format = 0;
  unsigned long count = 0, left = 0;
  unsigned char* data = nullptr;
  Window named = 0;
  if (XGetWindowProperty(display, window, check, 0, 1, False, XA_WINDOW, &type, &format, &count,
                         &left, &data) == Success &&
      data && type == XA_WINDOW && format == 32 && count == 1) {
    named = *reinterpret_cast<Window*>(data);
  }
  if (data) XFree(data);
  return named;
}
}  // namespace

X11Desktop LookAtX11Desktop() {
  Display* display = XOpenDisplay(nullptr);
  if (!display) return {};
  X11Desktop desktop;
  desktop.answered = true;
  // A window manager that follows the desktop's conventions names a window
  // of its own on the root window, and that window names itself; a stale
  // name left by one that has gone names a window that no longer exists.
  refused = false;
  const auto previous = XSetErrorHandler(NoteRefusal);
  const Atom check = XInternAtom(display, "_NET_SUPPORTING_WM_CHECK", False);
  const Window named = SupportingWindow(display, DefaultRootWindow(display), check);
  desktop.windowManager = named != 0 && SupportingWindow(display, named, check) == named;
  XSync(display, False);
  if (refused) desktop.windowManager = false;
  XSetErrorHandler(previous);
  // Mesa's drivers draw on a GPU through DRI2 or DRI3, NVIDIA's through its
  // own extension; without any, OpenGL there is a rasteriser on the CPU or
  // sent to the server indirectly.
  int opcode = 0, event = 0, error = 0;
  for (const char* extension : {"DRI3", "DRI2", "NV-GLX"}) {
    if (XQueryExtension(display, extension, &opcode, &event, &error))
      desktop.directRendering = true;
  }
  XCloseDisplay(display);
  return desktop;
}

}  // namespace tessara
