// identity-standin as a process of a test or the demo: started with the caller's environment (its
// device root and clock), waited for until it says it is ready, ended on destruction.
#pragma once

#include <string>
#include <sys/types.h>
#include <vector>

namespace testing_identity {

class StandinProcess {
public:
    // `program`: the host path of identity-standin; `arguments` after it.
    StandinProcess(const std::string &program, const std::vector<std::string> &arguments);
    ~StandinProcess();
    StandinProcess(const StandinProcess &) = delete;
    StandinProcess &operator=(const StandinProcess &) = delete;

    // Whether it printed its ready line (else it ended first; its line, if any, in readyLine()).
    bool ready() const { return ready_; }
    const std::string &readyLine() const { return line_; }
    pid_t pid() const { return pid_; }

private:
    pid_t pid_ = -1;
    int out_ = -1;
    bool ready_ = false;
    std::string line_;
};

} // namespace testing_identity
