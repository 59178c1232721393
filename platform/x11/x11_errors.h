// What the program does when the X server refuses a request or goes away:
// a window destroyed from outside is a close request, and a lost connection
// one clear line on standard error and status 1.
#pragma once

#include <X11/Xlib.h>

namespace tessara {

// From here on, errors about `window` (someone destroyed it) are noted
// instead of ending the program, and a lost connection to the X server
// ends it with a line naming the display. Other errors end it with a line
// naming the request.
void WatchX11Window(Display* display, Window window);
// Whether the watched window was destroyed from outside.
bool X11WindowGone();
// Notes that the server said the watched window was destroyed.
void NoteX11WindowGone();

}  // namespace tessara
