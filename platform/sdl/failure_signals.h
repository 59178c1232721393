// What ends the program while its failure message stands. SDL's message
// box is a child process (its own, or zenity) that this one waits for:
// ending only this one would leave the box on the screen, so the box goes
// with the program, whatever signal ends it, and is reaped first.
#pragma once

#include <string>

namespace tessara {

// From here on SIGTERM, SIGINT, SIGHUP and SIGQUIT end the box's process
// and then the program, as the signal would.
void EndTheBoxWithTheProgramOnSignals();
// While on, every child forked (for the box) is killed when the program
// dies, even by SIGKILL.
void WatchForksForTheBox(bool on);

// From here on those signals only ask for the end, which EndRequested
// then tells: the message on the window ends its wait.
void RequestEndOnSignals();
bool EndRequested();

// Whether `program` is an executable file in one of PATH's directories.
bool IsOnPath(const std::string& program);

}  // namespace tessara
