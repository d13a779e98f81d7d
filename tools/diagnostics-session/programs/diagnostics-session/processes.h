// The programs of a session run in device roots: started with the root (and the tool's clock page)
// in their environment, their standard error in a log file of the root; waits move the tool's
// virtual clock on as they look, or not at all on the real clock.
#pragma once

#include <foundation/clock.h>

#include <atomic>
#include <functional>
#include <string>
#include <sys/types.h>
#include <thread>
#include <vector>

namespace diagnostics_session {

std::string buildProgram(const std::string &name);
std::string readFile(const std::string &hostPath);

// Starts `command` in `root` with `extraEnvironment` ("NAME=value"), its output into `log`.
pid_t spawnIn(const std::string &root, const std::vector<std::string> &command, const std::string &log,
              const std::vector<std::string> &extraEnvironment = {});
void stopProcess(pid_t &pid);

// Until `done` holds, at most `realSeconds`; on a virtual clock each look moves it on 20 ms, unless
// a ClockMover moves it.
bool waitFor(const std::function<bool()> &done, double realSeconds = 60);

// Moves the virtual clock on a thread of its own while it lives (so the clock also moves while the
// tool blocks, e.g. on a driver request): `scale` times as fast as real time while `fast` holds (or
// always, without it), as fast as real time otherwise.
class ClockMover {
public:
    explicit ClockMover(double scale, std::function<bool()> fast = {});
    ~ClockMover();
    ClockMover(const ClockMover &) = delete;
    ClockMover &operator=(const ClockMover &) = delete;

private:
    std::atomic<bool> stopping_{false};
    std::thread thread_;
};

} // namespace diagnostics_session
