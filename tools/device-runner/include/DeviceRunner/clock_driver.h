// The one virtual clock of both roots. The runner owns the shared clock page (DEVICE_CLOCK in the
// scratch folder) that every program it starts in the phone's or the wrist's root follows, and moves
// it while it waits for something: when every process of both roots is idle (the page's idle count)
// straight to the earliest deadline of any of them, so a program's timers of minutes pass at once;
// otherwise in steps of 10 ms of the clock for each 4 ms of real time, so a slow machine only slows
// the run.
#pragma once

#include <functional>
#include <string>
#include <sys/resource.h>
#include <sys/types.h>

namespace device_runner {

void ownClock(const std::string &pagePath);

// Moves the clock on until `done` holds; false when `realSeconds` of waiting went by first. Without
// `jumps` only in steps: while the runner waits for a program on a clock of its own, the booted pair's
// time passes as it would in steps, not by the pair's own deadlines.
bool driveUntil(const std::function<bool()> &done, double realSeconds = 240, bool jumps = true);

struct Ended {
    bool ended = false; // false: still running when the wait gave up (then killed)
    int status = -1;    // exit status, -1 when killed by a signal
    long peakKiB = 0;   // the largest resident size of it and the children it waited for
};

// Waits for a child while the clock moves (`jumps` as in driveUntil); a child still running after
// `realSeconds` is killed.
Ended waitDriving(pid_t pid, double realSeconds = 240, bool jumps = true);

// Waits for a child that says when it waits on the clock: each line "<name>: waiting N s" it adds
// to `errorLog` moves the clock on exactly N seconds, and nothing else moves it, so its output is
// the same on every run.
Ended waitAnnounced(pid_t pid, const std::string &errorLog, double realSeconds = 240);

} // namespace device_runner
