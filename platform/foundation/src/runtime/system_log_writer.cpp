// The system log's writer (see system_log_writer.h). One mutex guards the batch and the descriptor;
// the writer thread holds it for its write, so batches leave in the order they were gathered.
#include "system_log_writer.h"

#include <foundation/device_root.h>
#include <foundation/files.h>

#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <fcntl.h>
#include <mutex>
#include <pthread.h>
#include <sys/stat.h>
#include <system_error>
#include <thread>
#include <unistd.h>

namespace platform::log::detail {

namespace {

constexpr const char *kSystemLog = "/var/log/system.log";
// A burst of records costs one write per few hundred lines; a batch is still one quick write.
constexpr size_t kBatchBytes = 64 * 1024;
// How long a handed-over line may wait for the writer thread.
constexpr auto kFlushDelay = std::chrono::milliseconds(10);

class Writer {
public:
    bool append(std::string_view line) {
        std::string root = device::root();
        std::lock_guard lock(mutex_);
        if (!pending_.empty() && root != batchRoot_)
            flushLocked();
        if (pending_.empty() && !openForBatchLocked(root))
            return false;
        const bool first = pending_.empty();
        pending_.append(line);
        if (immediate_ || pending_.size() >= kBatchBytes || !startThreadLocked())
            flushLocked();
        else if (first)
            wake_.notify_one();
        return true;
    }

    void flush() {
        std::lock_guard lock(mutex_);
        flushLocked();
    }

    void hold(bool on) {
        std::lock_guard lock(mutex_);
        held_ = on;
        wake_.notify_one();
    }

    // From exit on, nothing may wait for a thread that is about to go.
    void writeImmediatelyFromNowOn() {
        std::lock_guard lock(mutex_);
        immediate_ = true;
        flushLocked();
    }

    // Around fork: the batch is written before it (so the child inherits none of it) and the child,
    // which has no writer thread, writes each line at once.
    void beforeFork() {
        mutex_.lock();
        flushLocked();
    }
    void afterForkInParent() { mutex_.unlock(); }
    void afterForkInChild() {
        immediate_ = true;
        threadStarted_ = false;
        mutex_.unlock();
    }

private:
    // The batch's file: the kept descriptor when it is of this root and the file still exists.
    bool openForBatchLocked(const std::string &root) {
        struct statx facts {};
        if (fd_ >= 0 && batchRoot_ == root && ::statx(fd_, "", AT_EMPTY_PATH, STATX_NLINK, &facts) == 0 &&
            facts.stx_nlink > 0)
            return true;
        closeLocked();
        constexpr int kFlags = O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC;
        auto opened = device::openFile(kSystemLog, kFlags);
        if (!opened.ok() && opened.error().code() == ENOENT && files::createFolder("/var/log").ok())
            opened = device::openFile(kSystemLog, kFlags);
        if (!opened.ok())
            return false;
        fd_ = *opened;
        batchRoot_ = root;
        return true;
    }

    void closeLocked() {
        if (fd_ >= 0)
            ::close(fd_);
        fd_ = -1;
    }

    // A failed write drops the batch and the descriptor: the next batch opens the file again.
    void flushLocked() {
        std::string_view rest = pending_;
        while (!rest.empty() && fd_ >= 0) {
            ssize_t n = ::write(fd_, rest.data(), rest.size());
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0) {
                closeLocked();
                break;
            }
            rest.remove_prefix(static_cast<size_t>(n));
        }
        pending_.clear();
    }

    // False when no thread can be had: the caller then writes at once.
    bool startThreadLocked() {
        if (threadStarted_)
            return true;
        try {
            std::thread([this] { run(); }).detach();
        } catch (const std::system_error &) {
            return false;
        }
        threadStarted_ = true;
        return true;
    }

    [[noreturn]] void run() {
        std::unique_lock lock(mutex_);
        for (;;) {
            wake_.wait(lock, [&] { return !pending_.empty() && !held_; });
            wake_.wait_for(lock, kFlushDelay, [&] { return pending_.empty(); });
            if (!held_)
                flushLocked();
        }
    }

    std::mutex mutex_;
    std::condition_variable wake_;
    std::string pending_;
    std::string batchRoot_; // the device root of the batch and of the descriptor
    int fd_ = -1;
    bool immediate_ = false;
    bool threadStarted_ = false;
    bool held_ = false; // tests: the thread writes nothing
};

Writer &writer() {
    // Never destroyed: records come during static teardown, and the writer thread never ends.
    static Writer *instance = [] {
        auto *made = new Writer;
        std::atexit([] { writer().writeImmediatelyFromNowOn(); });
        ::pthread_atfork([] { writer().beforeFork(); }, [] { writer().afterForkInParent(); },
                         [] { writer().afterForkInChild(); });
        return made;
    }();
    return *instance;
}

} // namespace

bool appendSystemLogLine(std::string_view line) { return writer().append(line); }

void flushSystemLogLines() { writer().flush(); }

void holdSystemLogWriter(bool on) { writer().hold(on); }

} // namespace platform::log::detail
