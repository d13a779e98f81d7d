// Sources on descriptors: readiness through one-shot epoll watches re-armed after each handler run,
// and deletion of an open file through inotify on the file itself (its link count falling to zero).
// Each source watches its own duplicate of the caller's descriptor, so two sources on one
// descriptor never collide in epoll and the caller may close its copy at any time.
#include <dispatch/source.h>

#include "source_events.h"
#include <dispatch/event_thread.h>

#include <cerrno>
#include <fcntl.h>
#include <map>
#include <mutex>
#include <string>
#include <sys/epoll.h>
#include <sys/inotify.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace platform {

// ---- Descriptor readiness ----

struct DescriptorSource::Watch {
    int fd = -1;
    uint64_t token = 0;
    std::mutex mutex;
    // True from a re-arm until the event thread reports the event; stops a second resume from
    // arming again.
    bool armed = false;
};

DescriptorSource::DescriptorSource(int fd, Direction direction, QueueRef queue)
    : Source(std::move(queue)), fd_(fd), direction_(direction), watch_(std::make_shared<Watch>()) {}

// The callback holds the source weakly, so the registration does not keep it alive, but shares the
// Watch, which may outlive the source.
Result<std::shared_ptr<DescriptorSource>> DescriptorSource::make(int fd, Direction direction,
                                                                 QueueRef queue) {
    auto source = std::shared_ptr<DescriptorSource>(new DescriptorSource(fd, direction, std::move(queue)));
    auto watch = source->watch_;
    watch->fd = ::fcntl(fd, F_DUPFD_CLOEXEC, 0);
    if (watch->fd < 0)
        return Error::posix(errno, "dup");
    std::weak_ptr<DescriptorSource> weak = source;
    const bool reading = direction == Direction::Read;
    // Registered disarmed (no events) until the first resume.
    watch->token =
        detail::EventThread::instance().watch(watch->fd, EPOLLONESHOT, [weak, reading, watch](uint32_t) {
            // This may become the last reference, in which case the destructor runs here on the
            // event thread; unwatch() allows for that by not waiting on its own thread.
            auto self = weak.lock();
            if (!self)
                return;
            {
                std::lock_guard lock(watch->mutex);
                watch->armed = false;
            }
            // Stays 1 for writing, and for reading when the count fails or is zero, as at end of
            // file.
            uint64_t amount = 1;
            int available = 0;
            if (reading && ::ioctl(watch->fd, FIONREAD, &available) == 0 && available > 0)
                amount = static_cast<uint64_t>(available);
            detail::SourceEvents::replace(*self, amount);
        });
    if (!watch->token) {
        int saved = errno;
        ::close(watch->fd);
        // Marks the duplicate as closed, so the destructor does not close that number again.
        watch->fd = -1;
        return Error::posix(saved, "epoll_ctl");
    }
    return source;
}

DescriptorSource::~DescriptorSource() { onCancelled(); }

// Does nothing after cancellation (token 0) or while an event is still awaited.
void DescriptorSource::onResumed() {
    std::lock_guard lock(watch_->mutex);
    if (watch_->token == 0 || watch_->armed)
        return;
    watch_->armed = true;
    detail::EventThread::instance().rearm(
        watch_->token, (direction_ == Direction::Read ? EPOLLIN : EPOLLOUT) | EPOLLONESHOT);
}

// Re-arming makes epoll check readiness afresh, which turns one-shot events into repeated
// delivery: with 100 bytes waiting and 40 read by the handler, the next event reports 60.
void DescriptorSource::onDelivered() { onResumed(); }

// Runs on cancel and again from the destructor; the first call takes the token and descriptor, so
// the second finds nothing to do. unwatch() is called without the Watch mutex, because it waits
// for a callback that may need that mutex. The descriptor is closed last, since removing it from
// epoll requires it open.
void DescriptorSource::onCancelled() {
    uint64_t token;
    int fd;
    {
        std::lock_guard lock(watch_->mutex);
        token = watch_->token;
        fd = watch_->fd;
        watch_->token = 0;
        watch_->fd = -1;
    }
    if (token)
        detail::EventThread::instance().unwatch(token);
    if (fd >= 0)
        ::close(fd);
}

// ---- Deletion of an open file ----

namespace {

struct InotifyRegistry {
    struct Entry {
        std::weak_ptr<FileDeletedSource> source;
        int fd;
    };
    std::mutex mutex;
    int inotify = -1;
    // inotify returns the same watch descriptor each time one file is added, so sources on that
    // file share a key and are told apart by id.
    std::map<int, std::vector<std::pair<uint64_t, Entry>>> byWatch;
    uint64_t nextId = 1;

    static InotifyRegistry &instance() {
        static InotifyRegistry *registry = [] {
            auto *r = new InotifyRegistry; // never destroyed: the event thread may use it during exit
            r->inotify = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
            if (r->inotify >= 0)
                detail::EventThread::instance().watch(r->inotify, EPOLLIN, [r](uint32_t) { r->drain(); });
            return r;
        }();
        return *registry;
    }

    // Runs on the event thread and reads until the non-blocking descriptor has nothing left.
    void drain() {
        alignas(inotify_event) char buffer[4096];
        for (;;) {
            ssize_t n = ::read(inotify, buffer, sizeof buffer);
            if (n <= 0)
                return;
            for (ssize_t at = 0; at < n;) {
                auto *event = reinterpret_cast<inotify_event *>(buffer + at);
                // Records vary in length: a 16-byte header plus len bytes of name. The step comes
                // before the lookup so that the continue below still moves on.
                at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
                // Collected under the lock but posted and released outside it: dropping the last
                // reference runs onCancelled(), which takes the same mutex.
                std::vector<std::shared_ptr<FileDeletedSource>> gone;
                {
                    std::lock_guard lock(mutex);
                    auto it = byWatch.find(event->wd);
                    if (it == byWatch.end())
                        continue;
                    for (auto &[id, entry] : it->second) {
                        // Attribute events also come from changes such as chmod, so the link count
                        // decides. A file with two names reports nothing at the first unlink
                        // (count 1) and is reported at the second (count 0).
                        struct stat st {};
                        if (::fstat(entry.fd, &st) == 0 && st.st_nlink == 0)
                            if (auto s = entry.source.lock())
                                gone.push_back(std::move(s));
                    }
                }
                for (auto &s : gone)
                    detail::SourceEvents::orIn(*s, 1);
            }
        }
    }
};

} // namespace

struct FileDeletedSource::Watch {
    int fd = -1;
    int wd = -1;
    // Identifies the entry at removal, when the source's weak pointer may already have expired.
    uint64_t id = 0;
};

FileDeletedSource::FileDeletedSource(QueueRef queue)
    : Source(std::move(queue)), watch_(std::make_shared<Watch>()) {}

Result<std::shared_ptr<FileDeletedSource>> FileDeletedSource::make(int fd, QueueRef queue) {
    auto &r = InotifyRegistry::instance();
    if (r.inotify < 0)
        return Error::posix(EMFILE, "inotify_init1");
    auto source = std::shared_ptr<FileDeletedSource>(new FileDeletedSource(std::move(queue)));
    auto &w = *source->watch_;
    w.fd = ::fcntl(fd, F_DUPFD_CLOEXEC, 0);
    if (w.fd < 0)
        return Error::posix(errno, "dup");
    // Following this link reaches the open file itself, even if it was renamed since it was
    // opened.
    const std::string path = "/proc/self/fd/" + std::to_string(w.fd);
    // Held from adding the watch to filing the entry, so drain() cannot see an event before its
    // entry exists. Declared after source so that it unlocks first on an error return, where the
    // source's destructor needs this mutex.
    std::lock_guard lock(r.mutex);
    // Unlinking a name raises IN_ATTRIB at once; IN_DELETE_SELF waits until the file is no longer
    // open, and the duplicate keeps it open.
    w.wd = ::inotify_add_watch(r.inotify, path.c_str(), IN_ATTRIB | IN_DELETE_SELF);
    if (w.wd < 0) {
        int saved = errno;
        ::close(w.fd);
        w.fd = -1;
        return Error::posix(saved, "inotify_add_watch");
    }
    w.id = r.nextId++;
    r.byWatch[w.wd].push_back({w.id, {source, w.fd}});
    return source;
}

FileDeletedSource::~FileDeletedSource() { onCancelled(); }

void FileDeletedSource::onCancelled() {
    auto &r = InotifyRegistry::instance();
    std::lock_guard lock(r.mutex);
    auto &w = *watch_;
    if (w.wd >= 0) {
        auto it = r.byWatch.find(w.wd);
        if (it != r.byWatch.end()) {
            std::erase_if(it->second, [&](auto &e) { return e.first == w.id; });
            // The kernel watch is shared, so it goes only with the last source on the file.
            if (it->second.empty()) {
                ::inotify_rm_watch(r.inotify, w.wd);
                r.byWatch.erase(it);
            }
        }
        w.wd = -1;
    }
    // Closed under the registry lock, after the entry is gone, so drain() never calls fstat on a
    // closed or reused descriptor.
    if (w.fd >= 0) {
        ::close(w.fd);
        w.fd = -1;
    }
}

} // namespace platform
