// The main queue: its FIFO, the main-thread identity, the pumping operations tests use, and the
// main-loop-thread mode.
//
// Invariants: blocks queued while a main-loop thread serves the queue count as clock activity (that
// thread is the pump); blocks queued otherwise do not, because the thread that would pump them is
// the one waiting on the clock.
#include "main_queue.h"
#include "worker_pool.h"

#include <dispatch/run_loop.h>

#include <atomic>
#include <deque>
#include <mutex>

namespace platform::detail {

namespace {

struct MainItem {
    Block fn;
    bool counted = false;
};

struct MainState {
    std::mutex mutex;
    ClockCondition arrived;
    std::deque<MainItem> items;
    std::atomic<void (*)()> wakeRunLoop{nullptr};
    std::atomic<bool> loopThreadMode{false};
    const std::thread::id processMain{std::this_thread::get_id()};
    std::atomic<std::thread::id> mainThread{processMain};
    std::thread loopThread;
    std::mutex loopMutex;
    std::atomic<bool> loopStop{false};
};

MainState &state() {
    static MainState *s = new MainState; // never destroyed: may be used while the process exits
    return *s;
}

// Binds the process's main thread before main() runs, whichever thread asks first later.
const bool gMainBound = (state(), true);

} // namespace

std::thread::id mainThreadId() {
    (void)gMainBound;
    return state().mainThread.load();
}

bool mainCountsActivity() { return state().loopThreadMode.load(); }

void mainEnqueue(Block block) {
    auto &s = state();
    {
        std::lock_guard lock(s.mutex);
        bool counted = s.loopThreadMode.load();
        if (counted)
            Clock::beginActivity();
        s.items.push_back({std::move(block), counted});
    }
    s.arrived.notifyAll();
    if (auto wake = s.wakeRunLoop.load())
        wake();
}

bool mainHasWork() {
    auto &s = state();
    std::lock_guard lock(s.mutex);
    return !s.items.empty();
}

bool mainRunOne() {
    auto &s = state();
    MainItem item;
    {
        std::lock_guard lock(s.mutex);
        if (s.items.empty())
            return false;
        item = std::move(s.items.front());
        s.items.pop_front();
    }
    Task task;
    task.fn = std::move(item.fn);
    task.queue = Queue::main().get();
    task.counted = item.counted;
    runTask(task);
    return true;
}

bool mainWaitForWork(MonotonicTime deadline) {
    auto &s = state();
    std::unique_lock lock(s.mutex);
    return s.arrived.waitUntil(lock, deadline, [&] { return !s.items.empty(); });
}

void setMainRunLoopWake(void (*wake)()) { state().wakeRunLoop.store(wake); }

} // namespace platform::detail

namespace platform {

bool Queue::isMainThread() { return std::this_thread::get_id() == detail::mainThreadId(); }

void Queue::performOnMainAndWait(Block block) { main()->sync(std::move(block)); }

bool Queue::runOne() { return detail::mainRunOne(); }

size_t Queue::runUntilIdle() {
    size_t ran = 0;
    while (detail::mainRunOne())
        ++ran;
    return ran;
}

bool Queue::runUntil(const std::function<bool()> &pred, Duration timeout) {
    const MonotonicTime deadline = Clock::deadlineAfter(timeout);
    for (;;) {
        while (!pred()) {
            if (!detail::mainRunOne())
                break;
        }
        if (pred())
            return true;
        if (!detail::mainWaitForWork(deadline))
            return pred();
    }
}

void Queue::startMainLoopThread() {
    auto &s = detail::state();
    std::lock_guard guard(s.loopMutex);
    if (s.loopThread.joinable())
        return;
    s.loopStop = false;
    std::mutex readyMutex;
    std::condition_variable readyCv;
    bool ready = false;
    s.loopThread = std::thread([&] {
        s.mainThread.store(std::this_thread::get_id());
        s.loopThreadMode.store(true);
        {
            std::lock_guard lock(readyMutex);
            ready = true;
            readyCv.notify_one();
        }
        while (!s.loopStop.load())
            RunLoop::main().runInMode(RunLoop::kDefaultMode, kForever, false);
        // Leftover blocks still run here, on the main thread, before it hands the role back.
        while (detail::mainRunOne()) {
        }
        s.loopThreadMode.store(false);
    });
    std::unique_lock lock(readyMutex);
    readyCv.wait(lock, [&] { return ready; });
}

void Queue::stopMainLoopThread() {
    auto &s = detail::state();
    std::lock_guard guard(s.loopMutex);
    if (!s.loopThread.joinable())
        return;
    s.loopStop = true;
    RunLoop::main().stop();
    s.loopThread.join();
    s.mainThread.store(s.processMain);
}

} // namespace platform
