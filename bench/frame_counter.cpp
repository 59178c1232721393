// LD_PRELOAD shim for the peer: counts its frames so that its CPU time can be
// put per frame. Its main loop draws with XDrawLines and then calls XSync
// once, so a frame is an XSync with some drawing since the one before.
//
// BENCH_FRAME_FILE  where "frames N first_draw T limit_at T" is written
// BENCH_FRAME_LIMIT at this many frames the file is written and the process
//                   sleeps, so that its CPU time and the X server's stop there
// Without a limit the file is written at SIGTERM or exit. Times are
// CLOCK_MONOTONIC seconds.
#include <X11/Xlib.h>
#include <dlfcn.h>
#include <fcntl.h>
#include <signal.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

std::atomic<long> frames{0};
std::atomic<bool> drewSinceSync{false};
std::atomic<bool> written{false};
double firstDraw = 0.0;
double limitAt = 0.0;
long limit = 0;

double Now() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) * 1e-9;
}

template <typename Function>
Function Next(const char* name) {
  void* symbol = dlsym(RTLD_NEXT, name);
  Function function = nullptr;
  std::memcpy(&function, &symbol, sizeof function);
  return function;
}

// Also runs in the SIGTERM handler: no locks and no allocation.
void WriteCount() {
  if (written.exchange(true)) return;
  const char* path = std::getenv("BENCH_FRAME_FILE");
  if (!path) return;
  char text[160];
  const int length = std::snprintf(text, sizeof text, "frames %ld first_draw %.6f limit_at %.6f\n",
                                   frames.load(), firstDraw, limitAt);
  const int fd = open(path, O_WRONLY | O_CREAT | O_TRUNC, 0644);
  if (fd < 0) return;
  if (length > 0) (void)!write(fd, text, static_cast<size_t>(length));
  close(fd);
}

extern "C" void OnTerminate(int) {
  WriteCount();
  _exit(0);
}

__attribute__((constructor)) void Start() {
  if (const char* text = std::getenv("BENCH_FRAME_LIMIT")) limit = std::atol(text);
  signal(SIGTERM, OnTerminate);
  std::atexit(WriteCount);
}

}  // namespace

extern "C" int XDrawLines(Display* dpy, Drawable d, GC gc, XPoint* points, int count, int mode) {
  static const auto next = Next<int (*)(Display*, Drawable, GC, XPoint*, int, int)>("XDrawLines");
  if (firstDraw == 0.0) firstDraw = Now();
  drewSinceSync = true;
  return next(dpy, d, gc, points, count, mode);
}

extern "C" int XSync(Display* dpy, Bool discard) {
  static const auto next = Next<int (*)(Display*, Bool)>("XSync");
  const int result = next(dpy, discard);
  if (drewSinceSync.exchange(false)) {
    const long count = ++frames;
    if (limit > 0 && count == limit) {
      limitAt = Now();
      WriteCount();
      for (;;) pause();
    }
  }
  return result;
}
