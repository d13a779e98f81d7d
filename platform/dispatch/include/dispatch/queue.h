// Dispatch queues: the main queue, global queues by quality of service, and private serial and
// concurrent queues with a label and a target queue.
//
// Invariants:
// - A serial queue runs one block at a time, in the order the blocks were queued (FIFO), on
//   whatever worker thread its target chain lands on; a concurrent queue may run its blocks at once.
// - sync() onto the queue the caller is running on, or onto any queue that queue targets, runs the
//   block inline on the calling thread (no deadlock); so does sync() onto an idle serial queue that
//   targets a global queue, holding the queue while it runs (blocks queued meanwhile wait behind
//   it); otherwise it waits for the block to run there.
// - The main queue runs only on the main thread: the main run loop, a main-loop thread, or a test
//   pumping it with runOne/runUntilIdle/runUntil.
// - Every queued block counts as clock activity from async() until it has run, so virtual auto mode
//   never jumps while work is waiting (the main queue excepted: its pump is the main thread itself).
#pragma once

#include <foundation/clock.h>

#include <array>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <type_traits>
#include <utility>

namespace platform {

using Block = std::function<void()>;

enum class QoS { Background, Utility, Default, UserInitiated, UserInteractive };

class Queue;
using QueueRef = std::shared_ptr<Queue>;

class Queue : public std::enable_shared_from_this<Queue> {
public:
    enum class Kind { Serial, Concurrent, Main, Global };

    // ---- The queues ----
    // Returned by reference: taking the queue costs no reference-count traffic.
    static const QueueRef &main();
    static const QueueRef &global(QoS qos = QoS::Default);
    // A private serial queue; without a target it lands on the default global queue.
    static QueueRef serial(std::string label, QueueRef target = nullptr);
    static QueueRef concurrent(std::string label, QueueRef target = nullptr);
    // The queue whose block the calling thread is running (nullptr outside any queue).
    static QueueRef current();

    virtual ~Queue();
    const std::string &label() const { return label_; }
    Kind kind() const { return kind_; }
    const QueueRef &target() const { return target_; }

    // ---- Work ----
    void async(Block block);
    void sync(Block block);
    // sync() that returns the block's result.
    template <typename F> auto syncResult(F &&f) -> std::invoke_result_t<F> {
        using R = std::invoke_result_t<F>;
        if constexpr (std::is_void_v<R>) {
            sync(Block(std::forward<F>(f)));
        } else {
            std::optional<R> out;
            sync([&] { out.emplace(f()); });
            return std::move(*out);
        }
    }
    // Queues the block once `delay` has passed on the clock.
    void asyncAfter(Duration delay, Block block);
    // Whether the calling thread runs on this queue (directly or through a queue that targets it).
    bool isCurrent() const;

    // The calling thread's turn on an idle serial queue, taken as sync() takes one to run its block
    // in place: the queue and every serial queue under it down to a global queue are taken as their
    // drains would take them. While the turn lives the thread runs as this queue, and blocks queued
    // meanwhile on any of them wait and go to drains when it ends. An empty turn when one of them is
    // busy, or the queue is not serial or lands on the main queue. A turn ends on the thread that
    // took it, after any turn the thread took later.
    class Turn {
    public:
        Turn() = default;
        Turn(Turn &&other) noexcept;
        Turn &operator=(Turn &&other) noexcept;
        ~Turn() { end(); }
        explicit operator bool() const { return running_; }
        void end();

    private:
        friend class Queue;
        static constexpr size_t kMaximumDepth = 4;
        void release();
        std::array<QueueRef, kMaximumDepth> taken_; // this queue first, then its targets
        size_t count_ = 0;
        bool running_ = false;
    };
    Turn takeTurnIfIdle();

    // ---- Main queue and main thread ----
    // The thread that serves the main queue: the process's main thread (the one that ran static
    // initialisation), or the main-loop thread while one runs.
    static bool isMainThread();
    // Runs the block on the main queue and waits for it (inline when already on the main thread).
    static void performOnMainAndWait(Block block);
    // Pumping, for tests and for the main run loop; must be called on the main thread.
    static bool runOne();         // one main-queue block; false when none was queued
    static size_t runUntilIdle(); // every block queued, including those queued meanwhile
    // Runs main-queue blocks, waiting on the clock between them, until pred() holds (true) or the
    // time-out passes (false).
    static bool runUntil(const std::function<bool()> &pred, Duration timeout = kForever);
    // Main-loop-thread mode: a dedicated thread serves the main queue (and becomes the main thread)
    // so tests can block their own thread waiting on main-queue work. stop joins it.
    static void startMainLoopThread();
    static void stopMainLoopThread();

    struct Impl;
    Impl &impl() { return *impl_; }

protected:
    Queue(std::string label, Kind kind, QueueRef target);

private:
    std::string label_;
    Kind kind_;
    QueueRef target_;
    std::unique_ptr<Impl> impl_;
};

} // namespace platform
