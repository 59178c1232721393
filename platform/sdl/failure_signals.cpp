#include "platform/sdl/failure_signals.h"

#include <fcntl.h>
#include <pthread.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>

namespace tessara {

namespace {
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

// Set by an ending signal while the failure message is on the window.
volatile std::sig_atomic_t endRequested = 0;
extern "C" void RequestEnd(int) { endRequested = 1; }
}  // namespace

void EndTheBoxWithTheProgramOnSignals() {
  for (const int signalNumber : kEndingSignals) std::signal(signalNumber, EndWithTheMessageBox);
}

void WatchForksForTheBox(bool on) {
  static const bool forksWatched = pthread_atfork(nullptr, nullptr, EndBoxWithTheProgram) == 0;
  // Without it the box only outlives a program killed outright.
  boxParent = on && forksWatched ? getpid() : 0;
}

void RequestEndOnSignals() {
  endRequested = 0;
  for (const int signalNumber : kEndingSignals) std::signal(signalNumber, RequestEnd);
}

bool EndRequested() { return endRequested != 0; }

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

}  // namespace tessara
