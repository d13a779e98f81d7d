// The programs of a session run in device roots: started with the root (and the tool's clock page)
// in their environment, their standard error in a log file of the root; waits move the tool's
// virtual clock on as they look, or not at all on the real clock.
#pragma once

#include <foundation/clock.h>

#include <functional>
#include <string>
#include <sys/types.h>
#include <vector>

namespace diagnostics_session {

std::string buildProgram(const std::string &name);
std::string readFile(const std::string &hostPath);

// Starts `command` in `root` with `extraEnvironment` ("NAME=value"), its output into `log`.
pid_t spawnIn(const std::string &root, const std::vector<std::string> &command, const std::string &log,
              const std::vector<std::string> &extraEnvironment = {});
void stopProcess(pid_t &pid);

// Until `done` holds, at most `realSeconds`; on a virtual clock each look moves it on 20 ms.
bool waitFor(const std::function<bool()> &done, double realSeconds = 60);

} // namespace diagnostics_session
