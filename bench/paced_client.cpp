// The least a program can do to show Tessara's animation at its pace: the
// reference for Tessara's paced cost. It runs the same animation code on the
// in-memory platform and, at each refresh, sends the X server what Tessara
// sends at that step (the lines' pixels as lists of points, anything else
// as the changed rectangles' pixels) and flushes; it reads no event, asks
// the server nothing and loads nothing beyond Xlib. Like Tessara it shows a
// black full-screen window, draws the 4000 steps of a cycle at one a
// refresh, pauses one second and draws the hold phase's first black frame;
// then it sleeps until it is ended. tessara_bench_probe watches it as it
// watches Tessara.
//
//   tessara_bench_paced_client [REFRESH_HZ]
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <vector>

#include "animation/animate_lines.h"
#include "platform/memory_platform.h"
#include "platform/palette.h"

namespace tessara {
namespace {

constexpr float kSeed = 4242.5f;
constexpr std::int16_t kSpeed = 10;

double Now() {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) * 1e-9;
}

void SleepUntil(double seconds) {
  timespec until{};
  until.tv_sec = static_cast<time_t>(seconds);
  until.tv_nsec = static_cast<long>((seconds - std::floor(seconds)) * 1e9);
  while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &until, nullptr) == EINTR) {
  }
}

class Window {
 public:
  explicit Window(Display* display) : display_(display) {
    const int screen = DefaultScreen(display);
    width_ = DisplayWidth(display, screen);
    height_ = DisplayHeight(display, screen);
    XSetWindowAttributes attributes{};
    attributes.background_pixel = BlackPixel(display, screen);
    window_ = XCreateWindow(display, RootWindow(display, screen), 0, 0,
                            static_cast<unsigned>(width_), static_cast<unsigned>(height_), 0,
                            CopyFromParent, InputOutput, CopyFromParent, CWBackPixel, &attributes);
    // Full screen and off the compositor, as Tessara asks for it.
    Atom fullScreen = XInternAtom(display, "_NET_WM_STATE_FULLSCREEN", False);
    XChangeProperty(display, window_, XInternAtom(display, "_NET_WM_STATE", False), XA_ATOM, 32,
                    PropModeReplace, reinterpret_cast<unsigned char*>(&fullScreen), 1);
    long bypass = 1;
    XChangeProperty(display, window_, XInternAtom(display, "_NET_WM_BYPASS_COMPOSITOR", False),
                    XA_CARDINAL, 32, PropModeReplace, reinterpret_cast<unsigned char*>(&bypass), 1);
    XMapWindow(display, window_);
    XGCValues values{};
    values.graphics_exposures = False;
    gc_ = XCreateGC(display, window_, GCGraphicsExposures, &values);
    XFlush(display);
  }

  int Width() const { return width_; }
  int Height() const { return height_; }

  void Send(const LinePixels& lines, const std::vector<PixelRect>& changes, const Surface& image) {
    for (std::size_t run = 0; run < lines.runs.size(); ++run) {
      const std::size_t first = lines.runs[run].first;
      const std::size_t end =
          run + 1 < lines.runs.size() ? lines.runs[run + 1].first : lines.points.size();
      points_.resize(end - first);
      for (std::size_t i = first; i < end; ++i) {
        points_[i - first] = XPoint{lines.points[i].x, lines.points[i].y};
      }
      XSetForeground(display_, gc_, lines.runs[run].color);
      XDrawPoints(display_, window_, gc_, points_.data(), static_cast<int>(points_.size()),
                  CoordModeOrigin);
    }
    for (const PixelRect& area : changes) SendRectangle(area, image);
    XFlush(display_);
  }

 private:
  void SendRectangle(const PixelRect& area, const Surface& image) {
    Visual* visual = DefaultVisual(display_, DefaultScreen(display_));
    const Color* first = image.Pixels() + area.y * image.Stride() + area.x;
    XImage* put = XCreateImage(
        display_, visual, 24, ZPixmap, 0, reinterpret_cast<char*>(const_cast<Color*>(first)),
        static_cast<unsigned>(area.width), static_cast<unsigned>(area.height), 32,
        image.Stride() * static_cast<int>(sizeof(Color)));
    XPutImage(display_, window_, gc_, put, 0, 0, area.x, area.y, static_cast<unsigned>(area.width),
              static_cast<unsigned>(area.height));
    put->data = nullptr;  // the surface's
    XDestroyImage(put);
  }

  Display* display_;
  ::Window window_ = 0;
  GC gc_ = nullptr;
  int width_ = 0;
  int height_ = 0;
  std::vector<XPoint> points_;
};

int Run(double refreshHz) {
  Display* display = XOpenDisplay(nullptr);
  if (!display) {
    std::fprintf(stderr, "tessara_bench_paced_client: cannot open the display\n");
    return 1;
  }
  Window window(display);
  MemoryPlatform platform(window.Width(), window.Height());
  platform.BackingImage().StartKeepingLinePixels();
  platform.SeedRandom(kSeed);

  const double period = 1.0 / refreshHz;
  double due = Now();
  LinePixels lines;
  // Each of the animation's presents goes out at the next refresh, as
  // Tessara's does; this loop paces itself.
  auto send = [&](const std::vector<PixelRect>& changes) {
    Surface& image = platform.BackingImage();
    SleepUntil(due);
    due += period;
    image.TakeLinePixels(lines);
    window.Send(lines, changes, image);
  };
  platform.onPresent = send;
  auto present = [&] { platform.RefreshWindow(); };

  AnimationState state;
  state.Speed = kSpeed;
  BeginCycle(platform, state);
  for (state.Step = 1; state.Step <= kStepsPerCycle; ++state.Step) DrawingStep(platform, state);
  present();
  SleepUntil(Now() + 1.0);
  due = Now();
  platform.DrawBox(0, 0, kAreaWidth, kAreaHeight, PaletteColor(kBlack));
  present();
  for (;;) pause();
}

}  // namespace
}  // namespace tessara

int main(int argc, char** argv) {
  const double refreshHz = argc > 1 ? std::atof(argv[1]) : 60.0;
  return tessara::Run(refreshHz > 0 ? refreshHz : 60.0);
}
