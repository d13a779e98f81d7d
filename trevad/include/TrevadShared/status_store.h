// The process's one status: loaded from and written to the status file, changed only by marks and
// updates, which run on the status queue in run-time mode (synchronously, written before the caller
// goes on) or directly in the single-threaded mount-time run.
//
// Invariants: the word is mirrored in an atomic that GetStatus reads off the queue; a write never
// re-creates a missing status file; a status file that is a link, another's or not a dictionary is
// never read as the status.
#pragma once

#include <TrevadShared/status.h>

#include <dispatch/queue.h>

#include <atomic>
#include <functional>

namespace trevad {

class StatusStore {
public:
    // `queue` none: changes run on the caller's thread.
    explicit StatusStore(platform::QueueRef queue = nullptr) : queue_(std::move(queue)) {}

    // Whether the status file can be read as a dictionary.
    static bool exists();
    // Reads the file; none makes a fresh status and file; one that is not a dictionary is set aside
    // as "statusfile.bad" first.
    void load();
    // Replaces the 71 keys of the current file and writes it back.
    void write();

    // Applies the mark, writes unless the mark says not, sets its metric.
    void mark(Mark mark, int type = 0, uint64_t files = 0);
    // Runs `change` on the status, then writes when `write`.
    void update(const std::function<void(TrevadStatus &)> &change, bool write = true);

    TrevadStatus snapshot() const;
    uint64_t word() const { return word_.load(); }

private:
    void run(const std::function<void()> &block) const;
    void writeLocked();

    platform::QueueRef queue_;
    TrevadStatus status_;
    std::atomic<uint64_t> word_{0};
};

// Sets the analytics scalar (the daemon's metrics).
void setMetric(const char *key, int64_t value);
void addMetric(const char *key, int64_t value);

} // namespace trevad
