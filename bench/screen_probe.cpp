// Watches one run of the program from outside, through the X server: starts
// it, polls screen pixels for the moments that matter, clicks through XTest
// and samples the CPU time of the program and of the X server at each poll.
// Prints "key value..." lines for run.py; times are seconds since launch.
//
//   tessara_bench_probe set-root RRGGBB
//   tessara_bench_probe poll COUNT INTERVAL_MS
//   tessara_bench_probe run [--server-pid PID] [--startup-poll-ms MS]
//                           [--poll-ms MS] [--until-black]
//                           [--click-after-ms MS] [--closing] [--timeout-s S]
//                           -- EXE [ARGS...]
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>
#include <dirent.h>
#include <signal.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace {

constexpr unsigned long kWhite = 0xFFFFFF;
constexpr unsigned long kBlack = 0x000000;
constexpr unsigned long kNavy = 0x000080;
constexpr int kTile = 32;
constexpr int kLastTileX = 608, kLastTileY = 448;
// A column of the strip right of the area that the opening wipe paints
// white and no line reaches.
constexpr int kStripX = 643;

double Now() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) * 1e-9;
}

void SleepFor(double seconds) {
  timespec ts{};
  ts.tv_sec = static_cast<time_t>(seconds);
  ts.tv_nsec = static_cast<long>((seconds - static_cast<double>(ts.tv_sec)) * 1e9);
  nanosleep(&ts, nullptr);
}

// utime + stime of the whole process and of the children it has reaped, in
// seconds; negative once it is gone.
double CpuSeconds(pid_t pid) {
  if (pid <= 0) return 0.0;
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  // Read by getline, which ends at a failed read: a stream's iterator would
  // throw where the process ends while its file is read.
  std::string text;
  std::getline(in, text, '\0');
  const auto paren = text.rfind(')');
  if (paren == std::string::npos) return -1.0;
  std::istringstream fields(text.substr(paren + 1));
  std::string field;
  unsigned long long ticks = 0;
  // After the command name: state is field 3, utime 14, stime 15, the
  // reaped children's cutime 16 and cstime 17.
  for (int number = 3; number <= 17 && fields >> field; ++number) {
    if (number >= 14) ticks += std::stoull(field);
  }
  return static_cast<double>(ticks) / static_cast<double>(sysconf(_SC_CLK_TCK));
}

// The scheduler's own count, summed over the threads, in nanoseconds: fine
// enough for a pause that should cost almost nothing, where /proc/PID/stat's
// 10 ms ticks are too coarse. Falls back to those where it is missing.
double PreciseCpuSeconds(pid_t pid) {
  const std::string tasks = "/proc/" + std::to_string(pid) + "/task";
  DIR* dir = opendir(tasks.c_str());
  if (!dir) return CpuSeconds(pid);
  unsigned long long total = 0;
  bool any = false;
  while (const dirent* entry = readdir(dir)) {
    if (entry->d_name[0] == '.') continue;
    std::ifstream in(tasks + "/" + entry->d_name + "/schedstat");
    unsigned long long ns = 0;
    if (in >> ns) {
      total += ns;
      any = true;
    }
  }
  closedir(dir);
  return any ? static_cast<double>(total) * 1e-9 : CpuSeconds(pid);
}

// A number from /proc/PID/status, such as "Threads:" or "VmHWM:" (in kB);
// -1 where the process or the field is gone.
long StatusField(pid_t pid, const std::string& field) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(in, line)) {
    if (line.rfind(field, 0) == 0) return std::strtol(line.c_str() + field.size(), nullptr, 10);
  }
  return -1;
}

long Threads(pid_t pid) { return StatusField(pid, "Threads:"); }
long PeakResidentKb(pid_t pid) { return StatusField(pid, "VmHWM:"); }

struct Sample {
  double t;
  double program;
  double server;
  double programPrecise;
};

class Probe {
 public:
  explicit Probe(Display* dpy) : dpy_(dpy), root_(DefaultRootWindow(dpy)) {}

  unsigned long Pixel(int x, int y) {
    ++polls_;
    XImage* image = XGetImage(dpy_, root_, x, y, 1, 1, AllPlanes, ZPixmap);
    if (!image) return ~0UL;
    const unsigned long pixel = XGetPixel(image, 0, 0) & 0xFFFFFF;
    XDestroyImage(image);
    return pixel;
  }

  // Whether the hold phase has begun, from one read of row 240: its black
  // frame at the left edge, or, where that came and went between two polls
  // (unpaced, hold and wipe take some 10 ms), the white the first wipe's
  // last outlines leave right of the area, where nothing else ever draws.
  bool HoldBegun() {
    ++polls_;
    XImage* row = XGetImage(dpy_, root_, 0, 240, kStripX + 1, 1, AllPlanes, ZPixmap);
    if (!row) return false;
    const bool begun = (XGetPixel(row, 0, 0) & 0xFFFFFF) == kBlack ||
                       (XGetPixel(row, kStripX, 0) & 0xFFFFFF) == kWhite;
    XDestroyImage(row);
    return begun;
  }

  // The closing screen's last tile: the whole cell at (608,448) equal to the
  // first cell, with the icon's navy corner and the white next to it.
  bool LastTileShown() {
    ++polls_;
    XImage* first = XGetImage(dpy_, root_, 0, 0, kTile, kTile, AllPlanes, ZPixmap);
    XImage* last = XGetImage(dpy_, root_, kLastTileX, kLastTileY, kTile, kTile, AllPlanes, ZPixmap);
    bool shown = first && last && (XGetPixel(last, 0, 0) & 0xFFFFFF) == kNavy &&
                 (XGetPixel(last, 1, 0) & 0xFFFFFF) == kWhite;
    for (int y = 0; shown && y < kTile; ++y) {
      for (int x = 0; shown && x < kTile; ++x) {
        shown = (XGetPixel(first, x, y) & 0xFFFFFF) == (XGetPixel(last, x, y) & 0xFFFFFF);
      }
    }
    if (first) XDestroyImage(first);
    if (last) XDestroyImage(last);
    return shown;
  }

  void Click(int x, int y) {
    XTestFakeMotionEvent(dpy_, DefaultScreen(dpy_), x, y, CurrentTime);
    XSync(dpy_, False);
    clickedAt_ = Now();
    XTestFakeButtonEvent(dpy_, 1, True, CurrentTime);
    XTestFakeButtonEvent(dpy_, 1, False, CurrentTime);
    XFlush(dpy_);
  }
  double ClickedAt() const { return clickedAt_; }
  long Polls() const { return polls_; }

  int ScreenWidth() { return DisplayWidth(dpy_, DefaultScreen(dpy_)); }
  int ScreenHeight() { return DisplayHeight(dpy_, DefaultScreen(dpy_)); }

 private:
  Display* dpy_;
  Window root_;
  double clickedAt_ = 0.0;
  long polls_ = 0;
};

int SetRoot(Display* dpy, const char* colour) {
  const Window root = DefaultRootWindow(dpy);
  XSetWindowBackground(dpy, root, std::strtoul(colour, nullptr, 16));
  XClearWindow(dpy, root);
  XSync(dpy, False);
  return 0;
}

// Pixel reads paced like a run's, so that their cost to the X server can be
// put per poll.
int Polls(Display* dpy, long count, double interval) {
  Probe probe(dpy);
  for (long i = 0; i < count; ++i) {
    (void)probe.Pixel(0, 240);
    SleepFor(interval);
  }
  return 0;
}

struct Options {
  pid_t serverPid = 0;
  double startupPollSeconds = 0.00025;
  double pollSeconds = 0.01;
  bool untilBlack = false;
  double clickAfter = -1.0;
  bool closing = false;
  double timeout = 120.0;
  char** command = nullptr;
};

class Run {
 public:
  Run(Probe& probe, const Options& options) : probe_(probe), options_(options) {}

  int Go() {
    const unsigned long rootColour = probe_.Pixel(0, 0);
    launch_ = Now();
    pid_ = fork();
    if (pid_ == 0) {
      // Our stdout is the report; the program's chatter goes to stderr.
      dup2(2, 1);
      execv(options_.command[0], options_.command);
      std::perror("exec");
      _exit(127);
    }
    if (pid_ < 0) return Fail("fork failed");
    Report("pid", static_cast<double>(pid_));
    const double serverAtLaunch = CpuSeconds(options_.serverPid);

    // Startup is short: poll fast so the first frames are timed closely.
    bool shown = false;
    for (;;) {
      const unsigned long pixel = probe_.Pixel(0, 0);
      const double t = Now() - launch_;
      if (!shown && pixel != rootColour) {
        shown = true;
        Report("shown", t, pixel);
      }
      if (pixel == kWhite) {
        Report("white", t);
        break;
      }
      if (!Alive() || t > options_.timeout) return Fail("no white frame");
      SleepFor(options_.startupPollSeconds);
    }

    if (options_.untilBlack) {
      std::vector<Sample> samples;
      long threads = 0;
      for (;;) {
        const double t = Now() - launch_;
        const double program = CpuSeconds(pid_);
        const double server = CpuSeconds(options_.serverPid) - serverAtLaunch;
        if (probe_.HoldBegun()) {
          Report("black", Now() - launch_);
          break;
        }
        samples.push_back({t, program, server, PreciseCpuSeconds(pid_)});
        threads = std::max(threads, Threads(pid_));
        if (!Alive() || t > options_.timeout) return Fail("no black frame");
        SleepFor(options_.pollSeconds);
      }
      // Where the hold phase was only seen after it, the samples of its
      // burst of drawing (and the wipe's) go: the last one kept is in the
      // pause before it, where the program all but sleeps.
      while (samples.size() >= 2) {
        const Sample& end = samples.back();
        const Sample& before = samples[samples.size() - 2];
        if (end.programPrecise - before.programPrecise < 0.3 * (end.t - before.t)) break;
        samples.pop_back();
      }
      const Sample& last = samples.back();
      // Everything from launch to the poll just before the hold phase showed.
      Report("until_black", last.t, last.program, last.server);
      Report("polls_until_black", static_cast<double>(probe_.Polls()));
      Report("threads_max", static_cast<double>(threads));
      // The middle of the one-second pause, clear of both ends.
      const Sample* from = nullptr;
      const Sample* to = nullptr;
      for (const Sample& s : samples) {
        if (!from && s.t >= last.t - 0.9) from = &s;
        if (s.t <= last.t - 0.1) to = &s;
      }
      if (from && to && to->t > from->t) {
        Report("pause_cpu", to->t - from->t, to->programPrecise - from->programPrecise,
               to->server - from->server);
      }
      Report("hwm_kb", static_cast<double>(PeakResidentKb(pid_)));
    }

    if (options_.clickAfter >= 0.0) {
      SleepFor(options_.clickAfter);
      probe_.Click(probe_.ScreenWidth() / 2, probe_.ScreenHeight() / 2);
      const double clicked = probe_.ClickedAt() - launch_;
      Report("click", clicked);
      for (;;) {
        if (probe_.LastTileShown()) break;
        if (!Alive() || Now() - launch_ - clicked > 30.0) return Fail("no last tile");
        SleepFor(0.0005);
      }
      const double tiles = Now() - launch_;
      Report("tiles", tiles);
      if (options_.closing) return Closing(tiles);
    }
    Report("hwm_kb", static_cast<double>(PeakResidentKb(pid_)));
    Report("polls", static_cast<double>(probe_.Polls()));
    Stop();
    return 0;
  }

 private:
  // Samples the five-second closing pause away from its ends and waits for
  // the program to end by itself.
  int Closing(double tiles) {
    long peak = PeakResidentKb(pid_);
    Sample from{}, to{};
    bool haveFrom = false, haveTo = false;
    for (;;) {
      const double t = Now() - launch_;
      const Sample s{t, CpuSeconds(pid_), CpuSeconds(options_.serverPid), PreciseCpuSeconds(pid_)};
      if (!Alive()) break;
      const long hwm = PeakResidentKb(pid_);
      if (hwm > peak) peak = hwm;
      if (!haveFrom && t >= tiles + 0.3) {
        from = s;
        haveFrom = true;
      }
      if (t <= tiles + 4.7) {
        to = s;
        haveTo = true;
      }
      if (t - tiles > 30.0) return Fail("did not end after the closing screen");
      SleepFor(0.01);
    }
    std::printf("exit %.6f %d\n", exitedAt_ - launch_, exitStatus_);
    if (haveFrom && haveTo && to.t > from.t) {
      Report("closing_cpu", to.t - from.t, to.programPrecise - from.programPrecise,
             to.server - from.server);
    }
    Report("hwm_kb", static_cast<double>(peak));
    Report("polls", static_cast<double>(probe_.Polls()));
    return 0;
  }

  bool Alive() {
    if (exited_) return false;
    int status = 0;
    if (waitpid(pid_, &status, WNOHANG) == pid_) {
      exited_ = true;
      exitedAt_ = Now();
      exitStatus_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
      return false;
    }
    return true;
  }

  void Stop() {
    if (!Alive()) return;
    kill(pid_, SIGTERM);
    for (int i = 0; i < 300 && Alive(); ++i) SleepFor(0.01);
    if (Alive()) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
  }

  int Fail(const char* what) {
    std::printf("error %s\n", what);
    if (exited_) std::printf("exit %.6f %d\n", exitedAt_ - launch_, exitStatus_);
    Stop();
    return 1;
  }

  static void Report(const char* key, double a) { std::printf("%s %.6f\n", key, a); }
  static void Report(const char* key, double a, unsigned long pixel) {
    std::printf("%s %.6f %06lx\n", key, a, pixel);
  }
  static void Report(const char* key, double a, double b, double c) {
    std::printf("%s %.6f %.6f %.6f\n", key, a, b, c);
  }

  Probe& probe_;
  const Options& options_;
  double launch_ = 0.0;
  pid_t pid_ = -1;
  bool exited_ = false;
  double exitedAt_ = 0.0;
  int exitStatus_ = -1;
};

int Usage() {
  std::fprintf(
      stderr,
      "usage: tessara_bench_probe set-root RRGGBB\n"
      "       tessara_bench_probe poll COUNT INTERVAL_MS\n"
      "       tessara_bench_probe run [--server-pid PID] [--startup-poll-ms MS] [--poll-ms MS]\n"
      "                               [--until-black]\n"
      "                               [--click-after-ms MS] [--closing] [--timeout-s S] -- EXE\n");
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) return Usage();
  std::setvbuf(stdout, nullptr, _IOLBF, 0);
  Display* dpy = XOpenDisplay(nullptr);
  if (!dpy) {
    std::fprintf(stderr, "tessara_bench_probe: cannot open the display\n");
    return 1;
  }
  const std::string command = argv[1];
  if (command == "set-root" && argc == 3) return SetRoot(dpy, argv[2]);
  if (command == "poll" && argc == 4)
    return Polls(dpy, std::atol(argv[2]), std::atof(argv[3]) / 1000.0);
  if (command != "run") return Usage();

  Options options;
  for (int i = 2; i < argc; ++i) {
    const std::string arg = argv[i];
    auto value = [&]() -> const char* { return i + 1 < argc ? argv[++i] : "0"; };
    if (arg == "--server-pid") {
      options.serverPid = static_cast<pid_t>(std::atoi(value()));
    } else if (arg == "--startup-poll-ms") {
      options.startupPollSeconds = std::atof(value()) / 1000.0;
    } else if (arg == "--poll-ms") {
      options.pollSeconds = std::atof(value()) / 1000.0;
    } else if (arg == "--until-black") {
      options.untilBlack = true;
    } else if (arg == "--click-after-ms") {
      options.clickAfter = std::atof(value()) / 1000.0;
    } else if (arg == "--closing") {
      options.closing = true;
    } else if (arg == "--timeout-s") {
      options.timeout = std::atof(value());
    } else if (arg == "--" && i + 1 < argc) {
      options.command = argv + i + 1;
      break;
    } else {
      return Usage();
    }
  }
  if (!options.command) return Usage();
  Probe probe(dpy);
  Run run(probe, options);
  return run.Go();
}
