// Programs of this build started in a device root as their launcher or a shell would start them:
// DEVICE_ROOT names the root, DEVICE_CLOCK (the shared clock page) goes with the environment unless
// the caller drops it, and the program's output and errors go to one log file.
#pragma once

#include <foundation/value.h>

#include <string>
#include <sys/types.h>
#include <vector>

namespace process_kit {

// The folder of this build's programs: that of the running program, unless a program living
// elsewhere in the build (a benchmark) named it.
std::string binFolder();
void useProgramsFrom(const std::string &folder);
std::string program(const std::string &name);

std::string readAll(const std::string &hostPath);
// Writes an XML property list at a host path, its folders made, with `mode`; false when it could not.
bool writePlist(const std::string &hostPath, const platform::Value &value, mode_t mode = 0644);

enum class ClockPage {
    Inherit, // the child follows the clock page this process names (or its own clock when none)
    Drop,    // the child runs on a clock of its own
};

struct SpawnOptions {
    ClockPage clock = ClockPage::Inherit;
    std::vector<std::string> environment = {}; // extra "NAME=value" entries, replacing the same names
    std::string errorLog = {};                 // where errors go; empty: with the output
    bool ownProcessGroup = false;              // the child leads a process group of its own, so that it
                                               // and every program it starts can be ended together
    bool appendLog = false;                    // the log keeps what it holds (else it starts empty)
};

// The environment a child in `root` starts with ("" keeps DEVICE_ROOT out).
std::vector<std::string> environmentFor(const std::string &root, const SpawnOptions &options = {});

// Starts `command` (its first word a path) in `root` with its output and errors into `log` (errors
// into `options.errorLog` when it names a file);
// its pid, 0 when it could not start.
pid_t spawn(const std::string &root, const std::vector<std::string> &command, const std::string &log,
            const SpawnOptions &options = {});

// The standard streams a child starts with: a descriptor of this process each, -1 for this
// process's own.
struct Streams {
    int in = -1, out = -1, err = -1;
};

// Starts `command` (its first word a path) in `root` on the given streams; its pid, 0 when it could
// not start. `options.errorLog` and `options.appendLog` play no part.
pid_t spawnWith(const std::string &root, const std::vector<std::string> &command, const Streams &streams,
                const SpawnOptions &options = {});

// Ends a child with SIGTERM (a launcher ends its programs first) and reaps it; nothing for pid <= 0.
void stop(pid_t pid);

} // namespace process_kit
