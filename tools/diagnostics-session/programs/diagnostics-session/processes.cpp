#include "processes.h"

#include <chrono>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <spawn.h>
#include <sys/wait.h>
#include <thread>

extern char **environ;

namespace diagnostics_session {

std::string buildProgram(const std::string &name) {
    return (std::filesystem::read_symlink("/proc/self/exe").parent_path() / name).string();
}

std::string readFile(const std::string &hostPath) {
    std::ifstream in(hostPath, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

pid_t spawnIn(const std::string &root, const std::vector<std::string> &command, const std::string &log,
              const std::vector<std::string> &extraEnvironment) {
    std::vector<std::string> env;
    for (char **e = environ; *e; ++e)
        if (std::strncmp(*e, "DEVICE_ROOT=", 12) != 0)
            env.emplace_back(*e);
    env.push_back("DEVICE_ROOT=" + root);
    env.insert(env.end(), extraEnvironment.begin(), extraEnvironment.end());
    std::vector<char *> envp, argv;
    for (auto &e : env)
        envp.push_back(e.data());
    envp.push_back(nullptr);
    std::vector<std::string> args = command;
    for (auto &a : args)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    std::filesystem::create_directories(std::filesystem::path(log).parent_path());
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 2, log.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
    posix_spawn_file_actions_adddup2(&actions, 2, 1);
    pid_t pid = 0;
    const int spawned = ::posix_spawn(&pid, args[0].c_str(), &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    return spawned == 0 ? pid : 0;
}

void stopProcess(pid_t &pid) {
    if (pid <= 0)
        return;
    ::kill(pid, SIGTERM);
    ::waitpid(pid, nullptr, 0);
    pid = 0;
}

namespace {
std::atomic<int> gMovers{0};
} // namespace

ClockMover::ClockMover(double scale, std::function<bool()> fast) {
    ++gMovers;
    thread_ = std::thread([this, scale, fast = std::move(fast)] {
        auto last = std::chrono::steady_clock::now();
        while (!stopping_) {
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
            const auto now = std::chrono::steady_clock::now();
            const double pace = !fast || fast() ? scale : 1.0;
            platform::Clock::advance(std::chrono::duration_cast<platform::Duration>((now - last) * pace));
            last = now;
        }
    });
}

ClockMover::~ClockMover() {
    stopping_ = true;
    thread_.join();
    --gMovers;
}

bool waitFor(const std::function<bool()> &done, double realSeconds) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(realSeconds);
    while (std::chrono::steady_clock::now() < end) {
        if (done())
            return true;
        if (platform::Clock::isVirtual() && gMovers == 0)
            platform::Clock::advance(std::chrono::milliseconds(20));
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return done();
}

} // namespace diagnostics_session
