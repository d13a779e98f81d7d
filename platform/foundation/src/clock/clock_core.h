// Internal state of the process clock, shared by the readings, the virtual controls, the alarms and
// ClockCondition.
//
// Lock order (never taken the other way round):
//   caller's mutex -> ClockCore::mutex -> ClockCondition::State::mutex -> ClockCore::activityMutex
// activityMutex guards nothing but the idle and auto-advance wake-ups; the activity count itself is
// atomic so that queues pay one atomic add per block.
#pragma once

#include <foundation/clock.h>

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <list>
#include <map>
#include <memory>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

namespace platform {

// One ClockCondition wait. Shared by the waiter and its clock entry (so the clock can fire it even
// before the waiter has linked it into its condition's list); its fields are only touched under that
// condition's mutex.
struct ClockWaitNode {
    std::condition_variable cv;
    int released = 0;      // activity the waiting thread gave up while blocked
    bool blocked = false;  // the waiter released its activity and counts as a blocked waiter
    bool woken = false;    // notified, fired by the clock, or woken for a mode change
    bool timedOut = false; // woken because the clock reached the deadline
    bool restored = false; // the waker already gave back `released`
};

struct ClockCondition::State {
    std::mutex mutex;
    std::list<ClockWaitNode *> waiters;
};

class ClockCore {
public:
    static ClockCore &instance();

    // Entries: deadlines the clock wakes, in (deadline, sequence) order.
    struct Entry {
        std::shared_ptr<ClockCondition::State> waiter; // a ClockCondition wait, or
        std::shared_ptr<ClockWaitNode> node;
        std::function<void()> alarm; // an alarm
    };
    using Key = std::pair<int64_t, uint64_t>;

    std::mutex mutex;
    std::map<Key, Entry> entries;
    std::map<uint64_t, Key> keysById;
    uint64_t nextId = 1;

    std::atomic<bool> virtualMode{false};
    bool autoMode = false;
    int64_t virtualMono = 0;            // virtual monotonic ns
    int64_t wallBaseMono = 0;           // virtual monotonic ns at which wallBase held
    double wallBase = 0;                // virtual wall date (seconds since 2001) at wallBaseMono
    std::atomic<int64_t> realOffset{0}; // added to the steady clock, keeps monotonic time from going back

    // Activity.
    std::atomic<int64_t> busy{0};  // queued or running work; advance() settles on it
    std::atomic<int64_t> holds{0}; // open Holds; only auto mode waits for them
    std::atomic<int64_t> blockedWaiters{0};
    std::atomic<int> idleWaiters{0};     // threads in settle()
    std::atomic<bool> autoActive{false}; // virtual and auto: the auto thread wants idle kicks
    std::mutex activityMutex;
    std::condition_variable idleCv;
    std::condition_variable autoCv;
    uint64_t autoKicks = 0;
    bool stopping = false;

    // Real-time alarm service.
    std::condition_variable alarmCv; // with `mutex`
    bool alarmThreadStarted = false;
    bool autoThreadStarted = false;

    int64_t steadyNow() const;
    int64_t monoNowLocked() const; // under `mutex`, or racy but monotone when read for display
    uint64_t addEntryLocked(int64_t deadline, Entry entry);
    bool removeEntryLocked(uint64_t id);

    // Fires everything due at or before `upTo` (virtual), collecting alarm callbacks to run outside
    // the lock. Returns whether anything fired.
    bool fireDueLocked(int64_t upTo, std::vector<std::function<void()>> &alarms);
    // Wakes a node of a condition (used by the clock and by notify); `timedOut` marks a deadline.
    static bool wakeNodeLocked(ClockWaitNode &node, bool timedOut);
    void wakeAllWaitersLocked(); // spurious wake for every registered waiter (mode change)

    void activityAdd(int64_t n);
    void activitySub(int64_t n);
    void kickAuto();
    void ensureAlarmThreadLocked();
    void ensureAutoThread();

private:
    ClockCore() = default;
    void alarmLoop();
    void autoLoop();
};

extern thread_local int tlOwnedActivity;

} // namespace platform
