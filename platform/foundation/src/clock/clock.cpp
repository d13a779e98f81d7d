// The process clock: readings, virtual time controls, activity accounting and alarms.
//
// Invariants: virtual time moves only forward and only here (advance, advanceToNextDeadline, the
// auto-advance thread) or from the shared page in a follower process; every move fires the entries it
// passes in deadline order, each at its own deadline.
#include "clock_core.h"
#include "idle_follower.h"
#include "shared_page.h"

#include <algorithm>
#include <chrono>
#include <limits>

namespace platform {

// This thread's own share of the process-wide busy count. It changes no shared state; settle()
// reads it so that a thread running inside counted work does not wait for itself.
thread_local int tlOwnedActivity = 0;

namespace {

constexpr int64_t kForeverNs = std::numeric_limits<int64_t>::max();

// Only a positive b is guarded, so callers pass none below zero: deadlineAfter() clamps to 0 and
// advance() returns early.
int64_t saturatingAdd(int64_t a, int64_t b) {
    if (b > 0 && a > kForeverNs - b)
        return kForeverNs;
    return a + b;
}

} // namespace

ClockCore &ClockCore::instance() {
    // Never destroyed: detached service threads may still use it while the process exits.
    static ClockCore *core = [] {
        auto *c = new ClockCore;
        // A follower process starts out in virtual time. Pairing the page's wall reading with its
        // monotonic reading makes the elapsed part zero at the start, so both clocks begin where
        // the page has them.
        if (auto follow = SharedClockPage::followerFromEnvironment()) {
            c->virtualMode = true;
            c->virtualMono = follow->mono;
            c->wallBaseMono = follow->mono;
            c->wallBase = follow->wall;
        }
        return c;
    }();
    return *core;
}

int64_t ClockCore::steadyNow() const {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// Call with the mutex held, since virtualMono is a plain field that the advancing code changes
// under it. In real time, realOffset carries over whatever virtual time had gained on the steady
// clock.
int64_t ClockCore::monoNowLocked() const {
    if (virtualMode.load(std::memory_order_acquire))
        return SharedClockPage::isFollower() ? SharedClockPage::followerMono() : virtualMono;
    return steadyNow() + realOffset;
}

// Entries are keyed by deadline and then id, so the front of the map is the earliest deadline and
// equal deadlines keep the order they were added in. keysById leads from an id back to that key
// for removal; the two maps must change together.
uint64_t ClockCore::addEntryLocked(int64_t deadline, Entry entry) {
    uint64_t id = nextId++;
    Key key{deadline, id};
    entries.emplace(key, std::move(entry));
    keysById.emplace(id, key);
    return id;
}

bool ClockCore::removeEntryLocked(uint64_t id) {
    auto it = keysById.find(id);
    if (it == keysById.end())
        return false;
    entries.erase(it->second);
    keysById.erase(it);
    return true;
}

// The caller holds the mutex of the waiter the node belongs to. The first wake wins: a later one
// returns false and leaves timedOut as it was, so a timeout cannot overwrite a notification or the
// reverse.
bool ClockCore::wakeNodeLocked(ClockWaitNode &node, bool timedOut) {
    if (node.woken)
        return false;
    node.woken = true;
    node.timedOut = timedOut;
    // The restored flag makes sure the released activity is given back once only; a second return
    // would leave the busy count too high for the process to look idle again.
    if (node.blocked && !node.restored) {
        node.restored = true;
        // Given back by the waker, not the woken thread, so that no instant exists in which the
        // process looks idle between the wake and the woken thread running.
        ClockCore::instance().activityAdd(node.released);
        ClockCore::instance().blockedWaiters.fetch_sub(1, std::memory_order_acq_rel);
    }
    node.cv.notify_one();
    return true;
}

// Takes out every entry due by upTo, earliest first. Waiters are woken here as timed out, but
// alarms are only handed to the caller, which must run them after releasing the clock's mutex: a
// callback may schedule or cancel alarms, and both lock it.
bool ClockCore::fireDueLocked(int64_t upTo, std::vector<std::function<void()>> &alarms) {
    bool fired = false;
    while (!entries.empty() && entries.begin()->first.first <= upTo) {
        auto it = entries.begin();
        Entry entry = std::move(it->second);
        // The id is read through the iterator, so this must come before the entry itself is
        // erased.
        keysById.erase(it->first.second);
        entries.erase(it);
        fired = true;
        if (entry.alarm) {
            alarms.push_back(std::move(entry.alarm));
        } else if (entry.waiter) {
            std::lock_guard lock(entry.waiter->mutex);
            wakeNodeLocked(*entry.node, true);
        }
    }
    return fired;
}

// Used when the clock changes between real and virtual time. Waiters wake without a timeout and
// their entries stay in the map; the alarm thread is roused too, because the time it was sleeping
// towards no longer applies.
void ClockCore::wakeAllWaitersLocked() {
    for (auto &[key, entry] : entries) {
        if (!entry.waiter)
            continue;
        std::lock_guard lock(entry.waiter->mutex);
        wakeNodeLocked(*entry.node, false);
    }
    alarmCv.notify_all();
}

void ClockCore::activityAdd(int64_t n) {
    // fetch_add returns the count before the addition, so noteWork() runs only on the step from
    // idle to busy.
    if (n != 0 && busy.fetch_add(n) == 0)
        idle::noteWork();
}

void ClockCore::activitySub(int64_t n) {
    if (n == 0)
        return;
    // Only a settle() or the auto thread cares about idleness; queues reach it constantly.
    if (busy.fetch_sub(n) == n && (idleWaiters.load() > 0 || autoActive.load())) {
        std::lock_guard lock(activityMutex);
        ++autoKicks;
        idleCv.notify_all();
        autoCv.notify_all();
    }
}

void ClockCore::kickAuto() {
    if (!autoActive.load())
        return;
    std::lock_guard lock(activityMutex);
    // A counter rather than a flag: a kick that arrives while autoLoop() is working still differs
    // from the value it last saw, and several kicks merge into one pass.
    ++autoKicks;
    autoCv.notify_all();
}

void ClockCore::ensureAlarmThreadLocked() {
    if (alarmThreadStarted)
        return;
    alarmThreadStarted = true;
    std::thread([this] { alarmLoop(); }).detach();
}

void ClockCore::ensureAutoThread() {
    std::lock_guard lock(activityMutex);
    if (autoThreadStarted)
        return;
    autoThreadStarted = true;
    std::thread([this] { autoLoop(); }).detach();
}

// Real time: fires alarms when the steady clock reaches them. In virtual time it only waits, since
// advances fire alarms themselves.
void ClockCore::alarmLoop() {
    std::unique_lock lock(mutex);
    for (;;) {
        std::vector<std::function<void()>> due;
        if (!virtualMode.load()) {
            int64_t now = monoNowLocked();
            // Only alarms: real waits time out on their own condition variables.
            for (auto it = entries.begin(); it != entries.end() && it->first.first <= now;) {
                if (it->second.alarm) {
                    due.push_back(std::move(it->second.alarm));
                    keysById.erase(it->first.second);
                    it = entries.erase(it);
                } else {
                    ++it;
                }
            }
        }
        if (!due.empty()) {
            // Callbacks run unlocked so that they can use the clock. The loop then scans afresh,
            // since they may have changed the entries and more alarms may have come due meanwhile.
            lock.unlock();
            for (auto &f : due)
                f();
            lock.lock();
            continue;
        }
        // The entries are in deadline order, so the first alarm found is the earliest; waiters in
        // front of it are skipped.
        int64_t next = kForeverNs;
        if (!virtualMode.load())
            for (auto &[key, entry] : entries)
                if (entry.alarm) {
                    next = key.first;
                    break;
                }
        if (next == kForeverNs) {
            alarmCv.wait(lock);
        } else {
            // Undoes the offset monoNowLocked() adds: with an offset of 200, an alarm at 1000 is
            // due when the steady clock reads 800.
            auto steadyDeadline =
                std::chrono::steady_clock::time_point(std::chrono::nanoseconds(next - realOffset));
            alarmCv.wait_until(lock, steadyDeadline);
        }
    }
}

// Virtual auto mode: when nothing is busy, no hold is open and some thread is blocked waiting on the
// clock, jump to the earliest deadline. Requiring a blocked waiter keeps a repeating timer from
// racing time ahead while a test thread is busy doing its own work.
void ClockCore::autoLoop() {
    uint64_t seen = 0;
    for (;;) {
        {
            std::unique_lock lock(activityMutex);
            autoCv.wait(lock, [&] { return autoKicks != seen; });
            seen = autoKicks;
        }
        std::vector<std::function<void()>> alarms;
        {
            std::lock_guard lock(mutex);
            if (!virtualMode.load() || !autoMode || SharedClockPage::isFollower())
                continue;
            // Giving up here does not kick again, so the thread sleeps until something changes:
            // activity falling to zero, the last hold closing, a new alarm or setAutoAdvance().
            if (busy.load() != 0 || holds.load() != 0 || blockedWaiters.load() == 0 || entries.empty())
                continue;
            int64_t target = entries.begin()->first.first;
            // An entry may already be overdue; it then fires at the present time instead of
            // pulling the clock back.
            if (target > virtualMono)
                virtualMono = target;
            SharedClockPage::publish(virtualMono,
                                     wallBase + static_cast<double>(virtualMono - wallBaseMono) / 1e9);
            fireDueLocked(virtualMono, alarms);
        }
        for (auto &f : alarms)
            f();
        kickAuto(); // look again: the wake may have left the process idle still
    }
}

// ---- Readings ----

MonotonicTime Clock::monotonic() {
    auto &c = ClockCore::instance();
    if (!c.virtualMode.load(std::memory_order_acquire))
        return MonotonicTime(c.steadyNow() + c.realOffset);
    std::lock_guard lock(c.mutex);
    // The mode is read again under the lock, so a switch to real time just after the first check
    // still gives a proper reading.
    return MonotonicTime(c.monoNowLocked());
}

Date Clock::now() {
    auto &c = ClockCore::instance();
    if (!c.virtualMode.load(std::memory_order_acquire)) {
        auto since = std::chrono::system_clock::now().time_since_epoch();
        return Date::fromUnixSeconds(std::chrono::duration<double>(since).count());
    }
    std::lock_guard lock(c.mutex);
    if (SharedClockPage::isFollower())
        return Date{SharedClockPage::followerWall()};
    // The wall clock is the base date plus the virtual time passed since it was set: a base taken
    // at 5 s and read at 7.5 s gives the base date plus 2.5 s.
    return Date{c.wallBase + static_cast<double>(c.virtualMono - c.wallBaseMono) / 1e9};
}

Duration Clock::uptime() { return monotonic(); }

uint64_t Clock::absoluteTime() { return durationToAbsolute(monotonic()); }

Duration Clock::absoluteToDuration(uint64_t ticks) {
    // ticks * 125 / 3 without an intermediate overflow; saturates at kForever.
    const uint64_t whole = ticks / 3, rest = ticks % 3;
    if (whole > static_cast<uint64_t>(kForeverNs) / 125)
        return kForever;
    // Splitting off whole threes loses nothing to rounding: 7 ticks give 2 * 125 + 1 * 125 / 3 =
    // 291 ns, the same as 875 / 3.
    return Duration(static_cast<int64_t>(whole * 125 + rest * 125 / 3));
}

// Rounds down, and zero or negative durations give 0. For 300 ns the result is 2 * 3 + 50 * 3 /
// 125 = 7 ticks. Going from ticks to a duration and back can lose a tick: 7 ticks are 291 ns,
// which read back as 6.
uint64_t Clock::durationToAbsolute(Duration d) {
    if (d.count() <= 0)
        return 0;
    const auto ns = static_cast<uint64_t>(d.count());
    return ns / 125 * 3 + ns % 125 * 3 / 125;
}

MonotonicTime Clock::deadlineAfter(Duration d) {
    if (d == kForever)
        return kForever;
    return MonotonicTime(saturatingAdd(monotonic().count(), std::max<int64_t>(d.count(), 0)));
}

// The date is turned into a monotonic deadline once, so a later setDate() does not move it. A past
// date is due now; beyond 9e9 seconds the answer is kForever, as 64-bit nanoseconds end near
// 9.22e9 seconds.
MonotonicTime Clock::deadlineFor(Date when) {
    double delta = when.secondsSince(now());
    if (delta <= 0)
        return monotonic();
    if (delta > 9e9)
        return kForever;
    return deadlineAfter(seconds(delta));
}

// ---- Virtual time ----

void Clock::useVirtual(Date start) {
    auto &c = ClockCore::instance();
    {
        std::lock_guard lock(c.mutex);
        if (SharedClockPage::isFollower())
            return;
        // Virtual time takes over from the current monotonic reading, so pending deadlines keep
        // their distance. If time is already virtual, the reading stays and only the date and the
        // auto mode are reset.
        int64_t now = c.monoNowLocked();
        c.virtualMono = now;
        c.wallBaseMono = now;
        c.wallBase = start.secondsSinceReferenceDate;
        c.autoMode = false;
        c.autoActive = false;
        c.virtualMode.store(true, std::memory_order_release);
        SharedClockPage::ownFromEnvironment(now, c.wallBase);
        c.wakeAllWaitersLocked();
    }
    c.ensureAutoThread();
}

void Clock::useReal() {
    auto &c = ClockCore::instance();
    std::lock_guard lock(c.mutex);
    if (!c.virtualMode.load() || SharedClockPage::isFollower())
        return;
    // Keeps monotonic time from stepping back. With virtual time at 500 and the steady clock at
    // 300 the offset becomes 200, so real time resumes at 500; if virtual time lagged behind, the
    // larger old offset stays.
    c.realOffset.store(std::max<int64_t>(c.realOffset.load(), c.virtualMono - c.steadyNow()));
    c.autoMode = false;
    c.autoActive = false;
    c.virtualMode.store(false, std::memory_order_release);
    SharedClockPage::release();
    c.wakeAllWaitersLocked();
}

bool Clock::isVirtual() { return ClockCore::instance().virtualMode.load(std::memory_order_acquire); }

void Clock::setDate(Date d) {
    auto &c = ClockCore::instance();
    std::lock_guard lock(c.mutex);
    if (!c.virtualMode.load() || SharedClockPage::isFollower())
        return;
    // Moves only the wall clock. Monotonic time and the pending deadlines stay put, so changing
    // the date fires nothing.
    c.wallBase = d.secondsSinceReferenceDate;
    c.wallBaseMono = c.virtualMono;
    SharedClockPage::publish(c.virtualMono, c.wallBase);
}

void Clock::advance(Duration d) {
    auto &c = ClockCore::instance();
    if (!isVirtual() || SharedClockPage::isFollower() || d.count() <= 0)
        return;
    // Lets running work finish first, so that the deadlines it registers are in the map before
    // time moves.
    settle();
    int64_t target;
    {
        std::lock_guard lock(c.mutex);
        target = saturatingAdd(c.virtualMono, d.count());
    }
    for (;;) {
        std::vector<std::function<void()>> alarms;
        {
            std::lock_guard lock(c.mutex);
            // Time moves one deadline at a time so that work started on the way is honoured.
            // Advancing by 10 from 0 with alarms at 3 and 7, where the first schedules another for
            // 5, stops at 3, 5, 7 and then 10.
            if (!c.entries.empty() && c.entries.begin()->first.first <= target) {
                c.virtualMono = std::max(c.virtualMono, c.entries.begin()->first.first);
                c.fireDueLocked(c.virtualMono, alarms);
            } else {
                c.virtualMono = std::max(c.virtualMono, target);
            }
            SharedClockPage::publish(c.virtualMono,
                                     c.wallBase + static_cast<double>(c.virtualMono - c.wallBaseMono) / 1e9);
            // Collected alarms must still be run, and they may add entries within the target, so
            // the loop ends only on a pass that collected none and left nothing due.
            if (c.virtualMono >= target && alarms.empty() &&
                (c.entries.empty() || c.entries.begin()->first.first > target))
                break;
        }
        for (auto &f : alarms)
            f();
        settle();
    }
}

bool Clock::advanceToNextDeadline() {
    auto &c = ClockCore::instance();
    if (!isVirtual() || SharedClockPage::isFollower())
        return false;
    settle();
    std::vector<std::function<void()>> alarms;
    {
        std::lock_guard lock(c.mutex);
        if (c.entries.empty())
            return false;
        // All entries sharing the earliest deadline fire in this one step. An overdue one fires
        // without moving time.
        c.virtualMono = std::max(c.virtualMono, c.entries.begin()->first.first);
        SharedClockPage::publish(c.virtualMono,
                                 c.wallBase + static_cast<double>(c.virtualMono - c.wallBaseMono) / 1e9);
        c.fireDueLocked(c.virtualMono, alarms);
    }
    for (auto &f : alarms)
        f();
    settle();
    return true;
}

// Call it after useVirtual(), which turns the mode off again. autoActive mirrors the mode for
// checks made without the mutex, and is true only while time is virtual.
void Clock::setAutoAdvance(bool on) {
    auto &c = ClockCore::instance();
    {
        std::lock_guard lock(c.mutex);
        c.autoMode = on;
        c.autoActive = on && c.virtualMode.load();
    }
    c.ensureAutoThread();
    // The process may be idle already, with no later event to start the first jump.
    c.kickAuto();
}

bool Clock::autoAdvance() {
    auto &c = ClockCore::instance();
    std::lock_guard lock(c.mutex);
    return c.autoMode;
}

size_t Clock::pendingDeadlines() {
    auto &c = ClockCore::instance();
    std::lock_guard lock(c.mutex);
    return c.entries.size();
}

std::optional<MonotonicTime> Clock::nextDeadline() {
    auto &c = ClockCore::instance();
    std::lock_guard lock(c.mutex);
    if (c.entries.empty())
        return std::nullopt;
    return MonotonicTime(c.entries.begin()->first.first);
}

void Clock::settle() {
    auto &c = ClockCore::instance();
    int64_t own = tlOwnedActivity;
    // Announced before the count is checked: activitySub() signals only when it sees a waiter, so
    // checking first could miss the drop to zero.
    c.idleWaiters.fetch_add(1);
    {
        std::unique_lock lock(c.activityMutex);
        // Activity adopted by the calling thread is allowed for: with a busy count of 1 and one
        // adopted, this returns at once.
        c.idleCv.wait(lock, [&] { return c.busy.load() <= own; });
    }
    c.idleWaiters.fetch_sub(1);
}

// ---- Holds and activity ----

Clock::Hold::Hold() { ClockCore::instance().holds.fetch_add(1, std::memory_order_acq_rel); }
Clock::Hold::~Hold() {
    auto &c = ClockCore::instance();
    if (c.holds.fetch_sub(1, std::memory_order_acq_rel) == 1)
        c.kickAuto();
}

void Clock::beginActivity() { ClockCore::instance().activityAdd(1); }
void Clock::endActivity(int n) { ClockCore::instance().activitySub(n); }
// Adopting and releasing leave the busy count alone and affect only the calling thread, so each
// pair belongs on the same thread.
void Clock::adoptActivity(int n) { tlOwnedActivity += n; }
void Clock::releaseActivity(int n) { tlOwnedActivity -= n; }

// ---- Alarms ----

Clock::AlarmId Clock::scheduleAlarm(MonotonicTime deadline, std::function<void()> callback) {
    auto &c = ClockCore::instance();
    AlarmId id;
    {
        std::lock_guard lock(c.mutex);
        ClockCore::Entry entry;
        entry.alarm = std::move(callback);
        id = c.addEntryLocked(deadline.count(), std::move(entry));
        c.ensureAlarmThreadLocked();
        // The new alarm may be earlier than the one the alarm thread is sleeping towards, so it
        // has to work out its wait again.
        c.alarmCv.notify_all();
    }
    c.kickAuto();
    return id;
}

// False means the id is no longer pending. An alarm already taken out for firing can still run its
// callback after this returns.
bool Clock::cancelAlarm(AlarmId id) {
    auto &c = ClockCore::instance();
    std::lock_guard lock(c.mutex);
    return c.removeEntryLocked(id);
}

// ---- Sleeping ----

void Clock::sleepFor(Duration d) { sleepUntil(deadlineAfter(d)); }

void Clock::sleepUntil(MonotonicTime deadline) {
    std::mutex m;
    ClockCondition cond;
    std::unique_lock lock(m);
    // The condition is local, so no other code can notify it. A wake that is not the deadline,
    // such as one from a change of clock mode, goes back to waiting for the same deadline.
    while (cond.waitUntil(lock, deadline)) {
    }
}

} // namespace platform
