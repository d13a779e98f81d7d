// The one virtual clock of both roots. The runner owns the shared clock page (DEVICE_CLOCK in the
// scratch folder) that every program it starts in the phone's or the wrist's root follows, and moves
// it in steps it controls: 10 ms of the clock for each 4 ms of real time while it waits for
// something, so a program's timers of minutes pass in seconds and a slow machine only slows the run.
#pragma once

#include <functional>
#include <string>
#include <sys/resource.h>
#include <sys/types.h>

namespace device_runner {

void ownClock(const std::string &pagePath);

// Moves the clock on until `done` holds; false when `realSeconds` of waiting went by first.
bool driveUntil(const std::function<bool()> &done, double realSeconds = 240);

struct Ended {
    bool ended = false; // false: still running when the wait gave up (then killed)
    int status = -1;    // exit status, -1 when killed by a signal
    long peakKiB = 0;   // the largest resident size of it and the children it waited for
};

// Waits for a child while the clock moves; a child still running after `realSeconds` is killed.
Ended waitDriving(pid_t pid, double realSeconds = 240);

// Waits for a child that says when it waits on the clock: each line "<name>: waiting N s" it adds
// to `errorLog` moves the clock on exactly N seconds, and nothing else moves it, so its output is
// the same on every run.
Ended waitAnnounced(pid_t pid, const std::string &errorLog, double realSeconds = 240);

} // namespace device_runner
