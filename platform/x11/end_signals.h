// The signals that end the program on X, turned into a flag the event loop
// reads and a byte on a pipe that wakes its wait.
#pragma once

namespace tessara {

// From here on SIGTERM and SIGINT (and, with `alsoHangUpAndQuit`, SIGHUP
// and SIGQUIT) only ask for the end, which EndingSignalCaught then tells. The
// descriptor EndingSignalWakeUp gives becomes readable on each.
void CatchEndingSignals(bool alsoHangUpAndQuit);
bool EndingSignalCaught();
// Read end of the pipe, or -1 before the first CatchEndingSignals.
int EndingSignalWakeUp();

}  // namespace tessara
