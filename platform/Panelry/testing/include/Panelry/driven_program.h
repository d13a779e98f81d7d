// A program of the toolkit started as a process whose screen a test drives over its driver socket:
// it starts with the test's environment and the given additions, and writes "ready\n" on the
// descriptor named by kDriverReadyFdEnvironment once its socket listens.
#pragma once

#include <string>
#include <sys/types.h>
#include <vector>

namespace Panelry::testkit {

struct DrivenProgramOptions {
    std::vector<std::string> environment = {}; // "NAME=value" entries added to the test's
    std::string outputPath = {};               // where its standard output goes; empty: the test's
};

class DrivenProgram {
public:
    using Options = DrivenProgramOptions;

    // Starts `command` (its first word a path) and blocks until it listens, or ends first.
    explicit DrivenProgram(const std::vector<std::string> &command, const Options &options = {});
    // Ends it with SIGTERM, as stop() does, when it still runs.
    ~DrivenProgram();
    DrivenProgram(const DrivenProgram &) = delete;
    DrivenProgram &operator=(const DrivenProgram &) = delete;

    // Whether it said it listens.
    bool ready() const { return ready_; }
    // Its exit status once it ended by itself (-1 when it did not exit normally, or was not started).
    int wait();
    // Sends SIGTERM and answers its exit status as wait() does.
    int stop();

private:
    pid_t pid_ = -1;
    bool ready_ = false;
};

} // namespace Panelry::testkit
