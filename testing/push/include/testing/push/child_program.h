// A program of this build run as a child with pipes on its standard input and output, for the
// stand-in and the client driven a line at a time (tests, the demo, the benchmark).
//
// Invariants: the child gets this process's environment (DEVICE_ROOT and DEVICE_CLOCK with it) and
// its standard error goes to the test's; readLine blocks until a whole line or the end of the
// output; the destructor closes the input, kills a child still running and reaps it.
#pragma once

#include <optional>
#include <string>
#include <sys/types.h>
#include <vector>

namespace testing_push {

class ChildProgram {
public:
    // Starts `arguments[0]` (a path) with the rest as its arguments.
    explicit ChildProgram(std::vector<std::string> arguments);
    ~ChildProgram();
    ChildProgram(const ChildProgram &) = delete;
    ChildProgram &operator=(const ChildProgram &) = delete;

    bool started() const { return pid_ > 0; }
    pid_t pid() const { return pid_; }
    bool writeLine(const std::string &line);
    // The next line without its line break; none at the end of the output.
    std::optional<std::string> readLine();
    // Every line until the end of the output.
    std::vector<std::string> readAll();
    void closeInput();
    // Waits for the end; the exit status, or 128 + the signal that ended it.
    int wait();

private:
    pid_t pid_ = 0;
    int input_ = -1;
    int output_ = -1;
    std::string buffered_;
    std::optional<int> status_;
};

// Runs a program to its end; its output lines and exit status.
struct ProgramRun {
    std::vector<std::string> lines;
    int status = -1;
};
ProgramRun runProgram(std::vector<std::string> arguments);

} // namespace testing_push
