#include "platform/sdl/start_environment.h"

#include <SDL.h>
#include <sys/resource.h>
#include <unistd.h>

#include <csignal>
#include <cstdlib>
#include <cstring>

#include "platform/sdl/wayland_seat.h"

namespace tessara {

namespace {
bool tookWaylandOverX = false;

bool HasXDisplay() {
  const char* display = SDL_getenv("DISPLAY");
  return display && *display;
}

// The video driver asked for, by SDL's hint or its variable; null for none.
const char* AskedDriver() {
  const char* asked = SDL_GetHint(SDL_HINT_VIDEODRIVER);
  return asked && *asked ? asked : nullptr;
}

// Whether a Wayland compositor may be there to ask: with nowhere to look
// for one, SDL fails on its own, and asking would only put libwayland's
// complaint on stderr a second time.
bool MayHaveAWaylandCompositor() {
  const char* name = SDL_getenv("WAYLAND_DISPLAY");
  return SDL_getenv("XDG_RUNTIME_DIR") || SDL_getenv("WAYLAND_SOCKET") || (name && *name == '/');
}

// Which of SDL's video drivers the program starts with, where the choice
// is SDL's own:
// - In a Wayland session that also offers X (Xwayland), SDL takes X, whose
//   windows the compositor scales on a scaled output. There the program
//   takes the Wayland driver, whose window has all the output's pixels.
// - SDL up to 2.26 crashes in SDL_Init under a Wayland compositor that
//   offers no seat. There the program takes the X server where there is
//   one, and otherwise ends with a message rather than a crash.
// A driver the user names stays theirs, and is only kept from that crash.
void ChooseVideoDriver(Platform& platform) {
  SDL_version linked{};
  SDL_GetVersion(&linked);
  const bool crashesWithoutASeat = linked.major == 2 && linked.minor <= 26;
  const char* asked = AskedDriver();
  const char* name = SDL_getenv("WAYLAND_DISPLAY");
  const bool waylandSession = name && *name;
  const bool willUseWayland = asked ? SDL_strncasecmp(asked, "wayland", 7) == 0 : !HasXDisplay();
  const bool mayPreferWayland = !asked && HasXDisplay() && waylandSession;
  if (!(willUseWayland && crashesWithoutASeat) && !mayPreferWayland) return;
  if (!MayHaveAWaylandCompositor()) return;

  const WaylandOffer offer = AskWaylandCompositor();
  if (mayPreferWayland) {
    if (offer.seat == WaylandSeat::kOffered && offer.largestOutputScale > 1) {
      SDL_SetHint(SDL_HINT_VIDEODRIVER, "wayland");
      tookWaylandOverX = true;
    }
    return;
  }
  if (offer.seat != WaylandSeat::kMissing) return;
  if (HasXDisplay()) {
    SDL_SetHintWithPriority(SDL_HINT_VIDEODRIVER, "x11", SDL_HINT_OVERRIDE);
    return;
  }
  platform.Fail("open the display", "",
                std::string("the Wayland compositor (WAYLAND_DISPLAY is ") +
                    (waylandSession ? name : "not set") +
                    ") offers no seat, no pointer or keyboard, and SDL " +
                    std::to_string(linked.major) + "." + std::to_string(linked.minor) +
                    " cannot start without one");
}

// Where no session bus is named and none sits at the usual place, SDL's
// D-Bus calls would start one (dbus-launch and a dbus-daemon) that outlives
// the program and, for a user without a writable home, costs seconds at
// every start. A bus the session names or provides is used as before.
void KeepFromStartingASessionBus() {
  if (std::getenv("DBUS_SESSION_BUS_ADDRESS")) return;
  if (const char* runtime = std::getenv("XDG_RUNTIME_DIR"); runtime && *runtime) {
    const std::string bus = std::string(runtime) + "/bus";
    if (access(bus.c_str(), F_OK) == 0) return;
  }
  setenv("DBUS_SESSION_BUS_ADDRESS", "disabled:", 0);
}

}  // namespace

bool TookWaylandOverX() { return tookWaylandOverX; }

bool WillUseX11() {
  if (const char* asked = AskedDriver()) return SDL_strncasecmp(asked, "x11", 3) == 0;
  return HasXDisplay();
}

// `what` SDL said, with where it looked: the X display and, where one is
// named or the Wayland driver was asked for, the Wayland one.
std::string NoDisplayReason(const std::string& what) {
  const auto named = [](const char* variable) {
    const char* value = std::getenv(variable);
    return std::string(variable) + (value && *value ? std::string(" is ") + value : " is not set");
  };
  std::string where = named("DISPLAY");
  const char* wayland = std::getenv("WAYLAND_DISPLAY");
  const char* asked = AskedDriver();
  if ((wayland && *wayland) || (asked && SDL_strncasecmp(asked, "wayland", 7) == 0)) {
    where += ", " + named("WAYLAND_DISPLAY");
  }
  std::string reason = what + " (" + where + ")";
  // Too few files allowed open makes the connection fail in ways SDL
  // reports as no window system at all.
  constexpr rlim_t kFewOpenFiles = 64;
  if (rlimit files{}; getrlimit(RLIMIT_NOFILE, &files) == 0 && files.rlim_cur < kFewOpenFiles) {
    reason += "; at most " + std::to_string(files.rlim_cur) +
              " files may be open at once (ulimit -n), which may be too few";
  }
  return reason;
}
void PrepareSdlStart(Platform& platform) {
  // Without this SDL makes the window's own pixels through a hidden GL
  // renderer, which costs far more than it saves. Normal priority, so the
  // environment can still say otherwise.
  SDL_SetHint(SDL_HINT_FRAMEBUFFER_ACCELERATION, "0");
  // A borderless full-screen window needs none of libdecor's decorations,
  // and where it finds no plugin for them libdecor says so on stderr.
  SDL_SetHint(SDL_HINT_VIDEO_WAYLAND_ALLOW_LIBDECOR, "0");
  // Every press on the window counts, the one that gives it the focus
  // included. SDL's X11 driver drops a press it reads within 10 ms of
  // reading the focus coming in: a click made while the window shows, read
  // with the focus at the first step, and the click with which a window
  // manager focuses the window and then passes it on. Not the user's to
  // turn off: the click is the program's one input.
  SDL_SetHintWithPriority(SDL_HINT_MOUSE_FOCUS_CLICKTHROUGH, "1", SDL_HINT_OVERRIDE);
  ChooseVideoDriver(platform);
  // Tessara reads no keys, so the X input method needs no compose table;
  // reading the locale's one costs some 15 ms before the window can show.
  // A table the user names stays theirs. Only for X: xkbcommon, which
  // reads the table under Wayland, says it cannot read /dev/null.
  if (WillUseX11()) setenv("XCOMPOSEFILE", "/dev/null", 0);
  KeepFromStartingASessionBus();
  // A write cut short by a file size limit should fail with a message, not
  // kill the program.
  std::signal(SIGXFSZ, SIG_IGN);
  // An X server that goes away mid-request should end the program with its
  // message about the lost display, not silently through SIGPIPE.
  std::signal(SIGPIPE, SIG_IGN);
}

bool IsOffscreenDriver(const char* driver) {
  return driver && (std::strcmp(driver, "offscreen") == 0 || std::strcmp(driver, "dummy") == 0);
}

}  // namespace tessara
