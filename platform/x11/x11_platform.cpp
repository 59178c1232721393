#include "platform/x11/x11_platform.h"

#include <X11/Xutil.h>
#include <X11/keysym.h>
#include <poll.h>
#include <sys/resource.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iterator>

#include "platform/end_signals.h"
#include "platform/failure_screen.h"
#include "platform/files.h"
#include "platform/system_clock.h"
#include "platform/unpaced_switch.h"
#include "platform/x11/x11_errors.h"
#include "platform/x11/x11_window.h"

namespace tessara {

namespace {

// Too few files allowed open makes the connection, or any file, fail in
// ways that do not say so; where the limit is that low, the message says it.
std::string FewOpenFilesNote() {
  constexpr rlim_t kFewOpenFiles = 64;
  if (rlimit files{}; getrlimit(RLIMIT_NOFILE, &files) == 0 && files.rlim_cur < kFewOpenFiles) {
    return "; at most " + std::to_string(files.rlim_cur) +
           " files may be open at once (ulimit -n), which may be too few";
  }
  return {};
}

// Why no X server answered, with where the program looked.
std::string NoDisplayReason() {
  const char* named = std::getenv("DISPLAY");
  return std::string("no X server answers (DISPLAY is ") + (named && *named ? named : "not set") +
         ")" + FewOpenFilesNote();
}

// Buttons 4 to 7 are a wheel's turns, not presses.
bool IsPress(const XEvent& event) {
  return event.type == ButtonPress && (event.xbutton.button < 4 || event.xbutton.button > 7);
}

PixelRect Intersection(const PixelRect& a, const PixelRect& b) {
  const int left = std::max(a.x, b.x), top = std::max(a.y, b.y);
  const int right = std::min(a.x + a.width, b.x + b.width);
  const int bottom = std::min(a.y + a.height, b.y + b.height);
  if (right <= left || bottom <= top) return {};
  return {left, top, right - left, bottom - top};
}

}  // namespace

X11Platform::X11Platform(Image startupIcon) : startupIcon_(std::move(startupIcon)) {
  // A write cut short by a file size limit should fail with a message, not
  // kill the program; an X server that goes away mid-request should end it
  // with its message about the lost display, not silently through SIGPIPE.
  std::signal(SIGXFSZ, SIG_IGN);
  std::signal(SIGPIPE, SIG_IGN);
  paced_ = !UnpacedRequested();
  errno = 0;
  display_ = XOpenDisplay(nullptr);
  // Xlib says no more than that it could not connect; short of memory, the
  // system said so.
  if (!display_ && errno == ENOMEM) Fail("go on", "", "out of memory");
  if (!display_) Fail("open the display", "", NoDisplayReason());
  // Ctrl+C and a plain termination end the program as the window manager's
  // close does.
  CatchEndingSignals(/*alsoHangUpAndQuit=*/false);
}

X11Platform::~X11Platform() {
  image_.reset();
  if (display_) XCloseDisplay(display_);
}

void X11Platform::ShowWindow() {
  const int screen = DefaultScreen(display_);
  visual_ = DefaultVisual(display_, screen);
  depth_ = DefaultDepth(display_, screen);
  screenWidth_ = DisplayWidth(display_, screen);
  screenHeight_ = DisplayHeight(display_, screen);
  // With a window manager the window is mapped already in the full-screen
  // state, so that it goes over panels and docks at once; on a bare server
  // it sits at the monitor's bounds, which nobody changes.
  windowManager_ = WindowManagerRuns(display_);
  const PixelRect bounds = ChosenMonitor(display_);
  window_ = CreateProgramWindow(display_, bounds, windowManager_);
  SetWindowIconProperty(display_, window_, startupIcon_);
  WatchX11Window(display_, window_);
  // The screen's size, to follow it where nobody else does.
  XSelectInput(display_, DefaultRootWindow(display_), StructureNotifyMask);
  windowWidth_ = bounds.width;
  windowHeight_ = bounds.height;
  MakeImage();
  XMapWindow(display_, window_);
  // Asked again once mapped: a window manager that reads the state only
  // from a request may not have seen it at the map; asking for a state the
  // window has changes nothing.
  if (windowManager_) AskFullScreen(display_, window_);
  awake_.HoldOffXScreenSaver(display_);
  pacer_ = RefreshPacer(RefreshPeriodOf(display_, bounds));
  // The X server paints the window black itself: showing it uploads
  // nothing.
  XFlush(display_);
  windowShown_ = true;
}

PixelRect X11Platform::ImageArea() const {
  if (showsFailure_) return {0, 0, windowWidth_, windowHeight_};
  return {0, 0, std::min(windowWidth_, kDrawnAreaWidth), std::min(windowHeight_, kDrawnAreaHeight)};
}

bool X11Platform::ImageFits() const {
  const PixelRect wanted = ImageArea();
  return image_->Width() == wanted.width && image_->Height() == wanted.height;
}

void X11Platform::MakeImage() {
  const PixelRect area = ImageArea();
  auto made = X11WindowPixels::Create(display_, window_, visual_, depth_, area.width, area.height);
  if (!made && made.error() == X11WindowPixels::Refusal::kNoMemory) {
    Fail("go on", "", "out of memory");
  }
  if (!made) {
    Fail("get the window's pixels", "",
         "the X server's default visual (depth " + std::to_string(depth_) +
             ") is not TrueColor in 16- or 32-bit pixels");
  }
  image_ = std::move(*made);
}

void X11Platform::SetWindowIcon(const std::string& path) {
  SetWindowIconProperty(display_, window_, LoadPictureOrFail("load the icon file", path));
  XFlush(display_);
}

void X11Platform::RenewImage() {
  // The old pixels go before the new ones are made, so the picture is kept
  // aside first: the part that was drawn, the rest being black as the new
  // image is.
  const Surface& old = image_->BackingImage();
  const PixelRect drawn = old.DrawnBounds();
  Image picture{drawn.width, drawn.height, {}};
  picture.pixels.reserve(static_cast<std::size_t>(drawn.width) *
                         static_cast<std::size_t>(drawn.height));
  for (int y = drawn.y; y < drawn.y + drawn.height; ++y) {
    const Color* row = old.Pixels() + static_cast<std::ptrdiff_t>(y) * old.Stride() + drawn.x;
    picture.pixels.insert(picture.pixels.end(), row, row + drawn.width);
  }
  image_.reset();
  MakeImage();
  // The server cleared the window to its black; only the picture goes.
  image_->BackingImage().DrawImage(drawn.x, drawn.y, picture);
}

void X11Platform::Present(const std::vector<PixelRect>& changes, PresentTiming timing) {
  image_->BackingImage().TakeLinePixels(lines_);
  std::vector<PixelRect> shown = changes;
  if (!ImageFits()) {
    RenewImage();
    lines_ = {};
    shown = image_->BackingImage().TakeChanges();
  }
  if (paced_ && timing == PresentTiming::kAtNextRefresh) {
    SleepUntilMonotonic(pacer_.NextPresent(MonotonicSeconds()));
  }
  PutOnWindow(shown);
  // Asked once the picture first shows, so that the session bus costs the
  // start nothing.
  if (!askedSession_) {
    askedSession_ = true;
    awake_.AskSessionScreenSaver();
  }
}

void X11Platform::PutOnWindow(const std::vector<PixelRect>& changes) {
  if (lines_.Empty() && changes.empty()) return;
  image_->Put(lines_, changes);
  lastPutSeconds_ = MonotonicSeconds();
  stillRepeats_ = 0;
}

void X11Platform::RepeatStillPicture() {
  // Seconds after the last change: soon, for the closing screen's first
  // second, and once late, for a compositing manager that took long to
  // switch.
  constexpr double kRepeatAfter[] = {0.1, 0.3, 1.0, 2.5};
  constexpr int kRepeats = static_cast<int>(std::size(kRepeatAfter));
  if (!image_ || stillRepeats_ >= kRepeats || lastPutSeconds_ == 0.0) return;
  Surface& image = image_->BackingImage();
  // A change still to come goes with the next present, which counts anew.
  if (image.HasChanges()) return;
  if (MonotonicSeconds() - lastPutSeconds_ < kRepeatAfter[stillRepeats_]) return;
  ++stillRepeats_;
  const PixelRect drawn = image.DrawnBounds();
  // The kept line pixels are in the image's pixels too: the box holds them.
  if (drawn.width > 0) image_->Put(LinePixels{}, {drawn});
}

bool X11Platform::EventsMayBeWaiting() {
  if (EndingSignalCaught() || X11WindowGone() || !image_) return true;
  return !image_->NothingToRead();
}

Platform::WindowEvent X11Platform::NextEvent() {
  while (!EndingSignalCaught() && !X11WindowGone() && XPending(display_) > 0) {
    XEvent event;
    XNextEvent(display_, &event);
    if (const WindowEvent meaning = HandleEvent(event); meaning != WindowEvent::kNone) {
      return meaning;
    }
  }
  if (EndingSignalCaught() || X11WindowGone()) return WindowEvent::kCloseRequest;
  return WindowEvent::kNone;
}

Platform::WindowEvent X11Platform::HandleEvent(const XEvent& event) {
  switch (event.type) {
    case ButtonPress:
      if (IsPress(event) && event.xbutton.window == window_) return WindowEvent::kClick;
      break;
    case ClientMessage:
      if (IsCloseRequest(display_, event)) return WindowEvent::kCloseRequest;
      AnswerPing(display_, window_, event);
      break;
    case DestroyNotify:
      if (event.xdestroywindow.window == window_) {
        NoteX11WindowGone();
        return WindowEvent::kCloseRequest;
      }
      break;
    case Expose:
      if (event.xexpose.window == window_ && image_) {
        // What the screen lost goes again; outside the drawn box the
        // server's own black is right.
        Surface& image = image_->BackingImage();
        const PixelRect lost = Intersection(
            {event.xexpose.x, event.xexpose.y, event.xexpose.width, event.xexpose.height},
            image.DrawnBounds());
        if (lost.width > 0) image.MarkChanged(lost);
      }
      break;
    case ConfigureNotify:
      if (event.xconfigure.window == window_) {
        const bool resized =
            event.xconfigure.width != windowWidth_ || event.xconfigure.height != windowHeight_;
        windowWidth_ = event.xconfigure.width;
        windowHeight_ = event.xconfigure.height;
        if (image_ && resized) {
          // The server cleared the window: the next present sends the
          // picture again, in an image made anew where the size calls for
          // one. It must come even where nothing is drawn (a pause).
          Surface& image = image_->BackingImage();
          const PixelRect drawn = image.DrawnBounds();
          image.MarkChanged(drawn.width > 0 ? drawn : PixelRect{0, 0, 1, 1});
        }
      } else if (event.xconfigure.window == DefaultRootWindow(display_)) {
        FollowScreen(event.xconfigure.width, event.xconfigure.height);
      }
      break;
    default:
      break;
  }
  return WindowEvent::kNone;
}

void X11Platform::FollowScreen(int width, int height) {
  if (width == screenWidth_ && height == screenHeight_) return;
  // Only a window over the whole screen follows it; where there are
  // several monitors and the window covers one, the window manager places
  // it.
  const bool coveredScreen = windowWidth_ == screenWidth_ && windowHeight_ == screenHeight_;
  screenWidth_ = width;
  screenHeight_ = height;
  if (!coveredScreen) return;
  XMoveResizeWindow(display_, window_, 0, 0, static_cast<unsigned>(width),
                    static_cast<unsigned>(height));
  XFlush(display_);
}

void X11Platform::WaitForEvent(double seconds) {
  if (EndingSignalCaught() || XQLength(display_) > 0) return;
  RepeatStillPicture();
  if (XQLength(display_) > 0) return;
  XFlush(display_);
  const int milliseconds = std::max(1, static_cast<int>(std::ceil(seconds * 1000.0)));
  pollfd waits[2] = {{ConnectionNumber(display_), POLLIN, 0}, {EndingSignalWakeUp(), POLLIN, 0}};
  // Only waits: the event stays for the next PumpEvents.
  (void)poll(waits, waits[1].fd >= 0 ? 2 : 1, milliseconds);
}

void X11Platform::ExitProgram(int status) {
  // The window goes now, so that the screen clears at once.
  font_.Close();
  if (display_ && window_ && !X11WindowGone()) {
    image_.reset();
    XDestroyWindow(display_, window_);
    XSync(display_, False);
  }
  std::exit(status);
}

void X11Platform::EndProcess() { ExitProgram(EXIT_SUCCESS); }

void X11Platform::ReportFailureAndEnd(const std::string& reported) {
  std::string message = reported;
  if (message.find(std::strerror(EMFILE)) != std::string::npos) message += FewOpenFilesNote();
  std::fprintf(stderr, "tessara: %s\n", message.c_str());
  std::fflush(stderr);
  // A failure while telling of one is only said on standard error.
  if (reportingFailure_) ExitProgram(EXIT_FAILURE);
  reportingFailure_ = true;
  ShowFailureOnWindow(message);
  ExitProgram(EXIT_FAILURE);
}

bool X11Platform::FitFailureImage() {
  if (ImageFits()) return true;
  image_.reset();
  const PixelRect area = ImageArea();
  auto made = X11WindowPixels::Create(display_, window_, visual_, depth_, area.width, area.height);
  if (!made) return false;
  image_ = std::move(*made);
  return true;
}

void X11Platform::ShowFailureOnWindow(const std::string& message) {
  if (!windowShown_ || !image_ || X11WindowGone()) return;
  // The message is laid out over the whole window.
  showsFailure_ = true;
  if (!FitFailureImage() || !DrawFailureScreen(image_->BackingImage(), font_, message)) return;
  CatchEndingSignals(/*alsoHangUpAndQuit=*/true);
  // A press or key made before the message showed does not answer it.
  XSync(display_, False);
  XEvent dropped;
  while (XCheckTypedWindowEvent(display_, window_, ButtonPress, &dropped) ||
         XCheckTypedWindowEvent(display_, window_, KeyPress, &dropped)) {
  }
  const auto show = [this] {
    Surface& image = image_->BackingImage();
    image.TakeLinePixels(lines_);
    PutOnWindow(image.TakeChanges());
  };
  show();
  while (!EndingSignalCaught() && !X11WindowGone()) {
    if (XPending(display_) == 0) {
      pollfd waits[2] = {{ConnectionNumber(display_), POLLIN, 0},
                         {EndingSignalWakeUp(), POLLIN, 0}};
      (void)poll(waits, 2, 100);
      RepeatStillPicture();
      continue;
    }
    XEvent event;
    XNextEvent(display_, &event);
    if (event.type == KeyPress) {
      const KeySym key = XLookupKeysym(&event.xkey, 0);
      if (key == XK_Return || key == XK_KP_Enter || key == XK_Escape) return;
      continue;
    }
    if (HandleEvent(event) != WindowEvent::kNone) return;
    // A window of a new size gets the message laid out anew.
    if (!ImageFits()) {
      if (!FitFailureImage() || !DrawFailureScreen(image_->BackingImage(), font_, message)) return;
    }
    show();
  }
}

CoverageMask X11Platform::RenderText(const std::string& text, double points) {
  auto letters = font_.Render(text, points);
  if (!letters)
    Fail("draw the caption with the font", letters.error().file, letters.error().reason);
  return std::move(*letters);
}

}  // namespace tessara
