// The process's record of framework requests.
#include <Driftvault/record.h>

#include "hooks.h"

#include <mutex>

namespace Driftvault {

namespace {

// Collects request entries in the order they arrive and hands each new one to an observer, if one
// is set. Entries and observer share one mutex, and readers get a copy of the list.
struct Record {
    std::mutex mutex;
    std::vector<std::string> entries;
    std::function<void(const std::string &)> observer;
};

Record &record() {
    static auto *shared = new Record;
    return *shared;
}

} // namespace

void DVTRecord(std::string entry) {
    Record &r = record();
    std::function<void(const std::string &)> observer;
    {
        std::lock_guard lock(r.mutex);
        r.entries.push_back(entry);
        // The observer is copied here and called after the lock is released, so it may itself read
        // the record or add to it. One that is being replaced can still receive this entry.
        observer = r.observer;
    }
    if (observer)
        observer(entry);
}

std::vector<std::string> DVTRecordedEntries() {
    Record &r = record();
    std::lock_guard lock(r.mutex);
    return r.entries;
}

void DVTSetRecordObserver(std::function<void(const std::string &)> observer) {
    Record &r = record();
    std::lock_guard lock(r.mutex);
    r.observer = std::move(observer);
}

namespace detail {
void clearRecord() {
    Record &r = record();
    std::lock_guard lock(r.mutex);
    r.entries.clear();
    r.observer = nullptr;
}
} // namespace detail

} // namespace Driftvault
