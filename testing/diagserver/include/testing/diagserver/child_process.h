// A program a test starts, its standard output on a pipe the test reads line by line: the
// stand-in as a process, and the tools run against it.
//
// Invariants: the child inherits the test's environment (DEVICE_ROOT, DEVICE_CLOCK), so it lives in
// the test's device root on its clock; a child still running when this is destroyed is killed.
#pragma once

#include <cstdio>
#include <string>
#include <sys/types.h>
#include <utility>
#include <vector>

namespace testing_diagserver {

class ChildProcess {
public:
    // args[0] is the program's path.
    explicit ChildProcess(std::vector<std::string> args);
    ~ChildProcess();
    ChildProcess(const ChildProcess &) = delete;
    ChildProcess &operator=(const ChildProcess &) = delete;

    bool started() const { return pid_ > 0 && out_; }
    // The next line without its end, or empty once the output ended.
    std::string line();
    // Sends `signal` (0: none), reads the rest of the output and waits for the exit: the lines and
    // the exit status (-1 when it did not exit normally).
    std::pair<std::vector<std::string>, int> finish(int signal = 0);

private:
    pid_t pid_ = -1;
    FILE *out_ = nullptr;
};

} // namespace testing_diagserver
