// Run loops (see dispatch/run_loop.h). Each loop's items belong to the loop's own thread; only the
// wake-up core (flags, cross-thread blocks) is shared, under its mutex, with other threads.
//
// Invariants: a pass never waits while a signalled source, a queued block or (main loop, common
// mode) a main-queue block is pending; every wait ends at the earliest of the run's deadline, the
// next timer and the next delayed perform of the mode.
#include <dispatch/run_loop.h>

#include "main_queue.h"

#include <algorithm>
#include <atomic>
#include <deque>
#include <map>
#include <mutex>
#include <set>
#include <vector>

namespace platform {

namespace {
// Runs a thread's event loop in passes: observers are notified, due timers and delayed performs
// fire, signalled sources and queued blocks run, the main loop also takes main-queue blocks, and
// then the run ends, goes round again or sleeps. Handles share their state with the loop, so
// invalidating one only marks that state and a later prune drops it. Other threads reach a loop
// through its WakeCore, where they set a flag or queue a block and then notify the condition the
// loop sleeps on. Items have to be added before a run, since a mode with nothing to serve returns
// Finished at once.
std::atomic<uint64_t> gSignalSequence{1};
std::atomic<uint64_t> gPerformIds{1};

// What other threads may touch: the wake flag, stop, and blocks for performBlock.
struct WakeCore {
    std::mutex mutex;
    ClockCondition cond;
    // Stays set until the loop's next wait clears it, so a wake that arrives while the loop is
    // busy makes that wait return at once.
    bool woken = false;
    // Cleared only by consumeStop(), so a stop made between runs is kept and can end a later one.
    bool stopped = false;
    bool waiting = false;
    std::deque<std::pair<std::string, Block>> blocks;

    void wake() {
        {
            // Without the mutex the change could fall between the sleeper's test of the flag and
            // its sleep, and the notification would be lost.
            std::lock_guard lock(mutex);
            woken = true;
        }
        cond.notifyAll();
    }
};
} // namespace

// ---- Items ----

struct RunLoopSource::State {
    std::mutex mutex;
    std::function<void()> perform;
    bool valid = true;
    uint64_t signalled = 0; // sequence of the pending signal, 0 when none
    // Weak, so a source does not keep the core of a finished loop alive; signal() skips expired
    // entries.
    std::vector<std::weak_ptr<WakeCore>> loops;
};

RunLoopSource::RunLoopSource(std::function<void()> perform) : state_(std::make_shared<State>()) {
    state_->perform = std::move(perform);
}

void RunLoopSource::signal() {
    std::vector<std::shared_ptr<WakeCore>> loops;
    {
        std::lock_guard lock(state_->mutex);
        if (!state_->valid)
            return;
        // Repeated signals merge and keep the first place in line: if A takes 1, B takes 2 and A
        // is signalled again before it runs, A still runs before B.
        if (!state_->signalled)
            state_->signalled = gSignalSequence.fetch_add(1);
        for (auto &weak : state_->loops)
            if (auto core = weak.lock())
                loops.push_back(std::move(core));
    }
    // The source's mutex is released by now, so it is not held while a core's mutex is taken.
    for (auto &core : loops)
        core->wake();
}

void RunLoopSource::invalidate() {
    std::lock_guard lock(state_->mutex);
    state_->valid = false;
    state_->signalled = 0;
}

bool RunLoopSource::isValid() const {
    std::lock_guard lock(state_->mutex);
    return state_->valid;
}

struct RunLoopTimer::State {
    std::mutex mutex;
    MonotonicTime fire;
    Duration interval;
    std::function<void(RunLoopTimer &)> callback;
    bool valid = true;
};

RunLoopTimer::RunLoopTimer(Duration delay, Duration interval, std::function<void(RunLoopTimer &)> callback)
    : state_(std::make_shared<State>()) {
    state_->fire = Clock::deadlineAfter(delay);
    state_->interval = interval;
    state_->callback = std::move(callback);
}

void RunLoopTimer::invalidate() {
    std::lock_guard lock(state_->mutex);
    state_->valid = false;
}

bool RunLoopTimer::isValid() const {
    std::lock_guard lock(state_->mutex);
    return state_->valid;
}

MonotonicTime RunLoopTimer::fireTime() const {
    std::lock_guard lock(state_->mutex);
    return state_->fire;
}

void RunLoopTimer::setFireTime(MonotonicTime t) {
    std::lock_guard lock(state_->mutex);
    state_->fire = t;
}

struct RunLoopObserver::State {
    uint32_t activities;
    bool repeats;
    std::function<void(uint32_t)> callback;
    // Atomic and without a mutex, because the other fields do not change after the constructor.
    std::atomic<bool> valid{true};
};

RunLoopObserver::RunLoopObserver(uint32_t activities, bool repeats, std::function<void(uint32_t)> callback)
    : state_(std::make_shared<State>()) {
    state_->activities = activities;
    state_->repeats = repeats;
    state_->callback = std::move(callback);
}

void RunLoopObserver::invalidate() { state_->valid = false; }
bool RunLoopObserver::isValid() const { return state_->valid; }

// ---- The loop ----

const std::string RunLoop::kDefaultMode = "default";
const std::string RunLoop::kCommonModes = "common";

struct RunLoop::Impl {
    // Holds the shared states and not the handles, so an item stays registered after the caller's
    // handle goes away.
    struct Items {
        std::vector<std::shared_ptr<RunLoopSource::State>> sources;
        std::vector<std::shared_ptr<RunLoopTimer::State>> timers;
        std::vector<std::shared_ptr<RunLoopObserver::State>> observers;
    };
    struct Perform {
        PerformId id;
        MonotonicTime when;
        Block block;
        std::string mode;
    };

    std::shared_ptr<WakeCore> core = std::make_shared<WakeCore>();
    std::map<std::string, Items> modes;
    Items common;
    std::set<std::string> commonModes{kDefaultMode};
    std::vector<Perform> performs;
    std::string currentMode;
    bool isMain = false;

    bool isCommon(const std::string &mode) const { return commonModes.count(mode) != 0; }

    // Visits the mode's own items and then, for a common mode, the common ones, so an item
    // registered in both is seen twice. It looks up with find(), so running an unknown mode
    // creates no entry.
    template <typename F> void forEachItems(const std::string &mode, F f) {
        if (auto it = modes.find(mode); it != modes.end())
            f(it->second);
        if (isCommon(mode))
            f(common);
    }

    // Fired one-shot timers and observers leave the lists here. It erases from the live vectors,
    // so code that runs callbacks has to work from copies: a callback may start a nested run that
    // prunes.
    void prune() {
        auto clean = [](Items &items) {
            std::erase_if(items.sources, [](auto &s) {
                std::lock_guard lock(s->mutex);
                return !s->valid;
            });
            std::erase_if(items.timers, [](auto &t) {
                std::lock_guard lock(t->mutex);
                return !t->valid;
            });
            std::erase_if(items.observers, [](auto &o) { return !o->valid; });
        };
        for (auto &[name, items] : modes)
            clean(items);
        clean(common);
    }

    bool servesMainQueue(const std::string &mode) const { return isMain && isCommon(mode); }

    // Observers alone do not keep a run going; it takes a valid source or timer, or a delayed
    // perform matching the mode. The main loop in a common mode counts as never empty, because
    // main-queue blocks can still arrive.
    bool isEmpty(const std::string &mode) {
        prune();
        if (servesMainQueue(mode))
            return false;
        bool any = false;
        forEachItems(mode,
                     [&](Items &items) { any = any || !items.sources.empty() || !items.timers.empty(); });
        for (auto &p : performs)
            any = any || p.mode == mode || (p.mode == kCommonModes && isCommon(mode));
        return !any;
    }

    bool performMatches(const std::string &performMode, const std::string &mode) const {
        return performMode == mode || (performMode == kCommonModes && isCommon(mode));
    }

    void notify(const std::string &mode, uint32_t activity) {
        std::vector<std::shared_ptr<RunLoopObserver::State>> observers;
        forEachItems(mode, [&](Items &items) {
            for (auto &o : items.observers)
                if (o->valid && (o->activities & activity))
                    observers.push_back(o);
        });
        for (auto &o : observers) {
            if (!o->valid)
                continue;
            // Cleared before the call, so a nested run inside the callback does not notify a
            // one-shot observer again.
            if (!o->repeats)
                o->valid = false;
            o->callback(activity);
        }
    }

    // Timers and delayed performs that are due; returns whether any ran.
    bool fireTimers(const std::string &mode) {
        // One clock reading serves the whole call, so a timer that comes due while callbacks run
        // waits for the next pass.
        const MonotonicTime now = Clock::monotonic();
        std::vector<std::shared_ptr<RunLoopTimer::State>> due;
        forEachItems(mode, [&](Items &items) {
            for (auto &t : items.timers) {
                std::lock_guard lock(t->mutex);
                if (t->valid && t->fire <= now)
                    due.push_back(t);
            }
        });
        bool ran = false;
        for (auto &t : due) {
            std::function<void(RunLoopTimer &)> callback;
            {
                std::lock_guard lock(t->mutex);
                // Checked again because an earlier callback may have invalidated or moved this
                // timer. This also keeps a timer listed both in the mode and in the common items
                // from firing twice.
                if (!t->valid || t->fire > now)
                    continue;
                // An interval of zero or kForever means one shot. With fire 10, interval 5 and now
                // 22, the steps are 15, 20 and 25: one callback now, the next at 25.
                if (t->interval > Duration::zero() && t->interval != kForever) {
                    // Next fire on the original schedule, skipping the ones missed.
                    while (t->fire <= now)
                        t->fire += t->interval;
                } else {
                    t->valid = false;
                }
                callback = t->callback;
            }
            // The callback runs unlocked because the handle's methods take the same mutex. The
            // next fire is already stored, so a setFireTime() made by the callback stands.
            RunLoopTimer handle(t);
            callback(handle);
            ran = true;
        }
        std::vector<Perform> ready;
        // Due performs are moved out before the first one runs, so a block may add or cancel
        // performs without disturbing this loop. One already moved to ready can no longer be
        // cancelled.
        for (auto it = performs.begin(); it != performs.end();) {
            if (it->when <= now && performMatches(it->mode, mode)) {
                ready.push_back(std::move(*it));
                it = performs.erase(it);
            } else {
                ++it;
            }
        }
        for (auto &p : ready) {
            p.block();
            ran = true;
        }
        return ran;
    }

    // Signalled sources in signal order, then blocks; returns how many were handled.
    int performSources(const std::string &mode) {
        std::vector<std::pair<uint64_t, std::shared_ptr<RunLoopSource::State>>> ready;
        forEachItems(mode, [&](Items &items) {
            for (auto &s : items.sources) {
                std::lock_guard lock(s->mutex);
                if (s->valid && s->signalled)
                    ready.emplace_back(s->signalled, s);
            }
        });
        // Merges the mode's and the common sources into one order: 7 and 9 from one list and 8
        // from the other run as 7, 8, 9.
        std::sort(ready.begin(), ready.end(), [](auto &a, auto &b) { return a.first < b.first; });
        int handled = 0;
        for (auto &[seq, s] : ready) {
            std::function<void()> perform;
            {
                std::lock_guard lock(s->mutex);
                if (!s->valid || !s->signalled)
                    continue;
                // Cleared before perform runs, so a signal raised during it counts as a new one
                // and is not lost.
                s->signalled = 0;
                perform = s->perform;
            }
            perform();
            ++handled;
        }
        std::vector<Block> blocks;
        {
            // Blocks leave the queue under the mutex but run after its release, since a block may
            // call performBlock() itself; the new one then waits for the next pass. They do not
            // add to handled, so they do not end a run that returns after a source.
            std::lock_guard lock(core->mutex);
            for (auto it = core->blocks.begin(); it != core->blocks.end();) {
                if (performMatches(it->first, mode)) {
                    blocks.push_back(std::move(it->second));
                    it = core->blocks.erase(it);
                } else {
                    ++it;
                }
            }
        }
        for (auto &b : blocks)
            b();
        return handled;
    }

    // Catches work that came in during the pass, such as a source signalled by a block after the
    // sources were served. It counts only what a pass in this mode would take; counting other
    // modes' work would make the loop spin.
    bool hasPending(const std::string &mode) {
        bool pending = false;
        forEachItems(mode, [&](Items &items) {
            for (auto &s : items.sources) {
                std::lock_guard lock(s->mutex);
                pending = pending || (s->valid && s->signalled);
            }
        });
        {
            std::lock_guard lock(core->mutex);
            for (auto &b : core->blocks)
                pending = pending || performMatches(b.first, mode);
        }
        return pending || (servesMainQueue(mode) && detail::mainHasWork());
    }

    // With a deadline of 100, a timer at 40 and a matching perform at 25, the result is 25.
    MonotonicTime nextWake(const std::string &mode, MonotonicTime deadline) {
        MonotonicTime next = deadline;
        forEachItems(mode, [&](Items &items) {
            for (auto &t : items.timers) {
                std::lock_guard lock(t->mutex);
                if (t->valid)
                    next = std::min(next, t->fire);
            }
        });
        for (auto &p : performs)
            if (performMatches(p.mode, mode))
                next = std::min(next, p.when);
        return next;
    }

    // Reads and clears in one step, so a stop ends one run: with nested runs the innermost takes
    // it and the outer one goes on.
    bool consumeStop() {
        std::lock_guard lock(core->mutex);
        bool was = core->stopped;
        core->stopped = false;
        return was;
    }
};

RunLoop::RunLoop() : impl_(std::make_unique<Impl>()) {}
RunLoop::~RunLoop() = default;

RunLoop &RunLoop::main() {
    static RunLoop *loop = [] {
        auto *l = new RunLoop; // never destroyed: the main queue may wake it while the process exits
        l->impl_->isMain = true;
        detail::setMainRunLoopWake([] { RunLoop::main().wakeUp(); });
        return l;
    }();
    return *loop;
}

// Other threads get a loop of their own on first use, and it is destroyed when the thread ends.
RunLoop &RunLoop::current() {
    if (Queue::isMainThread())
        return main();
    thread_local std::unique_ptr<RunLoop> loop(new RunLoop);
    return *loop;
}

RunLoop::RunResult RunLoop::runInMode(const std::string &mode, Date until, bool returnAfterSourceHandled) {
    return runInMode(mode, Duration(Clock::deadlineFor(until) - Clock::monotonic()),
                     returnAfterSourceHandled);
}

RunLoop::RunResult RunLoop::runInMode(const std::string &mode, Duration timeout,
                                      bool returnAfterSourceHandled) {
    Impl &d = *impl_;
    const MonotonicTime deadline = Clock::deadlineAfter(timeout);
    // Tested before the mode and the clock activity change, so this return has nothing to undo and
    // observers see no entry or exit.
    if (d.isEmpty(mode))
        return RunResult::Finished;
    // A callback may run the same loop again in another mode; the outer mode is put back when the
    // inner run ends.
    std::string previousMode = std::move(d.currentMode);
    d.currentMode = mode;
    // A running loop is busy for the clock except while it waits.
    Clock::beginActivity();
    Clock::adoptActivity(1);
    d.notify(mode, kRunLoopEntry);
    RunResult result;
    for (;;) {
        d.notify(mode, kRunLoopBeforeTimers);
        d.fireTimers(mode);
        d.notify(mode, kRunLoopBeforeSources);
        int handled = d.performSources(mode);
        if (d.servesMainQueue(mode)) {
            // Each main-queue block counts as a handled source; only the ones queued before this
            // pass run in it, so a block that queues another cannot hold the loop forever.
            size_t queued = 0;
            // At most 64 blocks run per pass. If more remain, hasPending() is true and the loop
            // goes round without sleeping, which gives timers, sources and the deadline a turn in
            // between.
            while (detail::mainHasWork() && queued < 64 && detail::mainRunOne()) {
                ++queued;
                ++handled;
            }
        }
        // The order of these tests settles the result when several hold: a handled source wins
        // over a stop, which then stays set for a later run. They follow a full pass, so a timeout
        // that has already run out still serves timers and sources once.
        if (handled > 0 && returnAfterSourceHandled) {
            result = RunResult::HandledSource;
            break;
        }
        if (d.consumeStop()) {
            result = RunResult::Stopped;
            break;
        }
        if (Clock::monotonic() >= deadline) {
            result = RunResult::TimedOut;
            break;
        }
        if (d.isEmpty(mode)) {
            result = RunResult::Finished;
            break;
        }
        if (d.hasPending(mode))
            continue;
        const MonotonicTime wakeAt = d.nextWake(mode, deadline);
        d.notify(mode, kRunLoopBeforeWaiting);
        {
            std::unique_lock lock(d.core->mutex);
            d.core->waiting = true;
            // A signal may arrive after hasPending() and set woken first; the wait then returns at
            // once and the next pass finds the work. The stopped flag is left for consumeStop() to
            // clear.
            d.core->cond.waitUntil(lock, wakeAt, [&] { return d.core->woken || d.core->stopped; });
            d.core->woken = false;
            d.core->waiting = false;
        }
        d.notify(mode, kRunLoopAfterWaiting);
    }
    d.notify(mode, kRunLoopExit);
    // Each break above leads here, so the activity taken before the loop is given back whatever
    // the result.
    Clock::releaseActivity(1);
    Clock::endActivity();
    d.currentMode = std::move(previousMode);
    return result;
}

void RunLoop::runFor(Duration d) {
    const MonotonicTime deadline = Clock::deadlineAfter(d);
    for (;;) {
        Duration left = deadline - Clock::monotonic();
        if (left <= Duration::zero())
            return;
        RunResult r = runInMode(kDefaultMode, left, false);
        if (r == RunResult::Stopped || r == RunResult::Finished || r == RunResult::TimedOut)
            return;
    }
}

// TimedOut starts another run, so only a stop or an empty default mode ends this.
void RunLoop::run() {
    for (;;) {
        RunResult r = runInMode(kDefaultMode, kForever, false);
        if (r == RunResult::Stopped || r == RunResult::Finished)
            return;
    }
}

// A sleeping run wakes and goes through one more pass before it sees the flag.
void RunLoop::stop() {
    {
        std::lock_guard lock(impl_->core->mutex);
        impl_->core->stopped = true;
    }
    impl_->core->cond.notifyAll();
}

void RunLoop::wakeUp() { impl_->core->wake(); }

std::string RunLoop::currentMode() const { return impl_->currentMode; }

bool RunLoop::isWaiting() const {
    std::lock_guard lock(impl_->core->mutex);
    return impl_->core->waiting;
}

namespace {
// Compares the shared state's address, so two copies of a handle to the same state count as one
// item.
template <typename T> void addUnique(std::vector<std::shared_ptr<T>> &list, const std::shared_ptr<T> &item) {
    if (std::find(list.begin(), list.end(), item) == list.end())
        list.push_back(item);
}
template <typename T> void removeItem(std::vector<std::shared_ptr<T>> &list, const std::shared_ptr<T> &item) {
    std::erase(list, item);
}
} // namespace

// Indexing creates the mode's entry on first use.
#define RUNLOOP_ITEMS(mode) ((mode) == kCommonModes ? impl_->common : impl_->modes[(mode)])

void RunLoop::addSource(const RunLoopSource &source, const std::string &mode) {
    auto state = source.state();
    addUnique(RUNLOOP_ITEMS(mode).sources, state);
    std::lock_guard lock(state->mutex);
    // Lets signal() find the loop to wake. A signal raised before this stays in the state, and the
    // next pass finds it.
    state->loops.push_back(impl_->core);
}

void RunLoop::removeSource(const RunLoopSource &source, const std::string &mode) {
    removeItem(RUNLOOP_ITEMS(mode).sources, source.state());
}

void RunLoop::addTimer(const RunLoopTimer &timer, const std::string &mode) {
    addUnique(RUNLOOP_ITEMS(mode).timers, timer.state());
}

void RunLoop::removeTimer(const RunLoopTimer &timer, const std::string &mode) {
    removeItem(RUNLOOP_ITEMS(mode).timers, timer.state());
}

void RunLoop::addObserver(const RunLoopObserver &observer, const std::string &mode) {
    addUnique(RUNLOOP_ITEMS(mode).observers, observer.state());
}

void RunLoop::removeObserver(const RunLoopObserver &observer, const std::string &mode) {
    removeItem(RUNLOOP_ITEMS(mode).observers, observer.state());
}

#undef RUNLOOP_ITEMS

// Works at once for items already registered under kCommonModes, because the set is consulted at
// each lookup.
void RunLoop::addCommonMode(const std::string &mode) { impl_->commonModes.insert(mode); }

RunLoop::PerformId RunLoop::performAfterDelay(Duration delay, Block block, const std::string &mode) {
    PerformId id = gPerformIds.fetch_add(1);
    // The list has no lock, so this must be called on the loop's own thread. The loop is not
    // asleep then, and nextWake() counts the new entry before the next wait.
    impl_->performs.push_back({id, Clock::deadlineAfter(delay), std::move(block), mode});
    return id;
}

bool RunLoop::cancelPerform(PerformId id) {
    return std::erase_if(impl_->performs, [&](auto &p) { return p.id == id; }) > 0;
}

void RunLoop::performBlock(Block block, const std::string &mode) {
    // The block may end the loop and its thread before the wake returns: hold the core until then.
    std::shared_ptr<WakeCore> core = impl_->core;
    {
        std::lock_guard lock(core->mutex);
        core->blocks.emplace_back(mode, std::move(block));
    }
    core->wake();
}

} // namespace platform
