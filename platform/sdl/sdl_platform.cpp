#include "platform/sdl/sdl_platform.h"

#include <SDL_ttf.h>
#include <fcntl.h>
#include <pthread.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "platform/files.h"
#include "platform/sdl/failure_screen.h"
#include "platform/sdl/sdl_picture.h"
#include "platform/sdl/wayland_full_screen.h"
#include "platform/sdl/wayland_seat.h"
#include "platform/sdl/x11_background.h"
#include "platform/sdl/x11_errors.h"
#include "platform/sdl/x11_message_text.h"
#include "platform/system_clock.h"

namespace tessara {

namespace {
constexpr char kWindowTitle[] = "Tessara";

bool IsOffscreenDriver(const char* driver) {
  return driver && (std::strcmp(driver, "offscreen") == 0 || std::strcmp(driver, "dummy") == 0);
}

// The message box runs in a child process that SDL forks and this one waits
// for. Ending only this one would leave the box standing, so the children go
// first; then the signal ends the program as usual. Only async-signal-safe
// calls in here.
extern "C" void EndWithTheMessageBox(int signalNumber) {
  char path[64] = "/proc/self/task/";
  char digits[16];
  int count = 0;
  for (pid_t pid = getpid(); pid > 0 && count < 15; pid /= 10)
    digits[count++] = static_cast<char>('0' + pid % 10);
  std::size_t length = std::strlen(path);
  while (count > 0) path[length++] = digits[--count];
  std::memcpy(path + length, "/children", sizeof "/children");

  const int children = open(path, O_RDONLY | O_CLOEXEC);
  if (children >= 0) {
    char list[512];
    const ssize_t size = read(children, list, sizeof list);
    close(children);
    pid_t child = 0;
    for (ssize_t i = 0; i <= size; ++i) {
      if (i < size && list[i] >= '0' && list[i] <= '9') {
        child = child * 10 + (list[i] - '0');
      } else if (child > 0) {
        // Reaped here, so that no finished child is left behind for
        // whoever inherits it.
        kill(child, SIGKILL);
        while (waitpid(child, nullptr, 0) < 0 && errno == EINTR) {
        }
        child = 0;
      }
    }
  }
  // The program ends as the signal ends it, without a core file for SIGQUIT.
  const rlimit noCore{0, 0};
  setrlimit(RLIMIT_CORE, &noCore);
  signal(signalNumber, SIG_DFL);
  raise(signalNumber);
}

// The signals that end the program while its failure message stands: a
// terminal's interrupt, hang-up and quit as well as a plain termination.
constexpr int kEndingSignals[] = {SIGTERM, SIGINT, SIGHUP, SIGQUIT};

// Set while SDL's message box is being opened: the child it forks for the
// box (or for zenity) then ends with the program, even one killed outright.
pid_t boxParent = 0;
extern "C" void EndBoxWithTheProgram() {
  if (boxParent == 0) return;
  prctl(PR_SET_PDEATHSIG, SIGKILL);
  // The program may have ended between the fork and the line above.
  if (getppid() != boxParent) _exit(EXIT_FAILURE);
}

// Set by SIGTERM and SIGINT while the failure message is on the window.
volatile std::sig_atomic_t endRequested = 0;
extern "C" void RequestEnd(int) { endRequested = 1; }

bool HasXDisplay() {
  const char* display = SDL_getenv("DISPLAY");
  return display && *display;
}

// The video driver asked for, by SDL's hint or its variable; null for none.
const char* AskedDriver() {
  const char* asked = SDL_GetHint(SDL_HINT_VIDEODRIVER);
  return asked && *asked ? asked : nullptr;
}

// Whether SDL will take the X11 driver: the one asked for, else the first
// it tries where there is an X display.
bool WillUseX11() {
  if (const char* asked = AskedDriver()) return SDL_strncasecmp(asked, "x11", 3) == 0;
  return HasXDisplay();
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
void ChooseVideoDriver(SdlPlatform& platform) {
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

// Whether `program` is an executable file in one of PATH's directories.
bool IsOnPath(const std::string& program) {
  const char* path = std::getenv("PATH");
  if (!path) return false;
  const std::string directories = path;
  for (std::size_t start = 0; start <= directories.size();) {
    const std::size_t end = std::min(directories.find(':', start), directories.size());
    const std::string directory = directories.substr(start, end - start);
    const std::string file = (directory.empty() ? "." : directory) + "/" + program;
    if (access(file.c_str(), X_OK) == 0) return true;
    start = end + 1;
  }
  return false;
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
}  // namespace

SdlPlatform::SdlPlatform(Image startupIcon) : startupIcon_(std::move(startupIcon)) {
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
  ChooseVideoDriver(*this);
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
  // Which renderer SDL would hand the window is found out beside the start
  // of SDL's video system, in a child; a renderer the user names is theirs.
  if (!SDL_GetHint(SDL_HINT_RENDER_DRIVER)) probe_ = std::make_unique<RendererProbe>();
  if (SDL_Init(SDL_INIT_VIDEO) != 0) Fail("open the display", "", NoDisplayReason(SDL_GetError()));
  session_.videoStarted = true;
  // An off-screen driver shows nothing: use one only where it was asked for.
  if (!SDL_getenv("SDL_VIDEODRIVER") && IsOffscreenDriver(SDL_GetCurrentVideoDriver())) {
    session_.videoStarted = false;
    Fail("open the display", "", NoDisplayReason("no window system answers"));
  }
}

SdlPlatform::SdlSession::~SdlSession() {
  if (TTF_WasInit()) TTF_Quit();
  if (videoStarted) SDL_Quit();
}

void SdlPlatform::ShowWindow() {
  // Full-screen state, so that window managers and compositors put the
  // window over their panels, docks and toolbars. On a scaled Wayland
  // output the window's pixels are its physical ones, so that one image
  // pixel is one screen pixel. Where no window manager
  // answers, the window still sits at the display's bounds and covers it.
  SDL_Rect bounds{};
  if (SDL_GetDisplayBounds(0, &bounds) != 0) Fail("find the screen's size", "", SDL_GetError());
  window_.reset(SDL_CreateWindow(kWindowTitle, bounds.x, bounds.y, bounds.w, bounds.h,
                                 SDL_WINDOW_FULLSCREEN_DESKTOP | SDL_WINDOW_BORDERLESS |
                                     SDL_WINDOW_HIDDEN | SDL_WINDOW_ALLOW_HIGHDPI));
  if (!window_) Fail("create the window", "", SDL_GetError());
  if (const SdlSurface icon = SurfaceFromImage(startupIcon_))
    SDL_SetWindowIcon(window_.get(), icon.get());

  // The window shows at once, black, while the renderer is still being
  // chosen: the X server paints it, so showing it needs no upload.
  bool serverPaintsBlack = LetServerPaintWindowBlack(window_.get());
  SDL_ShowWindow(window_.get());
  // Not on the first display's output: where the compositor puts a new
  // full-screen window, the one with the focus.
  LetCompositorChooseOutput(window_.get());

  const ProbedRenderer probed = probe_ ? probe_->Answer() : ProbedRenderer::kUnknown;
  probe_.reset();
  // A click made on the window so far is taken into SDL's own queue, where
  // it waits for the first step: an OpenGL renderer makes the window anew,
  // and what the window system still held for the old one goes with it.
  SDL_PumpEvents();
  presenter_ = std::make_unique<Presenter>(*this, window_.get(), probed);
  // An OpenGL renderer makes the window anew, even one the presenter made
  // only to ask what it is and then dropped.
  serverPaintsBlack = LetServerPaintWindowBlack(window_.get());
  InstallBackingImage(presenter_->CreateImage());
  screen_.Watch(window_.get());
  // The window as it stays: a renderer may have made it anew.
  WatchX11Window(window_.get());
  // SDL's own setting for its renderers turns the pacing off on every path.
  paced_ = SDL_GetHintBoolean(SDL_HINT_RENDER_VSYNC, SDL_TRUE);

  // The backing image starts black, as the window.
  if (!serverPaintsBlack || presenter_->NeedsFirstFill()) BackingImage().MarkAllChanged();
  PresentChanges(PresentTiming::kAtOnce);
  windowShown_ = true;
}

void SdlPlatform::SetWindowIcon(const std::string& path) {
  std::string reason;
  const SdlSurface icon = LoadPictureSurface(path, reason);
  if (!icon) Fail("load the icon file", path, reason);
  SDL_SetWindowIcon(window_.get(), icon.get());
}

void SdlPlatform::Present(const std::vector<PixelRect>& changes, PresentTiming timing) {
  const bool waits = paced_ && timing == PresentTiming::kAtNextRefresh;
  presenter_->WaitForVerticalBlank(waits);
  if (waits) presenter_->WaitForRefresh();
  if (std::unique_ptr<Surface> renewed = presenter_->Present(BackingImage(), changes)) {
    InstallBackingImage(std::move(renewed));
  }
}

bool SdlPlatform::EventsMayBeWaiting() {
  // A window destroyed from outside is closed, as by the window manager.
  if (X11WindowDestroyed()) return true;
  // SDL's reading of the window system's events costs several system calls
  // a step, most of them reads that find nothing. It is skipped where the X
  // connection shows nothing to read; SDL's own work (a quit from a signal,
  // keeping the screen saver off) still gets its turn at least every
  // kLongestUnreadMs.
  const Uint64 now = SDL_GetTicks64();
  if (presenter_->NothingToRead() && now - lastEventRead_ < kLongestUnreadMs &&
      !SDL_HasEvents(SDL_FIRSTEVENT, SDL_LASTEVENT)) {
    return false;
  }
  lastEventRead_ = now;
  return true;
}

Platform::WindowEvent SdlPlatform::NextEvent() {
  if (X11WindowDestroyed()) return WindowEvent::kCloseRequest;
  SDL_Event event;
  while (SDL_PollEvent(&event)) {
    if (const WindowEvent meaning = HandleEvent(event); meaning != WindowEvent::kNone) {
      return meaning;
    }
  }
  return WindowEvent::kNone;
}

Platform::WindowEvent SdlPlatform::HandleEvent(const SDL_Event& event) {
  switch (event.type) {
    case SDL_QUIT:
      return WindowEvent::kCloseRequest;
    case SDL_MOUSEBUTTONDOWN:
      return WindowEvent::kClick;
    case SDL_WINDOWEVENT:
      switch (event.window.event) {
        case SDL_WINDOWEVENT_CLOSE:
          return WindowEvent::kCloseRequest;
        case SDL_WINDOWEVENT_SIZE_CHANGED:
          // Where the window's pixels must be made anew, the next present
          // makes the backing image the new size and shows all of it.
          if (presenter_->WindowResized()) BackingImage().MarkAllChanged();
          break;
        case SDL_WINDOWEVENT_EXPOSED:
          // The screen lost its copy of the window: all of it goes again.
          BackingImage().MarkAllChanged();
          break;
        default:
          break;
      }
      break;
    case SDL_SYSWMEVENT:
      if (IsX11WindowDestroyedEvent(event)) return WindowEvent::kCloseRequest;
      screen_.Follow(event);
      break;
    default:
      break;
  }
  return WindowEvent::kNone;
}

void SdlPlatform::WaitForEvent(double seconds) {
  const int milliseconds = std::max(1, static_cast<int>(std::ceil(seconds * 1000.0)));
  // Only waits: the event stays queued for the next PumpEvents.
  (void)SDL_WaitEventTimeout(nullptr, milliseconds);
}

void SdlPlatform::ExitProgram(int status) {
  // The window goes now, so that the screen clears at once; so do the
  // fonts. SDL's video system is left to the end of the process: shutting
  // it down reads the replies of SDL's second X connection, where a wake-up
  // sent to the window just before it closed comes back as an error that
  // would end the program with status 1.
  presenter_.reset();
  window_.reset();
  font_.Close();
  probe_.reset();
  std::exit(status);
}

void SdlPlatform::EndProcess() { ExitProgram(EXIT_SUCCESS); }

void SdlPlatform::ReportFailureAndEnd(const std::string& message) {
  std::fprintf(stderr, "tessara: %s\n", message.c_str());
  std::fflush(stderr);
  // A failure while telling of one is only said on standard error.
  if (reportingFailure_) ExitProgram(EXIT_FAILURE);
  reportingFailure_ = true;
  if (session_.videoStarted) {
    // SDL's own handlers would only queue a quit that nobody reads while
    // the box stands: SIGTERM and SIGINT must still end the program.
    for (const int signalNumber : kEndingSignals) std::signal(signalNumber, EndWithTheMessageBox);
    boxParent = getpid();
    static const bool forksWatched = pthread_atfork(nullptr, nullptr, EndBoxWithTheProgram) == 0;
    (void)forksWatched;  // without it the box only outlives a program killed outright
    // On Wayland the box is another program's window (zenity), which the
    // compositor would open behind the full-screen one: the window goes
    // first, where the box can show. Without zenity the window itself says
    // it, so it stays.
    const char* driver = SDL_GetCurrentVideoDriver();
    if (window_ && driver && SDL_strcmp(driver, "wayland") == 0 && IsOnPath("zenity")) {
      SDL_HideWindow(window_.get());
    }
    const std::string boxText = LayOutForMessageBox(message, window_.get());
    const int boxFailed = SDL_ShowSimpleMessageBox(SDL_MESSAGEBOX_ERROR, kWindowTitle,
                                                   boxText.c_str(), window_.get());
    boxParent = 0;
    // No box here (an X server without core fonts, no zenity under
    // Wayland): the window itself says it.
    if (boxFailed != 0) ShowFailureOnWindow(message);
  }
  ExitProgram(EXIT_FAILURE);
}

void SdlPlatform::ShowFailureOnWindow(const std::string& message) {
  // A failure while the window's pixels are made anew is told on standard
  // error and in the box only: the window has no pixels to draw it on.
  if (!windowShown_ || !presenter_->HoldsWindowPixels() ||
      !DrawFailureScreen(BackingImage(), font_, message)) {
    return;
  }
  endRequested = 0;
  for (const int signalNumber : kEndingSignals) std::signal(signalNumber, RequestEnd);
  // A click made before the message showed does not answer it, nor does
  // one still in the window system's queue.
  SDL_PumpEvents();
  SDL_FlushEvent(SDL_MOUSEBUTTONDOWN);
  PresentChanges(PresentTiming::kAtOnce);
  while (!endRequested && !X11WindowDestroyed()) {
    SDL_Event event;
    // SDL goes on waiting after a signal; the flag it set is looked at
    // after the next event or a quarter of a second.
    if (!SDL_WaitEventTimeout(&event, 250)) continue;
    // A click or a close request answers the message.
    if (HandleEvent(event) != WindowEvent::kNone) return;
    // A window of a new size gets the message laid out anew.
    if (event.type == SDL_WINDOWEVENT && event.window.event == SDL_WINDOWEVENT_SIZE_CHANGED) {
      PresentChanges(PresentTiming::kAtOnce);
      if (!DrawFailureScreen(BackingImage(), font_, message)) return;
    }
    PresentChanges(PresentTiming::kAtOnce);
  }
}

double SdlPlatform::SecondsSinceMidnight() { return LocalSecondsSinceMidnight(); }

std::string SdlPlatform::ProgramDirectory() {
  FileError error;
  const auto directory = ExecutableDirectory(&error);
  if (!directory) Fail(error.operation, "/proc/self/exe", error.reason);
  return *directory;
}

Image SdlPlatform::LoadPicture(const std::string& path) {
  std::string reason;
  auto picture = LoadPictureFile(path, reason);
  if (!picture) Fail("load the picture", path, reason);
  return std::move(*picture);
}

CoverageMask SdlPlatform::RenderText(const std::string& text, double points) {
  std::string file, reason;
  auto letters = font_.Render(text, points, file, reason);
  if (!letters) Fail("draw the caption with the font", file, reason);
  return std::move(*letters);
}

}  // namespace tessara
