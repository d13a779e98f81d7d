// Run loops: one per thread, made on first use. A run loop runs in one mode at a time and serves
// the sources, timers and observers added to that mode (or to the common modes), plus, on the main
// thread, the main queue.
//
// Invariants:
// - Activities are reported to observers in this order per pass: Entry (once per run), BeforeTimers,
//   BeforeSources, BeforeWaiting and AfterWaiting around each wait, Exit (once per run).
// - A run handles fired timers first, then signalled sources in the order they were signalled, then
//   (main run loop only) queued main-queue blocks; each main-queue block counts as a handled source.
// - All waits are on the clock; a run with a time-out ends exactly at the deadline in virtual time.
// - Everything but wakeUp(), stop(), performBlock() and RunLoopSource::signal() runs on the loop's thread;
//   those are safe from any thread.
#pragma once

#include <dispatch/queue.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

namespace platform {

class RunLoop;

enum RunLoopActivity : uint32_t {
    kRunLoopEntry = 1,
    kRunLoopBeforeTimers = 2,
    kRunLoopBeforeSources = 4,
    kRunLoopBeforeWaiting = 32,
    kRunLoopAfterWaiting = 64,
    kRunLoopExit = 128,
    kRunLoopAllActivities = 0x0FFFFFFF,
};

// A source signalled from anywhere; its perform callback runs on the run loop's thread.
class RunLoopSource {
public:
    explicit RunLoopSource(std::function<void()> perform);
    // Marks the source ready and wakes the run loops it is added to.
    void signal();
    // Removes the source from every run loop; it never performs again.
    void invalidate();
    bool isValid() const;

    struct State;
    std::shared_ptr<State> state() const { return state_; }

private:
    std::shared_ptr<State> state_;
};

// A timer in a run loop: fires at its date, then every interval (zero: once).
class RunLoopTimer {
public:
    RunLoopTimer(Duration delay, Duration interval, std::function<void(RunLoopTimer &)> callback);
    void invalidate();
    bool isValid() const;
    MonotonicTime fireTime() const;
    void setFireTime(MonotonicTime t);

    struct State;
    std::shared_ptr<State> state() const { return state_; }
    // Another handle on the same timer.
    explicit RunLoopTimer(std::shared_ptr<State> state) : state_(std::move(state)) {}

private:
    std::shared_ptr<State> state_;
};

class RunLoopObserver {
public:
    RunLoopObserver(uint32_t activities, bool repeats, std::function<void(uint32_t activity)> callback);
    void invalidate();
    bool isValid() const;

    struct State;
    std::shared_ptr<State> state() const { return state_; }

private:
    std::shared_ptr<State> state_;
};

class RunLoop {
public:
    enum class RunResult { Finished = 1, Stopped = 2, TimedOut = 3, HandledSource = 4 };

    static const std::string kDefaultMode; // "default"
    static const std::string kCommonModes; // "common": adding there adds to every common mode

    static RunLoop &current();
    // The main thread's run loop (the thread Queue::isMainThread() names).
    static RunLoop &main();

    ~RunLoop();
    RunLoop(const RunLoop &) = delete;
    RunLoop &operator=(const RunLoop &) = delete;

    // Runs until a source is handled (when asked), stop(), the mode has nothing to serve (Finished),
    // or the deadline passes (TimedOut).
    RunResult runInMode(const std::string &mode, Date until, bool returnAfterSourceHandled);
    RunResult runInMode(const std::string &mode, Duration timeout, bool returnAfterSourceHandled);
    // The default mode for `d`, serving sources until the time is up or stop().
    void runFor(Duration d);
    // The default mode until stop() or nothing is left to serve.
    void run();
    void stop();
    void wakeUp();
    std::string currentMode() const;
    bool isWaiting() const;

    void addSource(const RunLoopSource &source, const std::string &mode);
    void removeSource(const RunLoopSource &source, const std::string &mode);
    void addTimer(const RunLoopTimer &timer, const std::string &mode);
    void removeTimer(const RunLoopTimer &timer, const std::string &mode);
    void addObserver(const RunLoopObserver &observer, const std::string &mode);
    void removeObserver(const RunLoopObserver &observer, const std::string &mode);
    // Makes `mode` one of the common modes.
    void addCommonMode(const std::string &mode);

    // Perform-after-delay: the block runs on this loop, in the given mode, after the delay. The id
    // cancels it until it has run.
    using PerformId = uint64_t;
    PerformId performAfterDelay(Duration delay, Block block, const std::string &mode = kDefaultMode);
    bool cancelPerform(PerformId id);
    // Runs the block on this loop's thread on its next pass in one of the modes (from any thread).
    void performBlock(Block block, const std::string &mode = kCommonModes);

    struct Impl;

private:
    RunLoop();
    std::unique_ptr<Impl> impl_;
};

} // namespace platform
