// A run of plumora-data-driver as a child process in the test's device root (DEVICE_ROOT and
// DEVICE_CLOCK are inherited, so it follows the test's clock). Its output is read line by line as
// it comes: a test waits on the line of the step it needs, never on time.
#pragma once

#include <gtest/gtest.h>

#include <csignal>
#include <cstdio>
#include <optional>
#include <spawn.h>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

extern char **environ;

namespace plr_test {

class DriverProcess {
public:
    explicit DriverProcess(std::vector<std::string> args) {
        int fds[2];
        if (::pipe(fds) != 0)
            return;
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, fds[1], STDOUT_FILENO);
        posix_spawn_file_actions_addclose(&actions, fds[0]);
        posix_spawn_file_actions_addclose(&actions, fds[1]);
        args.insert(args.begin(), PLUMORA_DATA_DRIVER);
        std::vector<char *> argv;
        for (auto &a : args)
            argv.push_back(a.data());
        argv.push_back(nullptr);
        if (::posix_spawn(&pid_, PLUMORA_DATA_DRIVER, &actions, nullptr, argv.data(), environ) != 0)
            pid_ = -1;
        posix_spawn_file_actions_destroy(&actions);
        ::close(fds[1]);
        out_ = ::fdopen(fds[0], "r");
    }
    ~DriverProcess() {
        if (pid_ > 0)
            kill();
        if (out_)
            std::fclose(out_);
    }
    DriverProcess(const DriverProcess &) = delete;
    DriverProcess &operator=(const DriverProcess &) = delete;

    bool running() const { return pid_ > 0; }

    // Reads lines until one starts with `prefix` (returned whole); none when the output ended first.
    std::optional<std::string> waitForLine(const std::string &prefix) {
        char buffer[4096];
        while (out_ && std::fgets(buffer, sizeof buffer, out_)) {
            std::string line(buffer);
            while (!line.empty() && line.back() == '\n')
                line.pop_back();
            transcript_ += line + "\n";
            if (line.rfind(prefix, 0) == 0)
                return line;
        }
        return std::nullopt;
    }
    // Every line read so far (for failure messages).
    const std::string &transcript() const { return transcript_; }

    // SIGKILL: the run ends at once, with no clean-up of its own.
    void kill() {
        ::kill(pid_, SIGKILL);
        ::waitpid(pid_, nullptr, 0);
        pid_ = -1;
    }
    // Waits for the run to end on its own; its exit status, or -1 when it did not exit.
    int exitStatus() {
        int status = 0;
        ::waitpid(pid_, &status, 0);
        pid_ = -1;
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }

private:
    pid_t pid_ = -1;
    FILE *out_ = nullptr;
    std::string transcript_;
};

} // namespace plr_test
