#include "platform/sdl/sdl_platform.h"

#include <algorithm>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstdlib>

#include "platform/failure_screen.h"
#include "platform/files.h"
#include "platform/sdl/failure_signals.h"
#include "platform/sdl/start_environment.h"
#include "platform/sdl/wayland_full_screen.h"
#include "platform/sdl/wayland_window_without_gl.h"
#include "platform/sdl/x11_background.h"
#include "platform/sdl/x11_desktop.h"
#include "platform/sdl/x11_errors.h"
#include "platform/sdl/x11_full_screen.h"
#include "platform/sdl/x11_handles.h"
#include "platform/sdl/x11_message_text.h"
#include "platform/system_clock.h"
#include "platform/unpaced_switch.h"

namespace tessara {

namespace {

// An SDL surface holding `picture`, opaque, for the window icon.
SdlSurface SurfaceFromImage(const Image& picture) {
  SdlSurface surface(SDL_CreateRGBSurfaceWithFormat(0, picture.width, picture.height, 32,
                                                    SDL_PIXELFORMAT_ARGB8888));
  if (!surface) return nullptr;
  for (int y = 0; y < picture.height; ++y) {
    auto* row =
        reinterpret_cast<Uint32*>(static_cast<Uint8*>(surface->pixels) + y * surface->pitch);
    for (int x = 0; x < picture.width; ++x) row[x] = 0xFF000000u | picture.At(x, y);
  }
  return surface;
}

}  // namespace

namespace {
constexpr char kWindowTitle[] = "Tessara";
}  // namespace

SdlPlatform::SdlPlatform(Image startupIcon) : startupIcon_(std::move(startupIcon)) {
  PrepareSdlStart(*this);
  if (WillUseX11()) desktop_ = LookAtX11Desktop();
  // Which renderer SDL would hand the window is found out beside the start
  // of SDL's video system, in a child; a renderer the user names is theirs.
  // Where the X server offers no direct rendering, OpenGL could only
  // rasterise on the CPU, and the child need not load it to say so.
  if (!SDL_GetHint(SDL_HINT_RENDER_DRIVER)) {
    if (desktop_.answered && !desktop_.directRendering) {
      knownRenderer_ = ProbedRenderer::kCpuRasteriser;
    } else {
      probe_ = std::make_unique<RendererProbe>();
    }
  }
  if (SDL_Init(SDL_INIT_VIDEO) != 0) Fail("open the display", "", NoDisplayReason(SDL_GetError()));
  session_.videoStarted = true;
  // An off-screen driver shows nothing: use one only where it was asked for.
  if (!SDL_getenv("SDL_VIDEODRIVER") && IsOffscreenDriver(SDL_GetCurrentVideoDriver())) {
    session_.videoStarted = false;
    Fail("open the display", "", NoDisplayReason("no window system answers"));
  }
}

SdlPlatform::SdlSession::~SdlSession() {
  if (videoStarted) SDL_Quit();
}

void SdlPlatform::CreateWindow() {
  SDL_Rect bounds{};
  if (SDL_GetDisplayBounds(0, &bounds) != 0) Fail("find the screen's size", "", SDL_GetError());
  const char* driver = SDL_GetCurrentVideoDriver();
  // On an X server the program asked about, it asks for the full-screen
  // state itself where a window manager runs, and SDL does not.
  const bool ownFullScreen = desktop_.answered && driver && SDL_strcmp(driver, "x11") == 0;
  asksX11FullScreen_ = ownFullScreen && desktop_.windowManager;
  const Uint32 fullScreen = ownFullScreen ? 0 : SDL_WINDOW_FULLSCREEN_DESKTOP;
  const Uint32 flags =
      fullScreen | SDL_WINDOW_BORDERLESS | SDL_WINDOW_HIDDEN | SDL_WINDOW_ALLOW_HIGHDPI;
  // A window that loads no OpenGL where the program's own buffers will
  // show it, and SDL's own where that cannot be had.
  const char* asked = SDL_GetHint(SDL_HINT_RENDER_DRIVER);
  if (WindowCanGoWithoutGl({asked ? asked : "", ProbedRenderer::kUnknown, driver ? driver : ""})) {
    if (const Uint32 withoutGl = PrepareWaylandWindowWithoutGl()) {
      window_.reset(SDL_CreateWindow(kWindowTitle, bounds.x, bounds.y, bounds.w, bounds.h,
                                     flags | withoutGl));
      if (window_) return;
    }
  }
  window_.reset(SDL_CreateWindow(kWindowTitle, bounds.x, bounds.y, bounds.w, bounds.h, flags));
}

void SdlPlatform::ShowWindow() {
  // Full-screen state, so that window managers and compositors put the
  // window over their panels, docks and toolbars. On a scaled Wayland
  // output the window's pixels are its physical ones, so that one image
  // pixel is one screen pixel. On an X server with no window manager, the
  // window sits at the display's bounds and covers it without asking; with
  // one, the window is mapped in that state. SDL would ask after the map
  // and wait 100 ms for the window to move or change size, which one made
  // at the screen's bounds never does.
  CreateWindow();
  // SDL's own Wayland window needs a working OpenGL (EGL). Where the
  // program could not have one without and OpenGL is broken, and the
  // program took Wayland over the session's X server, the X server shows
  // the window instead.
  if (!window_ && TookWaylandOverX()) {
    SDL_VideoQuit();
    if (SDL_VideoInit("x11") == 0) CreateWindow();
  }
  if (!window_) {
    std::string reason = SDL_GetError();
    const char* driver = SDL_GetCurrentVideoDriver();
    if (driver && SDL_strcmp(driver, "wayland") == 0 && reason.find("EGL") != std::string::npos) {
      reason += " (SDL's Wayland driver makes every window with OpenGL, which does not work here)";
    }
    Fail("create the window", "", reason);
  }
  const bool madeWithoutGl = (SDL_GetWindowFlags(window_.get()) & SDL_WINDOW_VULKAN) != 0;
  if (const SdlSurface icon = SurfaceFromImage(startupIcon_))
    SDL_SetWindowIcon(window_.get(), icon.get());

  // The window shows at once, black, while the renderer is still being
  // chosen: the X server paints it, so showing it needs no upload.
  bool serverPaintsBlack = LetServerPaintWindowBlack(window_.get());
  if (asksX11FullScreen_) AskX11FullScreen(window_.get(), /*mapped=*/false);
  const Window shownWindow = X11HandlesOf(window_.get()).window;
  SDL_ShowWindow(window_.get());
  // Asked again once mapped, as a window manager that reads the state only
  // from a request may not have seen it at the map (sway's Xwayland, at
  // times, under load); asking for a state the window has changes nothing.
  if (asksX11FullScreen_) AskX11FullScreen(window_.get(), /*mapped=*/true);
  // Not on the first display's output: where the compositor puts a new
  // full-screen window, the one with the focus.
  LetCompositorChooseOutput(window_.get());

  const ProbedRenderer probed = probe_ ? probe_->Answer() : knownRenderer_;
  probe_.reset();
  presenter_ = std::make_unique<Presenter>(*this, window_.get(), probed);
  // SDL's OpenGL renderer hides and destroys the window, loads OpenGL
  // (some 100 ms) and only then shows a new one: loaded first, while the
  // window still shows, no click falls through to what lies beneath it.
  const bool loadedOpenGl = presenter_->TriesRendererFirst() && LoadOpenGlBeforeRenderer();
  // A click made on the window so far is taken into SDL's own queue, where
  // it waits for the first step: an OpenGL renderer makes the window anew,
  // and what the window system still held for the old one goes with it.
  SDL_PumpEvents();
  // An OpenGL renderer makes the window anew, even one the presenter made
  // only to ask what it is and then dropped.
  serverPaintsBlack = LetServerPaintWindowBlack(window_.get());
  presenter_->Start();
  // The renderer's window holds OpenGL loaded for as long as it needs it.
  if (loadedOpenGl) SDL_GL_UnloadLibrary();
  // SDL maps a window it made anew at once, without the state asked for.
  if (asksX11FullScreen_ && X11HandlesOf(window_.get()).window != shownWindow)
    AskX11FullScreen(window_.get(), /*mapped=*/true);
  // A window made without OpenGL was made anew by the GPU's renderer, and
  // SDL's new one names the first display's output again.
  if (madeWithoutGl && probed == ProbedRenderer::kAccelerated) {
    LetCompositorChooseOutput(window_.get());
  }
  screen_.Watch(window_.get());
  // The window as it stays: a renderer may have made it anew.
  WatchX11Window(window_.get());
  // The program's switch, or SDL's own setting for its renderers, turns the
  // pacing off on every path.
  paced_ = !UnpacedRequested() && SDL_GetHintBoolean(SDL_HINT_RENDER_VSYNC, SDL_TRUE);

  // The backing image starts black, as the window.
  if (!serverPaintsBlack || presenter_->NeedsFirstFill()) BackingImage().MarkAllChanged();
  PresentChanges(PresentTiming::kAtOnce);
  windowShown_ = true;
}

bool SdlPlatform::LoadOpenGlBeforeRenderer() {
  // SDL's X11 driver alone makes the window anew, and for the renderer it
  // picks by default; OpenGL ES, where named, loads by other attributes.
  const char* driver = SDL_GetCurrentVideoDriver();
  const char* asked = SDL_GetHint(SDL_HINT_RENDER_DRIVER);
  if (!driver || SDL_strcmp(driver, "x11") != 0) return false;
  if (asked && *asked && SDL_strcasecmp(asked, "opengl") != 0) return false;
  // Where the X server refuses OpenGL, the renderer route finds that out
  // and goes another way; its error must not end the program here.
  X11ErrorTrap trap(window_.get());
  return SDL_GL_LoadLibrary(nullptr) == 0;
}

void SdlPlatform::SetWindowIcon(const std::string& path) {
  const SdlSurface icon = SurfaceFromImage(LoadPictureOrFail("load the icon file", path));
  if (!icon) Fail("load the icon file", path, SDL_GetError());
  SDL_SetWindowIcon(window_.get(), icon.get());
}

void SdlPlatform::Present(const std::vector<PixelRect>& changes, PresentTiming timing) {
  const bool waits = paced_ && timing == PresentTiming::kAtNextRefresh;
  presenter_->WaitForVerticalBlank(waits);
  if (waits) presenter_->WaitForRefresh();
  presenter_->Present(changes);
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
    EndTheBoxWithTheProgramOnSignals();
    WatchForksForTheBox(true);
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
    WatchForksForTheBox(false);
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
  RequestEndOnSignals();
  // A click made before the message showed does not answer it, nor does
  // one still in the window system's queue.
  SDL_PumpEvents();
  SDL_FlushEvent(SDL_MOUSEBUTTONDOWN);
  PresentChanges(PresentTiming::kAtOnce);
  while (!EndRequested() && !X11WindowDestroyed()) {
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
  const auto directory = ExecutableDirectory();
  if (!directory) Fail(directory.error().operation, "/proc/self/exe", directory.error().reason);
  return *directory;
}

CoverageMask SdlPlatform::RenderText(const std::string& text, double points) {
  auto letters = font_.Render(text, points);
  if (!letters)
    Fail("draw the caption with the font", letters.error().file, letters.error().reason);
  return std::move(*letters);
}

}  // namespace tessara
