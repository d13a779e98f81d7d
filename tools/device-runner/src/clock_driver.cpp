#include <DeviceRunner/clock_driver.h>

#include <DeviceRunner/children.h>

#include <ProcessKit/process.h>

#include <foundation/clock.h>
#include <foundation/shared_clock.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <sys/wait.h>
#include <thread>

namespace device_runner {

namespace {

constexpr auto kRealStep = std::chrono::milliseconds(4);
constexpr auto kClockStep = std::chrono::milliseconds(10);
// How far apart the two asks of every process are, and how long one may take to answer before it
// counts as busy.
constexpr auto kQuiet = std::chrono::milliseconds(2);
constexpr auto kPatience = std::chrono::milliseconds(20);

// One turn of the clock while the runner waits.
void turn(bool jumps) {
    if (jumps && platform::SharedClock::advanceWhenIdle(kQuiet, kPatience))
        return;
    std::this_thread::sleep_for(kRealStep);
    platform::Clock::advance(kClockStep);
}

} // namespace

void ownClock(const std::string &pagePath) {
    ::setenv("DEVICE_CLOCK", pagePath.c_str(), 1);
    platform::Clock::useVirtual(platform::Date{788918400.0});
}

bool driveUntil(const std::function<bool()> &done, double realSeconds, bool jumps) {
    // Counted in turns, not read off a clock: a loaded machine makes each turn longer, not fewer.
    const long turns = static_cast<long>(realSeconds * 1000 / kRealStep.count());
    for (long i = 0; i < turns; ++i) {
        if (done())
            return true;
        turn(jumps);
    }
    return done();
}

namespace {

// The waits announced in the lines of `text` from `from` on; `from` moves past the whole lines read.
double announcedSeconds(const std::string &text, size_t &from) {
    double total = 0;
    for (size_t end; (end = text.find('\n', from)) != std::string::npos; from = end + 1) {
        const std::string line = text.substr(from, end - from);
        const size_t at = line.find(": waiting ");
        double seconds = 0;
        if (at != std::string::npos && std::sscanf(line.c_str() + at, ": waiting %lf s", &seconds) == 1)
            total += seconds;
    }
    return total;
}

Ended finish(pid_t pid, bool ended, int raw, rusage usage) {
    Ended result;
    result.ended = ended;
    if (!ended) {
        children::killGroup(pid);
        ::wait4(pid, &raw, 0, &usage);
    }
    result.status = result.ended && WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
    result.peakKiB = usage.ru_maxrss;
    return result;
}

} // namespace

Ended waitDriving(pid_t pid, double realSeconds, bool jumps) {
    if (pid <= 0)
        return {};
    int raw = 0;
    rusage usage{};
    const bool ended =
        driveUntil([&] { return ::wait4(pid, &raw, WNOHANG, &usage) == pid; }, realSeconds, jumps);
    return finish(pid, ended, raw, usage);
}

Ended waitAnnounced(pid_t pid, const std::string &errorLog, double realSeconds) {
    if (pid <= 0)
        return {};
    int raw = 0;
    rusage usage{};
    size_t read = 0;
    const long steps = static_cast<long>(realSeconds * 1000 / kRealStep.count());
    bool ended = false;
    for (long i = 0; i < steps && !ended; ++i) {
        ended = ::wait4(pid, &raw, WNOHANG, &usage) == pid;
        if (const double seconds = announcedSeconds(process_kit::readAll(errorLog), read); seconds > 0)
            platform::Clock::advance(platform::seconds(seconds));
        else if (!ended)
            std::this_thread::sleep_for(kRealStep);
    }
    return finish(pid, ended, raw, usage);
}

} // namespace device_runner
