// The event thread (see event_thread.h).
#include <dispatch/event_thread.h>

#include <cerrno>
#include <map>
#include <memory>
#include <mutex>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <thread>
#include <unistd.h>

namespace platform::detail {

// One detached thread blocks in epoll and calls back the watch each event belongs to. watch()
// files the callback under a fresh token and gives that token to the kernel, so an event carries a
// number that the loop looks up again before calling. The mutex covers the table and the epoll
// changes but is not held during a callback, so callbacks may themselves call watch(), rearm() or
// unwatch(). Callbacks run under the running lock instead, which unwatch() takes after erasing the
// entry.
struct EventThread::Impl {
    struct Watch {
        int fd;
        uint32_t events;
        std::function<void(uint32_t)> onReady;
    };
    int epoll = -1;
    std::mutex mutex;   // guards watches and nextToken
    std::mutex running; // held while callbacks run, so unwatch can wait them out
    std::thread::id loopThread;
    std::map<uint64_t, std::shared_ptr<Watch>> watches;
    uint64_t nextToken = 1;
};

EventThread &EventThread::instance() {
    static EventThread *thread = new EventThread; // never destroyed: the loop thread outlives statics
    return *thread;
}

EventThread::EventThread() : impl_(new Impl) {
    impl_->epoll = ::epoll_create1(EPOLL_CLOEXEC);
    std::thread t([this] { loop(); });
    impl_->loopThread = t.get_id();
    t.detach();
}

// Tokens start at 1, leaving 0 free to mean failure. The lock is held until epoll_ctl returns, so
// an event that fires at once waits and then finds its entry.
uint64_t EventThread::watch(int fd, uint32_t events, std::function<void(uint32_t)> onReady) {
    std::lock_guard lock(impl_->mutex);
    uint64_t token = impl_->nextToken++;
    epoll_event ev{};
    ev.events = events;
    ev.data.u64 = token;
    impl_->watches[token] = std::make_shared<Impl::Watch>(Impl::Watch{fd, events, std::move(onReady)});
    if (::epoll_ctl(impl_->epoll, EPOLL_CTL_ADD, fd, &ev) != 0) {
        // Erasing the entry destroys the callback, which may overwrite errno before the caller
        // reads it.
        int saved = errno;
        impl_->watches.erase(token);
        errno = saved;
        return 0;
    }
    return token;
}

void EventThread::rearm(uint64_t token, uint32_t events) {
    std::lock_guard lock(impl_->mutex);
    auto it = impl_->watches.find(token);
    if (it == impl_->watches.end())
        return;
    it->second->events = events;
    epoll_event ev{};
    ev.events = events;
    ev.data.u64 = token;
    ::epoll_ctl(impl_->epoll, EPOLL_CTL_MOD, it->second->fd, &ev);
}

void EventThread::unwatch(uint64_t token) {
    {
        std::lock_guard lock(impl_->mutex);
        auto it = impl_->watches.find(token);
        if (it == impl_->watches.end())
            return;
        ::epoll_ctl(impl_->epoll, EPOLL_CTL_DEL, it->second->fd, nullptr);
        impl_->watches.erase(it);
    }
    // Wait out a callback in flight (unless we are that callback).
    if (std::this_thread::get_id() != impl_->loopThread)
        std::lock_guard wait(impl_->running);
}

void EventThread::loop() {
    epoll_event events[64];
    for (;;) {
        int n = ::epoll_wait(impl_->epoll, events, 64, -1);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return;
        }
        // Taken only after epoll_wait returns, so an idle loop never holds up unwatch(); it then
        // covers the whole batch of up to 64 events.
        std::lock_guard running(impl_->running);
        for (int i = 0; i < n; ++i) {
            // epoll_event is packed: its members are copied out, never bound to references.
            const uint64_t token = events[i].data.u64;
            const uint32_t ready = events[i].events;
            // This copy keeps the callback alive if it unwatches itself. An event fetched before
            // its watch was removed finds no entry and is dropped.
            std::shared_ptr<Impl::Watch> watch;
            {
                std::lock_guard lock(impl_->mutex);
                auto it = impl_->watches.find(token);
                if (it != impl_->watches.end())
                    watch = it->second;
            }
            if (watch)
                watch->onReady(ready);
        }
    }
}

} // namespace platform::detail
