// Every process the runner starts leads a process group of its own, kept here while it runs, so
// that a run ended from outside (a signal, a test's time-out) or a step given up leaves nothing
// behind: not the launchers, not the programs a road's program started.
#pragma once

#include <sys/types.h>

namespace device_runner::children {

void track(pid_t group);
void untrack(pid_t group);

// Kills a group and everything in it.
void killGroup(pid_t group);

// On SIGINT, SIGTERM or SIGHUP: every tracked group killed, then the runner exits 128 + signal.
void endAllOnSignal();

} // namespace device_runner::children
