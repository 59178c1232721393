// The program's one X window and what it tells the window manager: its
// names, its icon, no frame, and the full-screen state from its first map;
// and what the program reads of the screen: the monitor it covers and that
// monitor's refresh rate.
#pragma once

#include <X11/Xlib.h>

#include "platform/image.h"
#include "platform/surface.h"

namespace tessara {

// Whether a window manager that follows the desktop's conventions runs:
// one names a window of its own on the root window, and that window names
// itself; a stale name left by one that has gone names a window that no
// longer exists.
bool WindowManagerRuns(Display* display);

// The monitor the window covers: the primary one, else the first RandR
// lists; the whole screen where RandR lists none.
PixelRect ChosenMonitor(Display* display);

// The refresh period, in seconds, of the mode that shows `monitor`'s
// top-left corner; 1/60 where the server reports no rate.
double RefreshPeriodOf(Display* display, const PixelRect& monitor);

// Creates the window over `bounds`, unmapped: black (the server paints it
// so), without a frame, named "Tessara" of class "tessara", taking button
// presses, keys, exposures and its own structure changes, closing through
// WM_DELETE_WINDOW, and mapped full screen where `fullScreen` says so.
Window CreateProgramWindow(Display* display, const PixelRect& bounds, bool fullScreen);

// Asks the window manager for the full-screen state of a mapped window
// (one that reads the state only from a request may have missed it at the
// map).
void AskFullScreen(Display* display, Window window);

// `icon` as the window's _NET_WM_ICON.
void SetWindowIconProperty(Display* display, Window window, const Image& icon);

// Whether `event` is the window manager's ping, which is then answered.
bool AnswerPing(Display* display, Window window, const XEvent& event);
// Whether `event` is the window manager's close request.
bool IsCloseRequest(Display* display, const XEvent& event);

}  // namespace tessara
