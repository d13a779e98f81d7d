// The one clock of the process: wall time, monotonic time, uptime and absolute ticks, real or
// virtual, and the waits that every timed operation in the system makes on it.
//
// Invariants:
// - Every timed wait, sleep, timer and run-loop date in the system goes through this clock; nothing
//   reads std::chrono clocks directly, so a test that makes the clock virtual controls all of time.
// - Monotonic time never goes backwards. Setting the date moves wall time only.
// - In virtual mode time moves only by advance(), advanceToNextDeadline(), auto mode, or (in a child
//   process) by the test that owns the shared clock page. A virtual advance wakes every wait whose
//   deadline it reaches, in deadline order, exactly at that deadline.
// - Auto mode jumps to the next deadline only when no activity is counted busy (queued or running
//   dispatch work, run loops handling something) and no Hold is open.
#pragma once

#include <foundation/value.h>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>

namespace platform {

using Duration = std::chrono::nanoseconds;

// A point on the monotonic axis (nanoseconds since an arbitrary origin fixed at process start).
using MonotonicTime = std::chrono::nanoseconds;

// "No deadline": a wait with this time-out waits until woken.
inline constexpr Duration kForever = Duration::max();

// Whole or fractional seconds as a Duration (for the many interfaces that count time in seconds).
inline Duration seconds(double s) {
    return std::chrono::duration_cast<Duration>(std::chrono::duration<double>(s));
}
inline double toSeconds(Duration d) { return std::chrono::duration<double>(d).count(); }

struct Timebase {
    uint32_t numer = 125;
    uint32_t denom = 3;
};

class Clock {
public:
    // ---- Readings ----
    static Date now();                // wall time
    static MonotonicTime monotonic(); // monotonic time
    static Duration uptime();         // time since boot (the monotonic reading)
    static uint64_t absoluteTime();   // 24 MHz ticks: nanoseconds = ticks * 125 / 3
    static Timebase timebase() { return {}; }
    static Duration absoluteToDuration(uint64_t ticks);
    static uint64_t durationToAbsolute(Duration d);

    // A wall date as a monotonic deadline (past dates give the current time).
    static MonotonicTime deadlineFor(Date when);
    // now + d, saturating at kForever.
    static MonotonicTime deadlineAfter(Duration d);

    // ---- Virtual time (tests) ----
    // Makes the clock virtual, starting at `start` wall time, monotonic time unchanged. Waits already
    // blocked keep their deadlines and are now woken by virtual advances.
    static void useVirtual(Date start = Date{0});
    // Back to real time (wakes every virtual waiter so it re-reads the real clock).
    static void useReal();
    static bool isVirtual();

    static void setDate(Date d); // virtual only: wall time jumps, monotonic does not
    // Moves virtual time forward by d, stopping at each deadline on the way, waking it, and letting
    // the work that wake starts settle (become idle) before going on.
    static void advance(Duration d);
    // Jumps to the earliest pending deadline and wakes it; false when none is pending.
    static bool advanceToNextDeadline();
    // Auto mode: time jumps to the next deadline whenever the process is idle.
    static void setAutoAdvance(bool on);
    static bool autoAdvance();
    static size_t pendingDeadlines();
    static std::optional<MonotonicTime> nextDeadline();
    // Waits (really, without moving time) until no activity is busy, ignoring the activity of the
    // calling thread itself. Holds do not count: a test advances by hand past a silent peer.
    static void settle();

    // An open hold keeps auto mode from jumping (e.g. while a peer's reply is due); manual advances
    // ignore it.
    class Hold {
    public:
        Hold();
        ~Hold();
        Hold(const Hold &) = delete;
        Hold &operator=(const Hold &) = delete;
    };

    // ---- Activity accounting (used by dispatch) ----
    // One unit of busy work: queued or running. While a thread that owns activity waits on the clock
    // (ClockCondition), its activity is not counted, so a block waiting for time lets time move.
    static void beginActivity();
    static void endActivity(int n = 1);
    // Marks the calling thread as owning `n` units of counted activity (a worker running a block).
    static void adoptActivity(int n);
    static void releaseActivity(int n);

    // ---- Alarms: a callback when the clock reaches a deadline ----
    // The callback runs on a clock thread (real) or the advancing thread (virtual), never under a
    // lock of the clock; it must be short (typically it queues work). Cancel is idempotent.
    using AlarmId = uint64_t;
    static AlarmId scheduleAlarm(MonotonicTime deadline, std::function<void()> callback);
    // True when the alarm was removed before it fired.
    static bool cancelAlarm(AlarmId id);

    // ---- Sleeping ----
    static void sleepFor(Duration d);
    static void sleepUntil(MonotonicTime deadline);
};

// A condition variable whose timed waits end on the clock: a virtual advance that reaches the
// deadline wakes the waiter. Used with a std::mutex the caller holds, like std::condition_variable.
class ClockCondition {
public:
    ClockCondition();
    ~ClockCondition();
    ClockCondition(const ClockCondition &) = delete;
    ClockCondition &operator=(const ClockCondition &) = delete;

    void notifyOne();
    void notifyAll();

    // Waits until notified, spuriously woken, or the deadline passes. False when the deadline passed.
    bool waitUntil(std::unique_lock<std::mutex> &lock, MonotonicTime deadline);
    void wait(std::unique_lock<std::mutex> &lock) { waitUntil(lock, kForever); }

    // Waits until pred() holds (true) or the deadline passes with it still false (false).
    template <typename Pred>
    bool waitUntil(std::unique_lock<std::mutex> &lock, MonotonicTime deadline, Pred pred) {
        while (!pred()) {
            if (!waitUntil(lock, deadline))
                return pred();
        }
        return true;
    }
    template <typename Pred> bool waitFor(std::unique_lock<std::mutex> &lock, Duration timeout, Pred pred) {
        return waitUntil(lock, Clock::deadlineAfter(timeout), std::move(pred));
    }
    template <typename Pred> void wait(std::unique_lock<std::mutex> &lock, Pred pred) {
        waitUntil(lock, kForever, std::move(pred));
    }

    struct State;

private:
    std::shared_ptr<State> state_;
};

} // namespace platform
