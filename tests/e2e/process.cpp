/*
 * Starts, watches and ends the tests' child processes, and reads /proc for what they hold or leave
 * behind. ChildProcess::Start prepares the strings and forks; RunChild then sets the child up in a
 * fixed order and runs the program, so a failed set-up reaches the parent only as an exit status.
 * Running, Stop and Kill reap the child and store its status, after which its process id is no
 * longer waited for. PrivateTmpfs keeps a mount namespace alive through a forked holder, and its
 * descriptor can be passed on in ChildOptions for another child to enter.
 */
#include "process.h"

#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <sched.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/prctl.h>
#include <sys/shm.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <thread>
#include <utility>

extern char** environ;

namespace tessara::e2e {
namespace fs = std::filesystem;

namespace {

// Segments that only a server of another IPC namespace could mistake for
// a client's: made by the child before it runs its program.
bool MakeDecoySegments(const ChildOptions& o) {
  for (int i = 0; i < o.decoySegments; ++i) {
    const int id = shmget(IPC_PRIVATE, o.decoyBytes, IPC_CREAT | 0666);
    if (id < 0) return false;
    void* memory = shmat(id, nullptr, 0);
    if (memory == reinterpret_cast<void*>(-1)) return false;
    auto* words = static_cast<std::uint32_t*>(memory);
    // Whole words only: 10 bytes take two words, and the last two bytes stay zero.
    for (std::size_t w = 0; w < o.decoyBytes / 4; ++w) words[w] = o.decoyFill;
    // Detaching does not remove a segment. It lives on until its IPC namespace goes, so this
    // function must run after the unshare, or the segments would stay behind in the test's own
    // namespace.
    shmdt(memory);
  }
  return true;
}

// Everything the child needs is built before fork(): after it only
// async-signal-safe calls are allowed.
struct ChildStrings {
  std::string out;
  std::string err;  // empty: with out
  std::string workDir;
  std::vector<char*> argv;
  std::vector<char*> envp;
};

// Runs in the forked child and never returns. Each failed step leaves through _exit rather than
// exit, so the exit handlers and unflushed output buffers copied from the test process are not run
// or written a second time.
[[noreturn]] void RunChild(const ChildOptions& o, const ChildStrings& s) {
  // Dies with the test process, so a crashed or timed-out test leaves no
  // server or program behind.
  prctl(PR_SET_PDEATHSIG, SIGKILL);
  // The group gets the child's own process id, so a signal to the negative id reaches the child
  // and whatever it starts in that group.
  setpgid(0, 0);
  const int flags = O_WRONLY | O_CREAT | (o.appendOutput ? O_APPEND : O_TRUNC);
  const int in = open("/dev/null", O_RDONLY);
  // Opened before the namespace and the working directory change, so the path means what it means
  // to the test process.
  const int out = open(s.out.c_str(), flags, 0644);
  // Sharing one descriptor gives both streams one file offset; opening the same file twice would
  // let them overwrite each other.
  const int err = s.err.empty() ? out : open(s.err.c_str(), flags, 0644);
  if (in < 0 || out < 0 || err < 0) _exit(kChildSetUpFailed);
  dup2(in, 0);
  dup2(out, 1);
  dup2(err, 2);
  // Entering a mount namespace moves the working directory to its root, so
  // it comes before the chdir.
  if (o.mountNamespaceFd >= 0 && setns(o.mountNamespaceFd, CLONE_NEWNS) != 0) {
    _exit(kChildSetUpFailed);
  }
  if (!s.workDir.empty() && chdir(s.workDir.c_str()) != 0) _exit(kChildSetUpFailed);
  // Done while the child still has the test's rights, since the change of user below would take
  // away the right to make a namespace.
  if (o.ownIpcNamespace && (unshare(CLONE_NEWIPC) != 0 || !MakeDecoySegments(o))) {
    _exit(kChildSetUpFailed);
  }
  if (o.openFilesLimit) {
    // Soft and hard limit are the same, so an unprivileged program cannot raise it again.
    const rlimit limit{*o.openFilesLimit, *o.openFilesLimit};
    if (setrlimit(RLIMIT_NOFILE, &limit) != 0) _exit(kChildSetUpFailed);
  }
  if (o.fileSizeLimit) {
    const rlimit limit{*o.fileSizeLimit, *o.fileSizeLimit};
    if (setrlimit(RLIMIT_FSIZE, &limit) != 0) _exit(kChildSetUpFailed);
  }
  // Last, so the output files above are still made with the test's rights.
  if (o.gid && (setgroups(0, nullptr) != 0 || setresgid(*o.gid, *o.gid, *o.gid) != 0)) {
    _exit(kChildSetUpFailed);
  }
  // Real, effective and saved id are all set, so the program cannot switch back.
  if (o.uid && setresuid(*o.uid, *o.uid, *o.uid) != 0) _exit(kChildSetUpFailed);
  // A change of user or group clears the death signal.
  if (o.uid || o.gid) prctl(PR_SET_PDEATHSIG, SIGKILL);
  // The search uses the PATH of the test process, not the one in envp, which only the new program
  // sees. The call returns only when it fails.
  execvpe(s.argv[0], s.argv.data(), s.envp.data());
  const char cannot[] = "cannot run: ";
  (void)!write(2, cannot, sizeof cannot - 1);
  (void)!write(2, s.argv[0], strlen(s.argv[0]));
  (void)!write(2, "\n", 1);
  _exit(127);
}

}  // namespace

// Tests pred before looking at the clock, so it is called at least once even with a zero timeout,
// and once more after the last pause. With a timeout of 20 ms and an interval of 50 ms it is
// called at about 0 and 50 ms, and the second call can still succeed.
bool WaitUntil(const std::function<bool()>& pred, milliseconds timeout, milliseconds interval) {
  const auto deadline = Clock::now() + timeout;
  for (;;) {
    if (pred()) return true;
    if (Clock::now() >= deadline) return false;
    PauseFor(interval);
  }
}

void PauseFor(milliseconds d) { std::this_thread::sleep_for(d); }

std::string ExitStatus::Describe() const {
  if (exited) return "exit status " + std::to_string(code);
  return std::string("killed by signal ") + std::to_string(code) + " (" + strsignal(code) + ")";
}

std::optional<Account> UnprivilegedAccount() {
  const passwd* pw = getpwnam("nobody");
  // An entry with user id 0 counts as none, as it would take no rights away.
  if (pw == nullptr || pw->pw_uid == 0) return std::nullopt;
  return Account{pw->pw_uid, pw->pw_gid};
}

bool HandTo(const fs::path& p, const Account& who) {
  return chown(p.c_str(), who.uid, who.gid) == 0;
}

fs::path MakeSessionDirectory(const std::string& name, const Account* who) {
  std::string made = (fs::temp_directory_path() / ("tessara-" + name + "-XXXXXX")).string();
  // mkdtemp replaces the XXXXXX inside the string itself, so `made` holds the real name
  // afterwards.
  if (mkdtemp(made.data()) == nullptr) return {};
  const fs::path dir = made;
  std::error_code ec;
  if (who) {
    // mkdtemp makes the directory with mode 0700, which the account could not pass through to
    // reach its own subdirectories; this opens it to 0755.
    fs::permissions(dir,
                    fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                        fs::perms::others_read | fs::perms::others_exec,
                    ec);
  }
  fs::create_directories(dir / "runtime", ec);
  fs::create_directories(dir / "home", ec);
  fs::permissions(dir / "runtime", fs::perms::owner_all, ec);
  // A directory that cannot be handed over is removed here, so an empty result leaves the caller
  // nothing to clean up.
  if (who && (!HandTo(dir / "runtime", *who) || !HandTo(dir / "home", *who))) {
    fs::remove_all(dir, ec);
    return {};
  }
  return dir;
}

// ------------------------------------------------------------ children

ChildProcess::ChildProcess(ChildProcess&& other) noexcept
    : pid_(std::exchange(other.pid_, -1)), status_(std::exchange(other.status_, std::nullopt)) {}

// Ends the child this object held before it takes over the other's, which can last as long as the
// grace of Stop. The source is left with pid -1, so its destructor signals nothing.
ChildProcess& ChildProcess::operator=(ChildProcess&& other) noexcept {
  if (this != &other) {
    Stop();
    pid_ = std::exchange(other.pid_, -1);
    status_ = std::exchange(other.status_, std::nullopt);
  }
  return *this;
}

// The text returned covers an empty argv and a failed fork only. A program that cannot be found
// still counts as started here and shows later as exit status 127.
std::string ChildProcess::Start(const ChildOptions& options) {
  Kill();
  pid_ = -1;
  status_.reset();
  if (options.argv.empty() || options.argv.front().empty()) return "no program to start";
  ChildStrings s;
  s.out = options.stdoutPath.string();
  if (options.stderrPath) s.err = options.stderrPath->string();
  s.workDir = options.workDir.string();
  // Only pointers are stored, so the options must stay unchanged until the fork, which gives the
  // child its own copy. The cast is there because exec takes non-const pointers.
  for (const auto& a : options.argv) s.argv.push_back(const_cast<char*>(a.c_str()));
  s.argv.push_back(nullptr);
  for (const auto& e : options.environment) s.envp.push_back(const_cast<char*>(e.c_str()));
  s.envp.push_back(nullptr);

  const pid_t pid = fork();
  if (pid == 0) RunChild(options, s);
  if (pid < 0) return "fork failed for " + options.argv.front();
  setpgid(pid, pid);  // also here: no race with the child's own call
  pid_ = pid;
  return {};
}

// Turns the raw wait status into an ExitStatus. The time is that of the reaping, not of the exit
// itself: under a 5 ms poll it can lag by about that much.
void ChildProcess::Reap(int raw) {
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

bool ChildProcess::Running() {
  // Once a status is stored the id is not asked about again, as the kernel may have given it to
  // another process.
  if (pid_ <= 0 || status_) return false;
  int raw = 0;
  const pid_t r = waitpid(pid_, &raw, WNOHANG);
  if (r == pid_) {
    Reap(raw);
    return false;
  }
  // Zero means the child exists and has not ended. An error from waitpid counts as not running and
  // leaves no status.
  return r == 0;
}

std::optional<ExitStatus> ChildProcess::WaitForExit(milliseconds timeout) {
  if (!WaitUntil([this] { return !Running(); }, timeout, milliseconds{5})) return std::nullopt;
  return status_;
}

void ChildProcess::Stop(milliseconds grace) {
  if (!Running()) return;
  ::kill(-pid_, SIGTERM);
  WaitUntil([this] { return !Running(); }, grace, milliseconds{5});
  // What the child started in its group goes with it.
  ::kill(-pid_, SIGKILL);
  int raw = 0;
  // A child that outlasted the grace has no status yet; SIGKILL cannot be ignored, so this
  // blocking wait ends and leaves no zombie.
  if (!status_ && waitpid(pid_, &raw, 0) == pid_) Reap(raw);
}

// If the child outlasts `grace`, Stop starts over with the whole group and its own 2000 ms, so a
// grace of 3000 ms can take about 5 s in all.
void ChildProcess::StopLeaderFirst(milliseconds grace) {
  if (!Running()) return;
  ::kill(pid_, SIGTERM);
  WaitUntil([this] { return !Running(); }, grace, milliseconds{5});
  if (Running()) {
    Stop();
    return;
  }
  ::kill(-pid_, SIGKILL);
}

void ChildProcess::Kill() {
  if (!Running()) return;
  ::kill(-pid_, SIGKILL);
  int raw = 0;
  if (waitpid(pid_, &raw, 0) == pid_) Reap(raw);
}

std::vector<std::string> InheritedEnvironment(const std::set<std::string>& drop) {
  std::vector<std::string> env;
  for (char** e = environ; *e != nullptr; ++e) {
    const std::string entry(*e);
    // Compares whole names: dropping DISPLAY removes "DISPLAY=:0" but keeps
    // "WAYLAND_DISPLAY=wayland-0".
    if (!drop.contains(entry.substr(0, entry.find('=')))) env.push_back(entry);
  }
  return env;
}

std::vector<std::string> EnvironmentEntries(const std::map<std::string, std::string>& variables) {
  std::vector<std::string> env;
  for (const auto& [name, value] : variables) env.push_back(name + "=" + value);
  return env;
}

std::string OnPath(const std::string& name) {
  const char* path = std::getenv("PATH");
  std::istringstream dirs(path && *path ? path : "/usr/local/bin:/usr/bin:/bin");
  std::string dir;
  while (std::getline(dirs, dir, ':')) {
    // An empty entry inside PATH, as in "/a::/b", stands for the current directory.
    const fs::path candidate = fs::path(dir.empty() ? "." : dir) / name;
    if (access(candidate.c_str(), X_OK) == 0) return candidate.string();
  }
  return {};
}

bool AcceptsConnections(const fs::path& path) {
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  const std::string name = path.string();
  // The path and its closing zero must both fit: sun_path has 108 bytes on Linux, so 107
  // characters are the most. A longer path is reported as not accepting.
  if (name.size() >= sizeof address.sun_path) return false;
  std::memcpy(address.sun_path, name.c_str(), name.size() + 1);
  const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  const bool taken = ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
  close(fd);
  return taken;
}

namespace {
// What can be read of the file, with plain reads: a file under /proc of a
// process that ends while it is read fails the next read (ESRCH), and what
// came before is all there is. A stream's buffer would throw from its
// iterator there, out of whatever scan of the processes asked.
template <typename Bytes>
Bytes ReadAll(const fs::path& path) {
  Bytes out;
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return out;
  char buffer[16384];
  for (;;) {
    const ssize_t got = read(fd, buffer, sizeof buffer);
    // A read interrupted by a signal is tried again; end of file and any other error both end the
    // loop and keep what was read.
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) break;
    out.insert(out.end(), buffer, buffer + got);
  }
  close(fd);
  return out;
}
}  // namespace

std::vector<std::uint8_t> ReadFile(const fs::path& path) {
  return ReadAll<std::vector<std::uint8_t>>(path);
}

std::string ReadText(const fs::path& path) { return ReadAll<std::string>(path); }

// Tries the unshare in a throwaway child, because a success would move the calling process itself
// into the new namespace. The child sends its errno, or 0, through the pipe.
std::string WhyNoIpcNamespace() {
  int report[2];
  if (pipe2(report, O_CLOEXEC) != 0) return std::string("pipe: ") + std::strerror(errno);
  const pid_t child = fork();
  if (child == 0) {
    const int error = unshare(CLONE_NEWIPC) == 0 ? 0 : errno;
    _exit(write(report[1], &error, sizeof error) == sizeof error ? 0 : 1);
  }
  // The parent's copy of the write end must be closed before the read; otherwise a child that dies
  // without writing would leave the read waiting for an end of file that never comes.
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

PrivateTmpfs::~PrivateTmpfs() {
  if (namespaceFd_ >= 0) close(namespaceFd_);
  if (holder_ > 0) {
    ::kill(holder_, SIGKILL);
    int raw = 0;
    waitpid(holder_, &raw, 0);
  }
}

// Forks the holder, which makes the namespace, reports its errno or 0 through a pipe and then
// sleeps until it is killed. The parent blocks until that report, so on success the tmpfs is
// already mounted.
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
    // The order matters: first the new namespace, then every mount in it made private, then the
    // tmpfs. Where "/" is a shared mount, leaving out the middle step would let the new mount show
    // in the test's namespace too.
    if (unshare(CLONE_NEWNS) != 0 ||
        ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
        ::mount("tessara-e2e", target.c_str(), "tmpfs", 0, data.c_str()) != 0) {
      error = errno;
    }
    if (write(ready[1], &error, sizeof error) != sizeof error || error != 0) _exit(1);
    for (;;) pause();
  }
  close(ready[1]);
  int error = 0;
  const ssize_t got = holder_ > 0 ? read(ready[0], &error, sizeof error) : -1;
  close(ready[0]);
  if (holder_ < 0) return std::string("fork: ") + std::strerror(errno);
  if (got != sizeof error) return "the namespace's holder died";
  if (error != 0) return std::string("cannot mount a private tmpfs: ") + std::strerror(error);
  // Opened only after the holder's report; before its unshare this link would still name the
  // test's own namespace.
  const std::string ns = "/proc/" + std::to_string(holder_) + "/ns/mnt";
  namespaceFd_ = open(ns.c_str(), O_RDONLY | O_CLOEXEC);
  if (namespaceFd_ < 0) return "cannot open " + ns + ": " + std::strerror(errno);
  return {};
}

fs::path PrivateTmpfs::Outside(const fs::path& inside) const {
  // For holder 1234, "/data/a" becomes "/proc/1234/root/data/a". The leading slash has to go,
  // since joining an absolute path would replace everything before it.
  return fs::path("/proc") / std::to_string(holder_) / "root" / inside.relative_path();
}

// ------------------------------------------------- what a run leaves

std::vector<pid_t> ChildrenOf(pid_t pid) {
  const std::string p = std::to_string(pid);
  std::istringstream in(ReadText("/proc/" + p + "/task/" + p + "/children"));
  std::vector<pid_t> out;
  for (pid_t child = 0; in >> child;) out.push_back(child);
  return out;
}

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

// Looks through each process's environment, whose entries are separated by zero bytes. An
// environment that cannot be read comes back empty, so that process is passed over.
std::vector<LiveProcess> MarkedProcesses(const std::string& value) {
  const std::string entry = std::string(kRunMarker) + "=" + value;
  std::vector<LiveProcess> out;
  for (const pid_t pid : AllProcessIds()) {
    const fs::path dir = "/proc/" + std::to_string(pid);
    const std::string env = ReadText(dir / "environ");
    std::size_t at = 0;
    bool marked = false;
    while (at < env.size() && !marked) {
      const std::size_t end = std::min(env.find('\0', at), env.size());
      // The whole entry must match, so the value "7-1" does not pick up a run marked "7-10".
      marked = env.compare(at, end - at, entry) == 0;
      at = end + 1;
    }
    if (!marked) continue;
    // "pid (name) state ...": zombies have ended already.
    const std::string stat = ReadText(dir / "stat");
    // The name may itself contain parentheses, so the last one closes it. In "42 (sh) Z 1" it is
    // at index 6, and the state is two further on, at 8.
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

std::string GlDriverMappings(pid_t pid) {
  std::ifstream maps("/proc/" + std::to_string(pid) + "/maps");
  std::string line, found;
  while (std::getline(maps, line)) {
    for (const char* driver : {"_dri.so", "libLLVM", "libGLX_mesa", "libgallium"}) {
      // A library is usually mapped in several pieces; each name fragment adds a line only while
      // nothing found so far contains it.
      if (line.find(driver) != std::string::npos && found.find(driver) == std::string::npos) {
        found += line.substr(line.find('/')) + "\n";
      }
    }
  }
  return found;
}

std::size_t SharedMemoryMapped(pid_t pid) {
  std::ifstream maps("/proc/" + std::to_string(pid) + "/maps");
  std::string line;
  std::size_t largest = 0;
  while (std::getline(maps, line)) {
    if (line.find("/SYSV") == std::string::npos) continue;
    unsigned long start = 0, end = 0;
    // Each line begins with its address range in hex: 7f0000000000-7f0000300000 spans 0x300000, or
    // 3145728 bytes, which is 1024 x 768 pixels of 4 bytes.
    if (std::sscanf(line.c_str(), "%lx-%lx", &start, &end) == 2) {
      largest = std::max<std::size_t>(largest, end - start);
    }
  }
  return largest;
}

std::string UniqueRunMarker(const std::string& prefix) {
  static std::atomic<int> count{0};
  // With prefix "x" in process 512 the values are "x512-0", then "x512-1"; the atomic count keeps
  // them distinct across threads.
  return prefix + std::to_string(getpid()) + "-" + std::to_string(count++);
}

void KillMarkedProcesses(const std::string& value) {
  for (int round = 0; round < 3; ++round) {
    const auto left = MarkedProcesses(value);
    if (left.empty()) break;
    for (const auto& p : left) ::kill(p.pid, SIGKILL);
    // Gives the killed processes time to end, so the next scan finds mainly those started
    // meanwhile.
    PauseFor(milliseconds{50});
  }
}

}  // namespace tessara::e2e
