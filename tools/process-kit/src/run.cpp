/*
 * Spawns programs, waits for them and collects what they wrote through a log file on disk.
 * Conditions are polled in one loop, which either sleeps on the steady clock or pushes the
 * platform's clock forward itself. A child that run starts is reaped before it returns; a launcher
 * that came up stays running, and its pid is the caller's to stop.
 */
#include <ProcessKit/run.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace process_kit {

// `done` is asked once more at the deadline, so a condition met during the last sleep still
// counts. With the moving clock `poll` is not used, and the default 300 s pass in 6000 rounds of
// 20 ms, about 120 s of real time.
bool waitUntil(const std::function<bool()> &done, Waiting waiting, platform::Duration limit,
               std::chrono::milliseconds poll) {
    using namespace std::chrono_literals;
    if (waiting == Waiting::MovingClock) {
        const platform::MonotonicTime deadline = platform::Clock::deadlineAfter(limit);
        while (!done()) {
            if (platform::Clock::monotonic() >= deadline)
                return done();
            std::this_thread::sleep_for(20ms);
            platform::Clock::advance(50ms);
        }
        return true;
    }
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!done()) {
        if (std::chrono::steady_clock::now() >= deadline)
            return done();
        std::this_thread::sleep_for(poll);
    }
    return true;
}

int waitForExit(pid_t pid, Waiting waiting) {
    if (pid <= 0)
        return -1;
    int status = -1;
    // Real waiting blocks in waitpid with no limit; only the moving clock has one. There WNOHANG
    // answers 0 while the child runs, so just the pid itself ends the wait.
    if (waiting == Waiting::Real) {
        if (::waitpid(pid, &status, 0) != pid)
            return -1;
    } else if (!waitUntil([&] { return ::waitpid(pid, &status, WNOHANG) == pid; }, waiting)) {
        ::kill(pid, SIGKILL);
        ::waitpid(pid, nullptr, 0);
        return -1;
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

std::vector<std::string> inBuild(std::vector<std::string> command) {
    if (!command.empty())
        command[0] = program(command[0]);
    return command;
}

// mkstemp only reserves a unique name, which spawn opens again by path. A failed spawn gives pid 0
// and so status -1.
int run(const std::string &root, const std::vector<std::string> &command, std::string &output,
        const SpawnOptions &options, Waiting waiting) {
    std::string log = (std::filesystem::temp_directory_path() / "process-kit-output-XXXXXX").string();
    const int fd = ::mkstemp(log.data());
    if (fd < 0)
        return -1;
    ::close(fd);
    const int status = waitForExit(spawn(root, command, log, options), waiting);
    output = readAll(log);
    ::unlink(log.c_str());
    return status;
}

pid_t startLauncher(const std::string &root, const std::string &log, const SpawnOptions &options,
                    Waiting waiting, platform::Duration limit) {
    std::error_code ignored;
    std::filesystem::create_directories(std::filesystem::path(log).parent_path(), ignored);
    pid_t pid = spawn(root, {program("xpclaunch")}, log, options);
    if (pid <= 0)
        return 0;
    // Set once waitpid has reaped the child; its pid is no longer ours then and must not be passed
    // to stop.
    bool ended = false;
    auto ready = [&] { return readAll(log).find("ready") != std::string::npos; };
    waitUntil([&] { return ready() || (ended = ::waitpid(pid, nullptr, WNOHANG) == pid); }, waiting, limit);
    if (ready() && !ended)
        return pid;
    if (!ended)
        stop(pid);
    return 0;
}

std::string temporaryFolder(const std::string &prefix) {
    std::string path = (std::filesystem::temp_directory_path() / (prefix + "-XXXXXX")).string();
    return ::mkdtemp(path.data()) ? path : std::string();
}

// Stops at the first failure; folders made before it stay, with their paths filled in, for the
// caller to remove.
bool temporaryFolders(const std::string &program, std::initializer_list<std::string *> paths) {
    for (std::string *path : paths)
        if ((*path = temporaryFolder(program)).empty()) {
            std::fprintf(stderr, "%s: mktemp: %s\n", program.c_str(), std::strerror(errno));
            return false;
        }
    return true;
}

} // namespace process_kit
