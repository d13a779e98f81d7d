// Signal and memory-pressure sources. Signals reach the event thread through a self-pipe written by
// an async-signal-safe handler; while a signal has sources its previous action is parked, so the
// default action (ending the process, for most) is not taken, and it comes back with the last one.
#include <dispatch/source.h>

#include "source_events.h"
#include <dispatch/event_thread.h>

#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <map>
#include <mutex>
#include <sys/epoll.h>
#include <unistd.h>
#include <vector>

namespace platform {

namespace {

// Turns process signals and memory-pressure levels into events posted to sources. The signal
// handler only writes the signal number to a pipe; the event thread reads it in drain(), counts
// repeats and posts to each live source of that signal. The registries hold weak pointers, so they
// do not keep sources alive, and a source unregisters when it is cancelled or destroyed. Creating
// the registry opens the pipe, which is why add() can install the handler only after instance()
// has run.
int gSignalPipe[2] = {-1, -1};

// It can interrupt code between a failed call and its look at errno, so errno is put back. The
// pipe is non-blocking, so the write cannot hang the interrupted thread.
extern "C" void onSignal(int signo) {
    const int saved = errno;
    const unsigned char byte = static_cast<unsigned char>(signo);
    [[maybe_unused]] ssize_t written = ::write(gSignalPipe[1], &byte, 1);
    errno = saved;
}

// The caller must hold the mutex that guards the list. The strong pointers returned let it use the
// sources after unlocking.
template <typename T> std::vector<std::shared_ptr<T>> lockAll(std::vector<std::weak_ptr<T>> &list) {
    std::vector<std::shared_ptr<T>> live;
    std::erase_if(list, [](auto &w) { return w.expired(); });
    for (auto &weak : list)
        if (auto s = weak.lock())
            live.push_back(std::move(s));
    return live;
}

struct SignalRegistry {
    struct Entry {
        struct sigaction previous {};
        std::vector<std::weak_ptr<SignalSource>> sources;
        // Counts registrations separately because sources can still hold expired pointers, so its
        // size would not tell when the last one left.
        int count = 0;
    };
    std::mutex mutex;
    std::map<int, Entry> bySignal;

    static SignalRegistry &instance() {
        static SignalRegistry *registry = [] {
            auto *r = new SignalRegistry; // never destroyed: the handler may run during exit
            if (::pipe2(gSignalPipe, O_CLOEXEC | O_NONBLOCK) == 0)
                detail::EventThread::instance().watch(gSignalPipe[0], EPOLLIN, [r](uint32_t) { r->drain(); });
            return r;
        }();
        return *registry;
    }

    void add(int signo, const std::shared_ptr<SignalSource> &source) {
        std::lock_guard lock(mutex);
        Entry &e = bySignal[signo];
        e.sources.push_back(source);
        // Only the first source swaps the action. Doing it again for a second one would store
        // onSignal as the previous action, and remove() could then not bring the old one back.
        if (e.count++ == 0) {
            struct sigaction action {};
            action.sa_handler = onSignal;
            action.sa_flags = SA_RESTART;
            sigemptyset(&action.sa_mask);
            ::sigaction(signo, &action, &e.previous);
        }
    }

    void remove(int signo) {
        std::lock_guard lock(mutex);
        auto it = bySignal.find(signo);
        if (it == bySignal.end())
            return;
        if (--it->second.count == 0) {
            ::sigaction(signo, &it->second.previous, nullptr);
            bySignal.erase(it);
        }
    }

    void drain() {
        unsigned char buffer[256];
        for (;;) {
            ssize_t n = ::read(gSignalPipe[0], buffer, sizeof buffer);
            // Also the normal way out: the non-blocking read fails once the pipe is empty.
            if (n <= 0)
                return;
            // Bytes 2, 2 and 15 become a count of 2 for signal 2 and 1 for signal 15, so each
            // source gets one post per batch.
            std::map<int, uint64_t> counts;
            for (ssize_t i = 0; i < n; ++i)
                ++counts[buffer[i]];
            for (auto &[signo, count] : counts) {
                // Declared outside the locked block because dropping the last pointer runs the
                // source's destructor, which calls remove() and takes the same mutex.
                std::vector<std::shared_ptr<SignalSource>> live;
                {
                    std::lock_guard lock(mutex);
                    auto it = bySignal.find(signo);
                    // A byte may still be in the pipe after the last source of its signal has
                    // left; it is then ignored.
                    if (it != bySignal.end())
                        live = lockAll(it->second.sources);
                }
                for (auto &s : live)
                    detail::SourceEvents::add(*s, count);
            }
        }
    }
};

struct PressureRegistry {
    std::mutex mutex;
    std::vector<std::weak_ptr<MemoryPressureSource>> sources;
    static PressureRegistry &instance() {
        static PressureRegistry *r = new PressureRegistry;
        return *r;
    }
};

} // namespace

// ---- Signals ----

SignalSource::SignalSource(int signo, QueueRef queue) : Source(std::move(queue)), signo_(signo) {}

std::shared_ptr<SignalSource> SignalSource::make(int signo, QueueRef queue) {
    auto source = std::shared_ptr<SignalSource>(new SignalSource(signo, std::move(queue)));
    SignalRegistry::instance().add(signo, source);
    source->registered_ = true;
    return source;
}

SignalSource::~SignalSource() { onCancelled(); }

// Reached from both cancel() and the destructor; the flag makes sure the registration is given
// back once.
void SignalSource::onCancelled() {
    if (registered_) {
        registered_ = false;
        SignalRegistry::instance().remove(signo_);
    }
}

// ---- Memory pressure ----

MemoryPressureSource::MemoryPressureSource(uint64_t mask, QueueRef queue)
    : Source(std::move(queue)), mask_(mask) {}

std::shared_ptr<MemoryPressureSource> MemoryPressureSource::make(uint64_t mask, QueueRef queue) {
    auto source = std::shared_ptr<MemoryPressureSource>(new MemoryPressureSource(mask, std::move(queue)));
    auto &r = PressureRegistry::instance();
    std::lock_guard lock(r.mutex);
    r.sources.push_back(source);
    return source;
}

MemoryPressureSource::~MemoryPressureSource() = default;

void MemoryPressureSource::fire(uint64_t level) {
    std::vector<std::shared_ptr<MemoryPressureSource>> live;
    {
        auto &r = PressureRegistry::instance();
        std::lock_guard lock(r.mutex);
        live = lockAll(r.sources);
    }
    // A source gets the whole level when one bit matches: mask 2 with level 3 posts 3. Levels
    // posted before a delivery are combined, so 1 and then 2 arrive as 3.
    for (auto &s : live)
        if (s->mask_ & level)
            detail::SourceEvents::orIn(*s, level);
}

} // namespace platform
