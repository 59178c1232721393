// The processes of the end-to-end tests: every child they start (X server,
// compositor, window manager, the program, a screenshot tool) goes through
// ChildProcess, which starts it in a process group of its own with exactly
// the environment, user, working directory and limits asked for, waits for
// its exit with a time-out and stops its whole group. Also the scans of
// /proc that find what a run left behind. Nothing here knows X or Wayland.
#pragma once

#include <sys/resource.h>
#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace tessara::e2e {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

// Liveness limit for anything the program should do "soon".
inline constexpr milliseconds kPatience{20000};

// Polls pred until it holds or the time runs out; true if it held.
bool WaitUntil(const std::function<bool()>& pred, milliseconds timeout = kPatience,
               milliseconds interval = milliseconds{20});

void PauseFor(milliseconds d);

struct ExitStatus {
  bool exited = false;  // false: killed by a signal
  int code = -1;        // exit code, or the signal number
  Clock::time_point at;

  bool Succeeded() const { return exited && code == 0; }
  std::string Describe() const;
};

// A user a child runs as, with no supplementary groups.
struct Account {
  uid_t uid = 0;
  gid_t gid = 0;
};
// nobody, for what refuses to run as root (sway) or must not (a test of
// another user's rights).
std::optional<Account> UnprivilegedAccount();
// Hands a file or directory to the account.
bool HandTo(const std::filesystem::path& p, const Account& who);
// A fresh directory for a display server's session, in TMPDIR rather than
// among the test's output, as the sockets made in it need a short path. It
// holds `runtime`, which only the session's user may enter, and `home`.
// Given `who`, both are handed to that account, and others may look into
// the directory itself. Empty where it cannot be made; the caller removes
// it.
std::filesystem::path MakeSessionDirectory(const std::string& name, const Account* who);

// Everything a child is started with; what is left empty changes nothing.
struct ChildOptions {
  // argv[0] is looked for on PATH unless it names a path.
  std::vector<std::string> argv;
  // The child's whole environment, "NAME=value" each.
  std::vector<std::string> environment;
  std::filesystem::path stdoutPath = "/dev/null";
  // Standard error goes with standard output unless it has a file of its own.
  std::optional<std::filesystem::path> stderrPath;
  // Appends to the output files instead of starting them anew.
  bool appendOutput = false;
  std::filesystem::path workDir;
  // Needs root. The output files are made with the test's rights first.
  std::optional<uid_t> uid;
  std::optional<gid_t> gid;
  std::optional<rlim_t> fileSizeLimit;   // RLIMIT_FSIZE in bytes
  std::optional<rlim_t> openFilesLimit;  // RLIMIT_NOFILE
  // Enters this mount namespace (an open /proc/PID/ns/mnt) before the
  // working directory is changed. Needs root.
  int mountNamespaceFd = -1;
  // A new IPC namespace of its own, which already holds `decoySegments`
  // System V segments of `decoyBytes`, each filled with the 32-bit word
  // `decoyFill`, when the child's program starts. Needs root.
  bool ownIpcNamespace = false;
  int decoySegments = 0;
  std::size_t decoyBytes = 0;
  std::uint32_t decoyFill = 0;
};

// Exit status 126: the child could not set itself up (open its output,
// change its user, enter a namespace); 127: it could not run the program.
inline constexpr int kChildSetUpFailed = 126;

// One child in a process group of its own; it dies with the test process.
// Going out of scope stops the group.
class ChildProcess {
 public:
  ChildProcess() = default;
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;
  ChildProcess(ChildProcess&& other) noexcept;
  ChildProcess& operator=(ChildProcess&& other) noexcept;
  ~ChildProcess() { Stop(); }

  // Empty on success, else why not. A child that is still running is
  // killed first.
  std::string Start(const ChildOptions& options);

  // The child's process id, also after it has ended; -1 before a start.
  pid_t Pid() const { return pid_; }
  bool Started() const { return pid_ > 0; }
  // Reaps the child once it has ended.
  bool Running();
  // Its exit once it has been reaped.
  const std::optional<ExitStatus>& Outcome() const { return status_; }
  // Its exit, or nullopt while it still runs after `timeout`.
  std::optional<ExitStatus> WaitForExit(milliseconds timeout = kPatience);
  // SIGTERM to the group, and SIGKILL to whatever of it is left once the
  // child has ended or `grace` has passed.
  void Stop(milliseconds grace = milliseconds{2000});
  // SIGTERM to the child alone, which may end what it started in its own
  // way (and clean up after it), and up to `grace` for it; then as Stop()
  // with what is left of the group.
  void StopLeaderFirst(milliseconds grace);
  // SIGKILL to the group at once.
  void Kill();

 private:
  void Reap(int rawStatus);

  pid_t pid_ = -1;
  std::optional<ExitStatus> status_;
};

// The test process's environment without the variables named in `drop`.
std::vector<std::string> InheritedEnvironment(const std::set<std::string>& drop = {});
// "NAME=value" entries of `variables`.
std::vector<std::string> EnvironmentEntries(const std::map<std::string, std::string>& variables);
// The executable's path on PATH; empty where there is none.
std::string OnPath(const std::string& name);

// Whether a server listens on the Unix socket at `path`: a connection made
// there is taken, and closed at once. A socket file is there from the
// server's bind, before its listen, and a client that connects between the
// two is refused.
bool AcceptsConnections(const std::filesystem::path& path);

// The whole file, or as much of it as could be read before a read failed
// (a file under /proc of a process that ended meanwhile); empty where it
// cannot be opened. Never throws.
std::vector<std::uint8_t> ReadFile(const std::filesystem::path& path);
// The same as text.
std::string ReadText(const std::filesystem::path& path);

// "" when this process may give a child an IPC namespace of its own, else
// why not.
std::string WhyNoIpcNamespace();

// A tmpfs mounted in a mount namespace of its own, which a child process
// that only waits holds open: nothing of it shows outside, the test process
// itself stays in its own namespace, and it all goes when the holder and the
// programs run in it end. The test reaches the files through Outside().
class PrivateTmpfs {
 public:
  PrivateTmpfs() = default;
  PrivateTmpfs(const PrivateTmpfs&) = delete;
  PrivateTmpfs& operator=(const PrivateTmpfs&) = delete;
  ~PrivateTmpfs();

  // Mounts `bytes` of tmpfs at dir (an existing directory) in the new
  // namespace. Empty on success, else why not.
  std::string Mount(const std::filesystem::path& dir, std::uint64_t bytes);
  // The path by which this process reaches `inside`, an absolute path as the
  // namespace sees it.
  std::filesystem::path Outside(const std::filesystem::path& inside) const;
  int NamespaceFd() const { return namespaceFd_; }

 private:
  pid_t holder_ = -1;
  int namespaceFd_ = -1;
};

// ------------------------------------------------- what a run leaves

// Every process started for one test carries this variable with a value of
// its own, and so does everything they start in turn (a session bus the
// program launches, a message box helper): what still carries it after the
// run was left behind.
inline constexpr char kRunMarker[] = "TESSARA_E2E_RUN";

struct LiveProcess {
  pid_t pid = 0;
  std::string name;
};

// Every process on the machine, as /proc lists them.
std::vector<pid_t> AllProcessIds();
// The process's children, as /proc lists them.
std::vector<pid_t> ChildrenOf(pid_t pid);
// A value for kRunMarker that no other run on this machine carries: the
// test process's id and a count, after `prefix`.
std::string UniqueRunMarker(const std::string& prefix = "");
// Live processes (zombies left out) whose environment holds
// kRunMarker=`value`.
std::vector<LiveProcess> MarkedProcesses(const std::string& value);
std::string Describe(const std::vector<LiveProcess>& processes);
// Kills the processes marked with `value`, in a few rounds for those that
// start more as they go.
void KillMarkedProcesses(const std::string& value);

// The largest System V shared memory segment the process has mapped, in
// bytes; 0 for none.
std::size_t SharedMemoryMapped(pid_t pid);
// Shared objects of a GL driver mapped into the process, one a line; empty
// for none.
std::string GlDriverMappings(pid_t pid);

}  // namespace tessara::e2e
