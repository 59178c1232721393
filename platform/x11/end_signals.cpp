/*
 * The handler leaves a flag to be polled and a pipe byte that wakes a waiting poll. The pipe
 * exists before the handler is installed, so even the first signal can wake.
 */
#include "platform/x11/end_signals.h"

#include <fcntl.h>
#include <unistd.h>

#include <csignal>

namespace tessara {

namespace {
volatile std::sig_atomic_t endRequested = 0;
int wakeUp[2] = {-1, -1};

extern "C" void OnEndingSignal(int) {
  endRequested = 1;
  if (wakeUp[1] >= 0) {
    const char byte = 1;
    // Only async-signal-safe calls here; a full pipe already wakes.
    (void)!write(wakeUp[1], &byte, 1);
  }
}
}  // namespace

void CatchEndingSignals(bool alsoHangUpAndQuit) {
  // Later calls keep the first pipe. It is non-blocking, so a full pipe cannot stall the handler;
  // without a pipe the flag alone works.
  if (wakeUp[0] < 0 && pipe2(wakeUp, O_CLOEXEC | O_NONBLOCK) != 0) wakeUp[0] = wakeUp[1] = -1;
  struct sigaction action {};
  action.sa_handler = OnEndingSignal;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESTART;
  sigaction(SIGTERM, &action, nullptr);
  sigaction(SIGINT, &action, nullptr);
  if (alsoHangUpAndQuit) {
    sigaction(SIGHUP, &action, nullptr);
    sigaction(SIGQUIT, &action, nullptr);
  }
}

bool EndingSignalCaught() { return endRequested != 0; }

int EndingSignalWakeUp() { return wakeUp[0]; }

}  // namespace tessara
