// Running this build's programs to their end and waiting for what they do, as the demos do it:
// blocked on the real clock, or moving the shared virtual clock on while they look, for a demo that
// owns the clock its roots follow.
#pragma once

#include <ProcessKit/process.h>

#include <foundation/clock.h>

#include <chrono>
#include <functional>
#include <initializer_list>
#include <string>
#include <sys/types.h>
#include <vector>

namespace process_kit {

enum class Waiting {
    Real,        // looks every `poll` of real time; the clock is left alone
    MovingClock, // moves the shared clock on 50 ms for each 20 ms of real time
};

// Until `done` holds; false when `limit` went by first (real time, or the clock's when it moves).
bool waitUntil(const std::function<bool()> &done, Waiting waiting,
               platform::Duration limit = platform::seconds(300),
               std::chrono::milliseconds poll = std::chrono::milliseconds(10));

// The exit status of a started child once it ended; -1 when it did not end normally, or (moving the
// clock) not within 300 s of it, when it is killed. -1 for pid <= 0.
int waitForExit(pid_t pid, Waiting waiting = Waiting::Real);

// `command` with its first word turned into the path of this build's program of that name.
std::vector<std::string> inBuild(std::vector<std::string> command);

// Runs `command` (its first word a path) in `root` to its end: its exit status as waitForExit
// answers it, its output and errors in `output`.
int run(const std::string &root, const std::vector<std::string> &command, std::string &output,
        const SpawnOptions &options = {}, Waiting waiting = Waiting::Real);

// Starts this build's xpclaunch in `root` with its log at `log` (its folders made) and waits
// (at most `limit`) until the log says "ready"; its pid, or 0 when it did not come up (it is ended).
pid_t startLauncher(const std::string &root, const std::string &log, const SpawnOptions &options = {},
                    Waiting waiting = Waiting::Real, platform::Duration limit = platform::seconds(30));

// A fresh folder "<prefix>-XXXXXX" in the temporary folder; "" (errno set) when it could not be made.
std::string temporaryFolder(const std::string &prefix);
// A fresh temporary folder for each of `paths`, named after `program`; false, with "<program>:
// mktemp: <why>" on standard error, when one could not be made.
bool temporaryFolders(const std::string &program, std::initializer_list<std::string *> paths);

} // namespace process_kit
