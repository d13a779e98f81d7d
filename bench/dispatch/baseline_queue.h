// The outside baseline for the dispatch benchmark: the queue people write by hand, a deque of
// std::function behind one mutex and one condition variable, served by a fixed set of threads.
#pragma once

#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace bench {

class BaselineQueue {
public:
    explicit BaselineQueue(int threads) {
        for (int i = 0; i < threads; ++i)
            threads_.emplace_back([this] { serve(); });
    }
    ~BaselineQueue() {
        {
            std::lock_guard lock(mutex_);
            stopping_ = true;
        }
        cv_.notify_all();
        for (auto &t : threads_)
            t.join();
    }
    void post(std::function<void()> f) {
        {
            std::lock_guard lock(mutex_);
            items_.push_back(std::move(f));
        }
        cv_.notify_one();
    }

    // The hand-written sync: post, then wait on a condition variable until the block has run.
    void postAndWait(const std::function<void()> &f) {
        std::mutex mutex;
        std::condition_variable ran;
        bool finished = false;
        post([&] {
            f();
            std::lock_guard lock(mutex);
            finished = true;
            ran.notify_one();
        });
        std::unique_lock lock(mutex);
        ran.wait(lock, [&] { return finished; });
    }

private:
    void serve() {
        std::unique_lock lock(mutex_);
        for (;;) {
            cv_.wait(lock, [&] { return stopping_ || !items_.empty(); });
            if (items_.empty())
                return;
            auto f = std::move(items_.front());
            items_.pop_front();
            lock.unlock();
            f();
            lock.lock();
        }
    }

    std::mutex mutex_;
    std::condition_variable cv_;
    std::deque<std::function<void()>> items_;
    bool stopping_ = false;
    std::vector<std::thread> threads_;
};

} // namespace bench
