/*
 * Starts and stops a session's programs through ProcessKit and paces the virtual clock while the
 * tool waits. waitFor and ClockMover share gMovers, so that just one of the two ways moves the
 * clock at a time.
 */
#include "processes.h"

#include <ProcessKit/process.h>

#include <chrono>
#include <filesystem>
#include <thread>

namespace diagnostics_session {

std::string buildProgram(const std::string &name) { return process_kit::program(name); }

std::string readFile(const std::string &hostPath) { return process_kit::readAll(hostPath); }

pid_t spawnIn(const std::string &root, const std::vector<std::string> &command, const std::string &log,
              const std::vector<std::string> &extraEnvironment) {
    std::error_code ignored;
    std::filesystem::create_directories(std::filesystem::path(log).parent_path(), ignored);
    process_kit::SpawnOptions options;
    options.environment = extraEnvironment;
    options.appendLog = true;
    return process_kit::spawn(root, command, log, options);
}

void stopProcess(pid_t &pid) {
    process_kit::stop(pid);
    pid = 0;
}

namespace {
std::atomic<int> gMovers{0};
} // namespace

ClockMover::ClockMover(double scale, std::function<bool()> fast) {
    // Counted before the thread starts, so waitFor stops adding its own 20 ms steps at once.
    ++gMovers;
    thread_ = std::thread([this, scale, fast = std::move(fast)] {
        auto last = std::chrono::steady_clock::now();
        while (!stopping_) {
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
            const auto now = std::chrono::steady_clock::now();
            // Asked anew about every 5 ms on this thread, so `fast` and what it refers to must
            // outlive the mover. At scale 10, 5 ms of real time move the clock 50 ms.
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

// The limit is real time even on a virtual clock.
bool waitFor(const std::function<bool()> &done, double realSeconds) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(realSeconds);
    while (std::chrono::steady_clock::now() < end) {
        if (done())
            return true;
        if (platform::Clock::isVirtual() && gMovers == 0)
            platform::Clock::advance(std::chrono::milliseconds(20));
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    // One last look, for a condition that came true during the final sleep.
    return done();
}

} // namespace diagnostics_session
