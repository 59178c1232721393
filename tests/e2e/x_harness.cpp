// clang-format off
// Before Xlib, whose None and Bool macros break GoogleTest.
#include "test_output.h"
#include <X11/Xlib.h>
// After Xlib: checks that the stand-ins in x_harness.h name the same types.
#include "x_harness.h"
// clang-format on

#include <X11/Xatom.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>
#include <fcntl.h>
#include <grp.h>
#include <netdb.h>
#include <sched.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/shm.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <sstream>
#include <thread>

// Runs an X server and the program under test as child processes, drives them with X requests and
// reads back windows, pixels and /proc data. Server and program launches fill a ChildSetup that
// Spawn hands to RunChild, so redirection, namespaces, limits and user changes happen in one fixed
// order. Launch and probe functions return an empty string on success and a readable reason
// otherwise. XvfbServer::Start comes before the window queries, because it installs the X error
// handler that lets them fail quietly when a window is gone. Exit statuses are kept once
// collected, since waitpid hands out each one a single time.
extern char** environ;

namespace tessara::e2e {
namespace fs = std::filesystem;

namespace {

// A window can vanish between listing it and reading it; the resulting
// BadWindow must not end the test process the way Xlib's default handler does.
int IgnoreXError(Display*, XErrorEvent*) { return 0; }

// Everything the child needs is built before fork(): after it only
// async-signal-safe calls are allowed.
struct ChildSetup {
  // Passed to execve as it stands, with no PATH search, after the mount namespace and working
  // directory have changed; also used as argv[0].
  std::string exe;
  std::vector<std::string> args;
  // The whole environment as KEY=value entries; execve adds nothing from the test process.
  std::vector<std::string> env;
  std::string outPath;
  std::string errPath;
  std::string workDir;
  // Replaces the real, effective and saved ids together; unset keeps the test's own.
  std::optional<uid_t> uid;
  std::optional<gid_t> gid;
  std::optional<rlim_t> fileSizeLimit;
  std::optional<rlim_t> openFilesLimit;
  // Borrowed from the caller, who stays its owner; negative means stay in the test's mount
  // namespace.
  int mountNamespaceFd = -1;
  // An IPC namespace of its own, holding this many segments of
  // decoyBytes each, filled with decoyFill, before the program starts.
  bool ownIpcNamespace = false;
  // Read only when ownIpcNamespace is set.
  int decoys = 0;
  std::size_t decoyBytes = 0;
  std::uint32_t decoyFill = 0;
};

// Segments that only a server of another IPC namespace could mistake for
// a client's: made by the child before it runs the server.
bool MakeDecoySegments(const ChildSetup& s) {
  // Detaching does not remove a segment, so each one stays in the namespace after this returns and
  // goes away with the namespace. Segment ids are counted per namespace, which is how a decoy can
  // share its id with a client's segment elsewhere.
  for (int i = 0; i < s.decoys; ++i) {
    const int id = shmget(IPC_PRIVATE, s.decoyBytes, IPC_CREAT | 0666);
    if (id < 0) return false;
    void* memory = shmat(id, nullptr, 0);
    if (memory == reinterpret_cast<void*>(-1)) return false;
    auto* words = static_cast<std::uint32_t*>(memory);
    // Fills whole 32-bit words only: with decoyBytes = 10, two words are written and the last two
    // bytes stay zero.
    for (std::size_t w = 0; w < s.decoyBytes / 4; ++w) words[w] = s.decoyFill;
    shmdt(memory);
  }
  return true;
}

// Leaves only through execve or _exit. Status 126 means the setup failed and 127 that execve did;
// XvfbServer::Start relies on 126 to stop trying further displays. _exit, unlike exit, skips the
// handlers and buffered output copied from the test process.
[[noreturn]] void RunChild(const ChildSetup& s, char* const* argv, char* const* envp) {
  // Dies with the test process, so a crashed or timed-out test leaves no
  // server or program behind.
  prctl(PR_SET_PDEATHSIG, SIGKILL);
  // Makes the child the leader of its own group, so that Program::KillNow can signal it and its
  // descendants together without hitting the test.
  setpgid(0, 0);
  int in = open("/dev/null", O_RDONLY);
  // Opened before setns, so the path is looked up in the test's mount namespace. O_TRUNC empties
  // what an earlier run left in the same file.
  int out = open(s.outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  int err = open(s.errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  if (in < 0 || out < 0 || err < 0) _exit(126);
  dup2(in, 0);
  dup2(out, 1);
  dup2(err, 2);
  // Entering a mount namespace moves the working directory to its root, so
  // it comes before the chdir.
  if (s.mountNamespaceFd >= 0 && setns(s.mountNamespaceFd, CLONE_NEWNS) != 0) _exit(126);
  if (!s.workDir.empty() && chdir(s.workDir.c_str()) != 0) _exit(126);
  // Has to precede the change of user below: making an IPC namespace needs privileges that an
  // ordinary user lacks.
  if (s.ownIpcNamespace && (unshare(CLONE_NEWIPC) != 0 || !MakeDecoySegments(s))) _exit(126);
  if (s.openFilesLimit) {
    // Soft and hard limit are both set, so an unprivileged program cannot raise the soft one
    // again.
    const rlimit limit{*s.openFilesLimit, *s.openFilesLimit};
    if (setrlimit(RLIMIT_NOFILE, &limit) != 0) _exit(126);
  }
  if (s.fileSizeLimit) {
    // The limit holds for regular files, the redirected output included. A write beyond it raises
    // SIGXFSZ, or fails with EFBIG if that signal is ignored.
    const rlimit limit{*s.fileSizeLimit, *s.fileSizeLimit};
    if (setrlimit(RLIMIT_FSIZE, &limit) != 0) _exit(126);
  }
  // Last, so the output files above are still made with the test's rights.
  if (s.gid && (setgroups(0, nullptr) != 0 || setresgid(*s.gid, *s.gid, *s.gid) != 0)) _exit(126);
  if (s.uid && setresuid(*s.uid, *s.uid, *s.uid) != 0) _exit(126);
  // A change of user or group clears the death signal.
  if (s.uid || s.gid) prctl(PR_SET_PDEATHSIG, SIGKILL);
  execve(s.exe.c_str(), argv, envp);
  _exit(127);
}

// The pointer arrays refer to strings inside s, which stays alive for the whole call, and the
// forked child has its own copy of them. Returns -1 if fork fails; a failed setup or execve shows
// only later, as the child's exit status.
pid_t Spawn(const ChildSetup& s) {
  std::vector<char*> argv;
  argv.push_back(const_cast<char*>(s.exe.c_str()));
  for (const auto& a : s.args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  std::vector<char*> envp;
  for (const auto& e : s.env) envp.push_back(const_cast<char*>(e.c_str()));
  envp.push_back(nullptr);

  pid_t pid = fork();
  if (pid == 0) RunChild(s, argv.data(), envp.data());
  // If the child has already reached execve this call fails, which does no harm because the child
  // set its group before that.
  if (pid > 0) setpgid(pid, pid);  // also here: no race with the child's own call
  return pid;
}

// Callers that set a variable themselves list it in drop first, so it does not appear twice.
// "DISPLAY=:0" has the key "DISPLAY"; an entry without '=' is compared as a whole.
std::vector<std::string> InheritedEnv(const std::set<std::string>& drop) {
  std::vector<std::string> env;
  for (char** e = environ; *e != nullptr; ++e) {
    std::string entry(*e);
    std::string key = entry.substr(0, entry.find('='));
    if (!drop.contains(key)) env.push_back(entry);
  }
  return env;
}

// The lock file holds the server's pid as padded decimal text, and the extraction skips the
// padding. A missing or still empty file gives nullopt, so callers can poll.
std::optional<pid_t> LockOwner(int displayNumber) {
  std::ifstream in("/tmp/.X" + std::to_string(displayNumber) + "-lock");
  long pid = 0;
  if (in >> pid) return static_cast<pid_t>(pid);
  return std::nullopt;
}

// An empty PATH entry stands for the current directory: "/a::/b" tries /a, then ".", then /b.
// Returns an empty string if nothing matches.
std::string OnPath(const std::string& name) {
  const char* path = std::getenv("PATH");
  std::istringstream dirs(path ? path : "/usr/bin:/bin");
  std::string dir;
  while (std::getline(dirs, dir, ':')) {
    const fs::path candidate = fs::path(dir.empty() ? "." : dir) / name;
    if (access(candidate.c_str(), X_OK) == 0) return candidate.string();
  }
  return {};
}

// Either the socket or the lock file is enough to skip a number. Lookup errors go into ec and
// count as absent instead of throwing.
bool DisplayTaken(int n) {
  std::error_code ec;
  return fs::exists("/tmp/.X11-unix/X" + std::to_string(n), ec) ||
         fs::exists("/tmp/.X" + std::to_string(n) + "-lock", ec);
}

// Sends sig, polls every 10 ms until grace is over, then falls back to SIGKILL, which cannot be
// caught, so the blocking wait at the end finishes. Reaps the child, so the caller must forget the
// pid afterwards.
void StopProcess(pid_t pid, int sig, milliseconds grace) {
  // kill gives 0 and negative pids a wider meaning: 0 is the caller's own group and -1 nearly
  // every process.
  if (pid <= 0) return;
  kill(pid, sig);
  auto deadline = Clock::now() + grace;
  int status = 0;
  while (Clock::now() < deadline) {
    pid_t r = waitpid(pid, &status, WNOHANG);
    // ECHILD means the child was reaped elsewhere. Going on to SIGKILL could then hit an unrelated
    // process that was given the same pid.
    if (r == pid || (r < 0 && errno == ECHILD)) return;
    PauseFor(milliseconds{10});
  }
  kill(pid, SIGKILL);
  waitpid(pid, &status, 0);
}

// True asks for existing atoms only, so a lookup yields None for a name no client has used,
// instead of creating it on the server.
Atom AtomIfExists(Display* dpy, const char* name) { return XInternAtom(dpy, name, True); }

// The format decides which vector is filled; with format 16 both stay empty.
struct RawProperty {
  Atom type = None;
  int format = 0;
  std::vector<unsigned char> bytes;  // format 8
  std::vector<unsigned long> items;  // format 32 (one long each, as Xlib stores them)
};

// Gives nullopt when the atom, the window or the property does not exist. A property that exists
// but is empty gives a value with empty vectors, so callers check for that separately.
std::optional<RawProperty> ReadProperty(Display* dpy, Window w, const char* name) {
  Atom prop = AtomIfExists(dpy, name);
  if (prop == None) return std::nullopt;
  Atom type = None;
  int format = 0;
  unsigned long count = 0;
  unsigned long after = 0;
  unsigned char* data = nullptr;
  // The length counts 32-bit units, so 1L << 22 asks for up to 16 MiB. False leaves the property
  // on the window.
  if (XGetWindowProperty(dpy, w, prop, 0, 1L << 22, False, AnyPropertyType, &type, &format, &count,
                         &after, &data) != Success) {
    return std::nullopt;
  }
  // Success with type None means that the window exists but does not have this property.
  if (type == None) {
    if (data) XFree(data);
    return std::nullopt;
  }
  RawProperty out;
  out.type = type;
  out.format = format;
  if (format == 8) {
    out.bytes.assign(data, data + count);
  } else if (format == 32) {
    const auto* longs = reinterpret_cast<const unsigned long*>(data);
    out.items.assign(longs, longs + count);
  }
  if (data) XFree(data);
  return out;
}

}  // namespace

// A library is mapped in several pieces, so a driver name already in the result is skipped and
// each is reported once, as the path from the first '/' on. Empty if none is mapped or the process
// is gone.
std::string GlDriverMappings(pid_t pid) {
  std::ifstream maps("/proc/" + std::to_string(pid) + "/maps");
  std::string line, found;
  while (std::getline(maps, line)) {
    for (const char* driver : {"_dri.so", "libLLVM", "libGLX_mesa", "libgallium"}) {
      if (line.find(driver) != std::string::npos && found.find(driver) == std::string::npos) {
        found += line.substr(line.find('/')) + "\n";
      }
    }
  }
  return found;
}

// System V segments appear in maps as "/SYSV" and their key. Returns the largest mapping, not the
// sum: a range 7f0000000000-7f0000300000 is 0x300000, or 3145728 bytes. Zero means none was found.
std::size_t SharedMemoryMapped(pid_t pid) {
  std::ifstream maps("/proc/" + std::to_string(pid) + "/maps");
  std::string line;
  std::size_t largest = 0;
  while (std::getline(maps, line)) {
    if (line.find("/SYSV") == std::string::npos) continue;
    unsigned long start = 0, end = 0;
    if (std::sscanf(line.c_str(), "%lx-%lx", &start, &end) == 2) {
      largest = std::max<std::size_t>(largest, end - start);
    }
  }
  return largest;
}

// ---------------------------------------------------------------- pictures

Image Crop(const Image& img, const Geometry& g) {
  // The result has the size of g even where g reaches outside img; such pixels keep the new
  // image's fill. With g.x = -5 the first five columns are fill.
  Image out(g.width, g.height);
  for (int y = 0; y < g.height; ++y) {
    for (int x = 0; x < g.width; ++x) {
      const int sx = g.x + x, sy = g.y + y;
      if (sx >= 0 && sy >= 0 && sx < img.Width() && sy < img.Height()) {
        out.Set(x, y, img.At(sx, sy));
      }
    }
  }
  return out;
}

// Pads to six digits and drops bits above the low 24, so 0xFF becomes "0x0000FF".
std::string Hex(Rgb p) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "0x%06X", static_cast<unsigned>(p & 0xFFFFFF));
  return buf;
}

Image::Image(int width, int height, Rgb fill)
    : width_(width),
      height_(height),
      pixels_(static_cast<std::size_t>(width) * static_cast<std::size_t>(height), fill) {}

// Writes binary PPM: a text header, then three bytes per pixel, row by row without padding. A
// stream error sticks, so a path that cannot be opened turns the writes into no-ops and gives
// false at the end.
bool Image::WritePpm(const fs::path& path) const {
  std::ofstream out(path, std::ios::binary);
  out << "P6\n" << width_ << ' ' << height_ << "\n255\n";
  for (Rgb p : pixels_) {
    const char rgb[3] = {static_cast<char>(Red(p)), static_cast<char>(Green(p)),
                         static_cast<char>(Blue(p))};
    out.write(rgb, 3);
  }
  return static_cast<bool>(out);
}

// --------------------------------------------------------------- X server

std::string WhyNoIpcNamespace() {
  // The probe runs in a child because unshare would move the calling process, here the test
  // itself, into the new namespace. The child sends its errno through the pipe, with 0 for
  // success.
  int report[2];
  if (pipe2(report, O_CLOEXEC) != 0) return std::string("pipe: ") + std::strerror(errno);
  const pid_t child = fork();
  if (child == 0) {
    const int error = unshare(CLONE_NEWIPC) == 0 ? 0 : errno;
    _exit(write(report[1], &error, sizeof error) == sizeof error ? 0 : 1);
  }
  // With the parent's copy of the write end open, read would wait forever if the child died
  // without writing. Once it is closed, that case ends as a short read.
  close(report[1]);
  int error = -1;
  const ssize_t got = child > 0 ? read(report[0], &error, sizeof error) : -1;
  close(report[0]);
  if (child < 0) return std::string("fork: ") + std::strerror(errno);
  int status = 0;
  waitpid(child, &status, 0);
  if (got != sizeof error) return "the probe for an IPC namespace died";
  if (error == 0) return {};
  return std::string("cannot make an IPC namespace: ") + std::strerror(error) +
         (geteuid() != 0 ? " (not root)" : "");
}

// getaddrinfo reports its own error codes, hence gai_strerror, and allocates a list only on
// success. Only whether the name resolves matters here; the addresses are thrown away.
std::string WhyHostDoesNotResolve(const std::string& host) {
  addrinfo hints{};
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* found = nullptr;
  const int error = getaddrinfo(host.c_str(), nullptr, &hints, &found);
  if (error == 0) {
    freeaddrinfo(found);
    return {};
  }
  return "\"" + host + "\" does not resolve: " + gai_strerror(error) +
         " (no entry for it in /etc/hosts?)";
}

XvfbServer::~XvfbServer() { Stop(); }

// Tries displays 90 to 299. A server that dies or does not come up moves the search to the next
// number, while a missing Xvfb, a failed fork or a failed child setup ends it at once. If every
// number fails, the last problem is returned.
std::string XvfbServer::Start(int width, int height, const std::vector<std::string>& extraArgs) {
  // The handler holds for the whole process. With it, a request on a vanished window comes back as
  // a zero or null result, which the queries below test for.
  XSetErrorHandler(IgnoreXError);
  width_ = width;
  height_ = height;
  std::string lastProblem = "no free display number from :90 on";
  for (int n = 90; n < 300; ++n) {
    if (DisplayTaken(n)) continue;
    const std::string name = ":" + std::to_string(n);
    ChildSetup s;
    s.exe = OnPath("Xvfb");
    if (s.exe.empty()) return "Xvfb not found on PATH";
    // For 640 by 480 the screen argument is "640x480x24", with 24 as the colour depth. -noreset
    // keeps the server's state when its last client disconnects.
    s.args = {
        name,     "-screen",   "0",   std::to_string(width) + "x" + std::to_string(height) + "x24",
        "-retro", "-nolisten", "tcp", "-noreset"};
    s.args.insert(s.args.end(), extraArgs.begin(), extraArgs.end());
    s.env = InheritedEnv({});
    if (decoySegments_ > 0) {
      s.ownIpcNamespace = true;
      s.decoys = decoySegments_;
      // Four bytes per pixel, the size of a full-screen 32-bit image: 640 x 480 gives 1228800
      // bytes.
      s.decoyBytes = static_cast<std::size_t>(width) * static_cast<std::size_t>(height) * 4;
      s.decoyFill = decoyFill_;
    }
    s.outPath = "/dev/null";
    // The test's pid in the name keeps test processes running at the same time from writing to one
    // log.
    s.errPath =
        (test_output::Directory() / ("tessara-e2e-xvfb" + std::to_string(getpid()) + ".log"))
            .string();
    pid_ = Spawn(s);
    if (pid_ < 0) return "fork failed for Xvfb";

    bool died = false;
    int diedStatus = 0;
    auto deadline = Clock::now() + kPatience;
    while (Clock::now() < deadline) {
      // This also reaps the child, so after died is set its pid must not be signalled again.
      if (waitpid(pid_, &diedStatus, WNOHANG) == pid_) {
        died = true;
        break;
      }
      // Another test may have raced us to this number; only a server whose
      // lock names our child is ours.
      if (LockOwner(n) == pid_) {
        // A null result is no failure yet: the lock may exist before the server accepts
        // connections, so the loop tries again until the deadline.
        display_ = XOpenDisplay(name.c_str());
        if (display_ != nullptr) break;
      }
      PauseFor(milliseconds{50});
    }
    if (display_ != nullptr) {
      name_ = name;
      std::error_code ec;
      // The running server keeps its open descriptor, so removing the name does not disturb its
      // logging.
      fs::remove(s.errPath, ec);
      return {};
    }
    // The log is read before it is removed below; afterwards the server's own message would be
    // lost.
    lastProblem =
        "Xvfb " + name + (died ? " exited: " : " did not come up: ") + ReadText(s.errPath);
    if (!died) StopProcess(pid_, SIGKILL, milliseconds{2000});
    pid_ = -1;
    std::error_code ec;
    fs::remove(s.errPath, ec);
    // The child could not set itself up to run the server (exit status 126,
    // as RunChild reports it): another display number would fare no better.
    if (died && WIFEXITED(diedStatus) && WEXITSTATUS(diedStatus) == 126) {
      return "could not set up the process for Xvfb " + name +
             (s.ownIpcNamespace ? " in an IPC namespace of its own" : "");
    }
  }
  return lastProblem;
}

// The connection is closed before the server is stopped, because Xlib ends the process on a broken
// connection. Both members are reset, so the destructor can call this again after an explicit
// Stop.
void XvfbServer::Stop() {
  if (display_ != nullptr) {
    XCloseDisplay(display_);
    display_ = nullptr;
  }
  if (pid_ > 0) {
    StopProcess(pid_, SIGTERM, milliseconds{5000});
    pid_ = -1;
  }
}

// False creates the atom if needed. After this, lookups through AtomIfExists find the name even if
// no other client has used it.
void InternAtom(Display* dpy, const char* name) {
  XInternAtom(dpy, name, False);
  XSync(dpy, False);
}

// Returns a default Image if the size or the pixels cannot be read. Other pixel layouts are
// converted to 0xRRGGBB.
Image GrabScreen(Display* dpy) {
  const int screen = DefaultScreen(dpy);
  // The root's size as the server has it now: Xlib's copy keeps the size
  // from the connection's start when RandR changes it.
  XWindowAttributes root{};
  if (XGetWindowAttributes(dpy, RootWindow(dpy, screen), &root) == 0) return {};
  const int w = root.width;
  const int h = root.height;
  // The request fails if the rectangle reaches beyond the root window, which is why the current
  // size is needed.
  XImage* xi = XGetImage(dpy, RootWindow(dpy, screen), 0, 0, static_cast<unsigned>(w),
                         static_cast<unsigned>(h), AllPlanes, ZPixmap);
  if (xi == nullptr) return {};
  Image img(w, h);
  // In this layout a pixel lies in memory as blue, green, red and an unused byte: 0x112233 is 33
  // 22 11 00, so b[2] is red. Any other layout takes the slower path through XGetPixel.
  const bool plain = xi->bits_per_pixel == 32 && xi->byte_order == LSBFirst &&
                     xi->red_mask == 0xFF0000 && xi->green_mask == 0xFF00 && xi->blue_mask == 0xFF;
  for (int y = 0; y < h; ++y) {
    // bytes_per_line can include padding, so the row start is not computed from the width.
    const char* row = xi->data + static_cast<std::ptrdiff_t>(y) * xi->bytes_per_line;
    for (int x = 0; x < w; ++x) {
      if (plain) {
        const auto* b = reinterpret_cast<const unsigned char*>(row + x * 4);
        img.Set(x, y, static_cast<Rgb>(b[2]) << 16 | static_cast<Rgb>(b[1]) << 8 | b[0]);
      } else {
        const unsigned long p = XGetPixel(xi, x, y);
        // Moves the masked bits down and stretches them to 0..255. For mask 0xF800 the shift is 11
        // and max is 31, so a field of 16 becomes 16 * 255 / 31 = 131. A zero mask returns early,
        // because the shift loop would never find a set bit.
        auto channel = [p](unsigned long mask) {
          if (mask == 0) return 0u;
          int shift = 0;
          while (((mask >> shift) & 1) == 0) ++shift;
          unsigned long v = (p & mask) >> shift;
          unsigned long max = mask >> shift;
          return static_cast<unsigned>(v * 255 / max);
        };
        img.Set(
            x, y,
            channel(xi->red_mask) << 16 | channel(xi->green_mask) << 8 | channel(xi->blue_mask));
      }
    }
  }
  // Frees the pixel data along with the structure, so xi->data must not be used after this.
  XDestroyImage(xi);
  return img;
}

// XQueryTree lists children from the bottom of the stack to the top, and the order is kept. A
// failed query gives an empty list.
std::vector<Window> TopLevelWindows(Display* dpy) {
  Window rootReturn = 0;
  Window parent = 0;
  Window* children = nullptr;
  unsigned int count = 0;
  std::vector<Window> out;
  if (XQueryTree(dpy, DefaultRootWindow(dpy), &rootReturn, &parent, &children, &count)) {
    out.assign(children, children + count);
    if (children) XFree(children);
  }
  return out;
}

// IsViewable needs the window and its ancestors to be mapped, but says nothing about being covered
// by others. A vanished window counts as not viewable.
bool Viewable(Display* dpy, Window w) {
  XWindowAttributes a{};
  return XGetWindowAttributes(dpy, w, &a) != 0 && a.map_state == IsViewable;
}

// The position in the attributes is relative to the parent, so the window's inner origin is
// translated to root coordinates instead.
std::optional<Geometry> WindowGeometry(Display* dpy, Window w) {
  XWindowAttributes a{};
  if (XGetWindowAttributes(dpy, w, &a) == 0) return std::nullopt;
  int x = 0;
  int y = 0;
  Window child = 0;
  XTranslateCoordinates(dpy, w, DefaultRootWindow(dpy), 0, 0, &x, &y, &child);
  return Geometry{x, y, a.width, a.height};
}

// Checks the format but not the type, so it also reads atom lists, as FindMessageBox does. The
// vector can be empty.
std::optional<std::vector<unsigned long>> CardinalProperty(Display* dpy, Window w,
                                                           const char* name) {
  auto p = ReadProperty(dpy, w, name);
  if (!p || p->format != 32) return std::nullopt;
  return p->items;
}

std::optional<pid_t> WindowPid(Display* dpy, Window w) {
  auto items = CardinalProperty(dpy, w, "_NET_WM_PID");
  if (!items || items->empty()) return std::nullopt;
  return static_cast<pid_t>(items->front());
}

// Prefers _NET_WM_NAME, which holds UTF-8, and falls back to WM_NAME if it is missing or empty. No
// name at all gives an empty string.
std::string WindowName(Display* dpy, Window w) {
  for (const char* prop : {"_NET_WM_NAME", "WM_NAME"}) {
    auto p = ReadProperty(dpy, w, prop);
    if (p && p->format == 8 && !p->bytes.empty()) {
      return std::string(p->bytes.begin(), p->bytes.end());
    }
  }
  return {};
}

// A matching pid outweighs a matching class: windows found by class are returned only if no
// viewable window carries the pid. They may then belong to another process.
std::vector<Window> ProgramWindows(Display* dpy, pid_t pid) {
  std::vector<Window> byPid;
  std::vector<Window> byClass;
  for (Window w : TopLevelWindows(dpy)) {
    if (!Viewable(dpy, w)) continue;
    // A window without a pid property yields nullopt, which never equals pid, so it goes on to the
    // class check.
    if (WindowPid(dpy, w) == pid) {
      byPid.push_back(w);
      continue;
    }
    auto cls = ReadProperty(dpy, w, "WM_CLASS");
    if (cls && cls->format == 8) {
      // WM_CLASS holds two strings separated by a NUL byte. Building the text from the whole range
      // keeps both, so either one can match.
      std::string text(cls->bytes.begin(), cls->bytes.end());
      std::transform(text.begin(), text.end(), text.begin(),
                     [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
      if (text.find("tessara") != std::string::npos) byClass.push_back(w);
    }
  }
  return byPid.empty() ? byClass : byPid;
}

std::optional<Window> FindProgramWindow(Display* dpy, pid_t pid) {
  auto windows = ProgramWindows(dpy, pid);
  if (windows.empty()) return std::nullopt;
  return windows.front();
}

// A new viewable window marked as a dialog wins at once. Without one, the first new window smaller
// than the screen is returned after the whole list has been searched. Callers collect before ahead
// of the action that should open the box.
std::optional<Window> FindMessageBox(Display* dpy, const std::set<Window>& before,
                                     std::optional<Window> main) {
  const Atom dialog = AtomIfExists(dpy, "_NET_WM_WINDOW_TYPE_DIALOG");
  const int screen = DefaultScreen(dpy);
  std::optional<Window> smaller;  // new and smaller than the screen
  for (Window w : TopLevelWindows(dpy)) {
    if (before.contains(w) || (main && *main == w) || !Viewable(dpy, w)) continue;
    if (dialog != None) {
      auto types = CardinalProperty(dpy, w, "_NET_WM_WINDOW_TYPE");
      if (types && std::find(types->begin(), types->end(), dialog) != types->end()) return w;
    }
    // One smaller dimension is enough: on a 1280 x 720 screen a 1280 x 700 window qualifies, a
    // 1280 x 720 one does not.
    auto g = WindowGeometry(dpy, w);
    if (!smaller && g &&
        (g->width < DisplayWidth(dpy, screen) || g->height < DisplayHeight(dpy, screen))) {
      smaller = w;
    }
  }
  return smaller;
}

// XTest events pass through the server like those of a real device, so they go to whatever lies
// under the pointer; that is why the motion comes first. Each XSync makes the server process a
// step before the pause gives the program time to react.
void Click(Display* dpy, int x, int y, unsigned button) {
  XTestFakeMotionEvent(dpy, DefaultScreen(dpy), x, y, CurrentTime);
  XSync(dpy, False);
  PauseFor(milliseconds{30});
  XTestFakeButtonEvent(dpy, button, True, CurrentTime);
  XSync(dpy, False);
  PauseFor(milliseconds{30});
  XTestFakeButtonEvent(dpy, button, False, CurrentTime);
  XSync(dpy, False);
}

// Only asks: the program decides whether to close, unlike with DestroyWindow. With an empty event
// mask the server delivers the message to the client that created the window.
void SendCloseRequest(Display* dpy, Window w) {
  XEvent ev{};
  ev.xclient.type = ClientMessage;
  ev.xclient.window = w;
  ev.xclient.message_type = XInternAtom(dpy, "WM_PROTOCOLS", False);
  ev.xclient.format = 32;
  ev.xclient.data.l[0] = static_cast<long>(XInternAtom(dpy, "WM_DELETE_WINDOW", False));
  ev.xclient.data.l[1] = CurrentTime;
  XSendEvent(dpy, w, False, NoEventMask, &ev);
  XSync(dpy, False);
}

void DestroyWindow(Display* dpy, Window w) {
  XDestroyWindow(dpy, w);
  XSync(dpy, False);
}

// Sends the key straight to w, whatever has the focus, and the receiver can tell it from real
// input by its send_event flag. The keycode comes from the server's current keyboard mapping.
void SendReturn(Display* dpy, Window w) {
  XKeyEvent ev{};
  ev.display = dpy;
  ev.window = w;
  ev.root = DefaultRootWindow(dpy);
  ev.subwindow = None;
  ev.time = CurrentTime;
  ev.x = ev.y = ev.x_root = ev.y_root = 1;
  ev.state = 0;
  ev.keycode = XKeysymToKeycode(dpy, XK_Return);
  ev.same_screen = True;
  ev.type = KeyPress;
  XSendEvent(dpy, w, True, KeyPressMask, reinterpret_cast<XEvent*>(&ev));
  XSync(dpy, False);
  PauseFor(milliseconds{30});
  ev.type = KeyRelease;
  XSendEvent(dpy, w, True, KeyReleaseMask, reinterpret_cast<XEvent*>(&ev));
  XSync(dpy, False);
}

// pred is tested before the clock, so it runs at least once even with a zero timeout, and again
// after the last pause. With a timeout of 10 ms and an interval of 4 ms the tests fall at about 0,
// 4, 8 and 12 ms.
bool WaitUntil(const std::function<bool()>& pred, milliseconds timeout, milliseconds interval) {
  const auto deadline = Clock::now() + timeout;
  for (;;) {
    if (pred()) return true;
    if (Clock::now() >= deadline) return false;
    PauseFor(interval);
  }
}

void PauseFor(milliseconds d) { std::this_thread::sleep_for(d); }

// --------------------------------------------------------------- program

std::string ExitStatus::Describe() const {
  if (exited) return "exit status " + std::to_string(code);
  return std::string("killed by signal ") + std::to_string(code) + " (" + strsignal(code) + ")";
}

// Gives each Program its own directory with a copy of the executable and a link to it. If that
// fails the constructor just stops, and StartWith reports the empty root_ or the missing file.
Program::Program() {
  root_ = test_output::MakeDirectory("tessara-e2e-");
  if (root_.empty()) return;
  std::error_code ec;
  fs::create_directories(BinDir(), ec);
  fs::create_directories(LinkDir(), ec);
  const fs::path exe = BinDir() / "tessara";
  // A missing executable is reported by Start(), inside the test.
  if (!fs::copy_file(TESSARA_EXE, exe, ec)) return;
  // Others get read and execute rights so that a launch under a different user can still run the
  // copy.
  fs::permissions(exe,
                  fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                      fs::perms::others_read | fs::perms::others_exec,
                  ec);
  fs::create_symlink(exe, LinkDir() / "tessara", ec);
}

// The program is killed first, so it cannot write into the directory while it is being removed.
Program::~Program() {
  KillNow();
  if (!keep_ && !root_.empty()) test_output::RemoveDirectory(root_);
}

std::string Program::Start(std::optional<std::string> display,
                           const std::map<std::string, std::string>& extraEnv, bool launchViaLink) {
  LaunchOptions options;
  options.viaLink = launchViaLink;
  return StartWith(std::move(display), extraEnv, options);
}

// An empty result means only that the fork succeeded. If the setup or execve fails in the child,
// that shows as exit status 126 or 127 from WaitExit.
std::string Program::StartWith(std::optional<std::string> display,
                               const std::map<std::string, std::string>& extraEnv,
                               const LaunchOptions& options) {
  if (root_.empty()) return "could not make a temp directory";
  const fs::path exe =
      options.executable.value_or((options.viaLink ? LinkDir() : BinDir()) / "tessara");
  std::error_code ec;
  // With a mount namespace the path may exist only inside it, so the check is left out and a
  // missing file ends as status 127.
  if (!options.mountNamespaceFd && !fs::exists(exe, ec)) {
    return "no executable at " + exe.string();
  }
  std::set<std::string> drop = {"DISPLAY", "WAYLAND_DISPLAY", "SDL_VIDEODRIVER",
                                "SDL_RENDER_VSYNC"};
  // Variables set below must not also be inherited, or the environment would hold two entries with
  // the same name.
  for (const auto& [k, v] : extraEnv) drop.insert(k);
  drop.insert(options.unsetEnv.begin(), options.unsetEnv.end());
  ChildSetup s;
  s.exe = exe.string();
  s.env = InheritedEnv(drop);
  if (display) s.env.push_back("DISPLAY=" + *display);
  for (const auto& [k, v] : extraEnv) s.env.push_back(k + "=" + v);
  // Unpaced unless a test asks otherwise: a paced cycle takes over a minute.
  if (!extraEnv.contains("SDL_RENDER_VSYNC")) s.env.push_back("SDL_RENDER_VSYNC=0");
  s.outPath = (root_ / "stdout.txt").string();
  s.errPath = (root_ / "stderr.txt").string();
  s.workDir = root_.string();
  s.uid = options.uid;
  s.gid = options.gid;
  if (options.fileSizeLimit) s.fileSizeLimit = static_cast<rlim_t>(*options.fileSizeLimit);
  if (options.openFilesLimit) s.openFilesLimit = static_cast<rlim_t>(*options.openFilesLimit);
  s.mountNamespaceFd = options.mountNamespaceFd.value_or(-1);
  s.ownIpcNamespace = options.ownIpcNamespace;
  // A status left from an earlier run would make Running report the new process as ended.
  status_.reset();
  pid_ = Spawn(s);
  if (pid_ < 0) return "fork failed";
  return {};
}

// The namespace lives as long as a process or a descriptor refers to it, so both the descriptor
// and the holder are released.
PrivateTmpfs::~PrivateTmpfs() {
  if (namespaceFd_ >= 0) close(namespaceFd_);
  if (holder_ > 0) StopProcess(holder_, SIGKILL, milliseconds{5000});
}

// A holder process makes the namespace, mounts the tmpfs and then sleeps, keeping both alive while
// the test process stays in its own namespace. It reports an errno through the pipe, and 0 says
// that the mount is ready.
std::string PrivateTmpfs::Mount(const fs::path& dir, std::uint64_t bytes) {
  const std::string target = dir.string();
  const std::string data = "size=" + std::to_string(bytes) + ",mode=0755";
  int ready[2];
  if (pipe2(ready, O_CLOEXEC) != 0) return std::string("pipe: ") + std::strerror(errno);
  holder_ = fork();
  if (holder_ == 0) {
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    close(ready[0]);
    int error = 0;
    // The order matters: a new mount namespace still shares mount events with its origin, so
    // everything is made private before the tmpfs is mounted. Otherwise the mount could show up
    // outside too.
    if (unshare(CLONE_NEWNS) != 0 ||
        ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
        ::mount("tessara-e2e", target.c_str(), "tmpfs", 0, data.c_str()) != 0) {
      error = errno;
    }
    if (write(ready[1], &error, sizeof error) != sizeof error || error != 0) _exit(1);
    // pause returns after a handled signal, hence the loop.
    for (;;) pause();
  }
  close(ready[1]);
  int error = 0;
  const ssize_t got = holder_ > 0 ? read(ready[0], &error, sizeof error) : -1;
  close(ready[0]);
  if (holder_ < 0) return std::string("fork: ") + std::strerror(errno);
  if (got != sizeof error) return "the namespace's holder died";
  if (error != 0) return std::string("cannot mount a private tmpfs: ") + std::strerror(error);
  const std::string ns = "/proc/" + std::to_string(holder_) + "/ns/mnt";
  // O_CLOEXEC keeps the descriptor out of the programs started, yet a forked child can still pass
  // it to setns, since that happens before execve.
  namespaceFd_ = open(ns.c_str(), O_RDONLY | O_CLOEXEC);
  if (namespaceFd_ < 0) return "cannot open " + ns + ": " + std::strerror(errno);
  return {};
}

// /proc/<pid>/root shows the file system as the holder sees it. With holder 1234, /mnt/a becomes
// /proc/1234/root/mnt/a; relative_path drops the leading slash, as joining an absolute path would
// discard the prefix.
fs::path PrivateTmpfs::Outside(const fs::path& inside) const {
  return fs::path("/proc") / std::to_string(holder_) / "root" / inside.relative_path();
}

// dir has to be relative, because joining an absolute path would replace root_. An existing copy
// is overwritten, and an empty path reports failure.
fs::path Program::AddCopy(const fs::path& dir) {
  if (root_.empty()) return {};
  const fs::path copy = root_ / dir / "tessara";
  std::error_code ec;
  fs::create_directories(copy.parent_path(), ec);
  if (!fs::copy_file(BinDir() / "tessara", copy, fs::copy_options::overwrite_existing, ec)) {
    return {};
  }
  fs::permissions(copy,
                  fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                      fs::perms::others_read | fs::perms::others_exec,
                  ec);
  return copy;
}

// Decodes a raw waitpid status; code is the exit status or the signal number, depending on exited.
// The time is when the end was noticed, which can be later than the end itself.
void Program::Reap(int raw) {
  ExitStatus st;
  st.at = Clock::now();
  if (WIFEXITED(raw)) {
    st.exited = true;
    st.code = WEXITSTATUS(raw);
  } else {
    st.exited = false;
    st.code = WIFSIGNALED(raw) ? WTERMSIG(raw) : -1;
  }
  status_ = st;
}

// Not a plain query: it reaps a finished program and stores its status. Later calls rely on
// status_, because the pid is free for reuse after that.
bool Program::Running() {
  if (pid_ <= 0 || status_) return false;
  int raw = 0;
  pid_t r = waitpid(pid_, &raw, WNOHANG);
  if (r == pid_) {
    Reap(raw);
    return false;
  }
  return r == 0;
}

// A timeout gives nullopt and leaves the program running.
std::optional<ExitStatus> Program::WaitExit(milliseconds timeout) {
  if (!WaitUntil([this] { return !Running(); }, timeout, milliseconds{5})) return std::nullopt;
  return status_;
}

// Running comes first so that a pid already reaped is never signalled. The negative pid addresses
// the whole group, which takes in children that the program started and left in it.
void Program::KillNow() {
  if (!Running()) return;
  ::kill(-pid_, SIGKILL);
  int raw = 0;
  if (waitpid(pid_, &raw, 0) == pid_) Reap(raw);
}

std::string Program::StderrText() const { return ReadText(root_ / "stderr.txt"); }

const std::map<std::string, std::string>& FastRenderEnv() {
  static const std::map<std::string, std::string> env = {{"SDL_RENDER_DRIVER", "software"},
                                                         {"SDL_RENDER_VSYNC", "0"}};
  return env;
}

// Works on its own copy of env. An inherited "a=1" becomes "a=1:detect_leaks=0", placed last so
// that it overrides an earlier setting of the same option. If ASAN_OPTIONS is not set, env comes
// back unchanged.
std::map<std::string, std::string> DrawingThroughGl(std::map<std::string, std::string> env) {
  if (const char* asan = std::getenv("ASAN_OPTIONS")) {
    env["ASAN_OPTIONS"] = (*asan != '\0' ? std::string(asan) + ":" : "") + "detect_leaks=0";
  }
  return env;
}

std::vector<std::uint8_t> ReadFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::vector<std::uint8_t>(std::istreambuf_iterator<char>(in),
                                   std::istreambuf_iterator<char>());
}

// Reads to the end instead of asking for the size, since files under /proc report a size of zero.
// A file that cannot be opened gives an empty string.
std::string ReadText(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The kernel keeps this list per thread, so it holds the children started by the main thread.
// Empty if the process is gone.
std::vector<pid_t> ChildrenOf(pid_t pid) {
  const std::string p = std::to_string(pid);
  std::istringstream in(ReadText("/proc/" + p + "/task/" + p + "/children"));
  std::vector<pid_t> out;
  for (pid_t child = 0; in >> child;) out.push_back(child);
  return out;
}

// Processes are the entries of /proc with all-digit names. The list is a snapshot: a pid in it may
// have ended by the time it is used.
std::vector<pid_t> AllProcessIds() {
  std::vector<pid_t> out;
  std::error_code ec;
  for (const auto& d : fs::directory_iterator("/proc", ec)) {
    const std::string name = d.path().filename().string();
    if (!name.empty() &&
        std::all_of(name.begin(), name.end(), [](unsigned char c) { return std::isdigit(c); })) {
      out.push_back(static_cast<pid_t>(std::stol(name)));
    }
  }
  return out;
}

// Finds processes by an environment entry, so descendants that inherited it are found whatever
// their parent or group. A process whose environ cannot be read is skipped.
std::vector<LiveProcess> MarkedProcesses(const std::string& value) {
  const std::string entry = std::string(kRunMarker) + "=" + value;
  std::vector<LiveProcess> out;
  for (const pid_t pid : AllProcessIds()) {
    const fs::path dir = "/proc/" + std::to_string(pid);
    const std::string env = ReadText(dir / "environ");
    std::size_t at = 0;
    bool marked = false;
    while (at < env.size() && !marked) {
      // Entries end with a NUL byte, and min covers a last one without it. Comparing whole entries
      // keeps the value "1" from matching "12".
      const std::size_t end = std::min(env.find('\0', at), env.size());
      marked = env.compare(at, end - at, entry) == 0;
      at = end + 1;
    }
    if (!marked) continue;
    // "pid (name) state ...": zombies have ended already.
    const std::string stat = ReadText(dir / "stat");
    // The name may itself contain parentheses, so its end is the last ')'. In "12 (a) b) S 1" the
    // name is "a) b" and the state, two characters after that ')', is S.
    const std::size_t close = stat.rfind(')');
    if (close == std::string::npos || close + 2 >= stat.size() || stat[close + 2] == 'Z') continue;
    const std::size_t open = stat.find('(');
    out.push_back({pid, stat.substr(open + 1, close - open - 1)});
  }
  return out;
}

std::string Describe(const std::vector<LiveProcess>& processes) {
  std::string out;
  for (const auto& p : processes) out += "\n  " + std::to_string(p.pid) + " " + p.name;
  return out;
}

}  // namespace tessara::e2e
