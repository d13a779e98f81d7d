// Running one of the build's programs as a child of a test, in the test's device root and on its
// clock, and collecting what it prints.
#pragma once

#include <functional>
#include <string>
#include <vector>

namespace sharing_standins {

struct ProgramRun {
    int status = -1; // exit status, or 128 + signal
    std::vector<std::string> lines;
    bool has(const std::string &line) const;
    // Index of the first line equal to `line` at or after `from`, or -1.
    int indexOf(const std::string &line, int from = 0) const;
};

// <build>/bin/<name>.
std::string builtProgram(const std::string &name);

// Runs the program to its end; `whileWaiting` is called whenever the child has printed nothing for a
// moment (a test moves its virtual clock there).
ProgramRun runProgram(const std::vector<std::string> &argv,
                      const std::function<void()> &whileWaiting = nullptr);

} // namespace sharing_standins
