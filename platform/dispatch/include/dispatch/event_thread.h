// The event thread: one epoll loop for every descriptor the dispatch sources watch (descriptors,
// the signal pipe, inotify) and the platform layers that serve many descriptors without a thread
// each (messaging connections). Callbacks run on that thread and must only post work elsewhere.
//
// Invariants: after unwatch() returns, the watch's callback is not running and never runs again.
#pragma once

#include <cstdint>
#include <functional>

namespace platform::detail {

class EventThread {
public:
    static EventThread &instance();
    // Registers fd for `events` (EPOLL* bits, typically with EPOLLONESHOT). 0 on failure (errno set).
    uint64_t watch(int fd, uint32_t events, std::function<void(uint32_t)> onReady);
    // Re-arms a one-shot watch for `events`.
    void rearm(uint64_t token, uint32_t events);
    void unwatch(uint64_t token);

private:
    EventThread();
    void loop();
    struct Impl;
    Impl *impl_;
};

} // namespace platform::detail
