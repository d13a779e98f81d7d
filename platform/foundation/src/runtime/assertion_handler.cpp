// Reporting programming errors.
#include <foundation/assertion_handler.h>

#include "assertion_hooks.h"

#include <foundation/log.h>

#include <atomic>
#include <cstdlib>
#include <mutex>

namespace platform::assertion {

namespace {

// The mutex guards the list, since failures may be reported from any thread.
struct Record {
    std::mutex mutex;
    std::vector<std::string> failures;
};

Record &record() {
    // Allocated once and never deleted, so a failure reported while the process exits still finds
    // a live record.
    static auto *shared = new Record;
    return *shared;
}

std::atomic<bool> gRecordOnly{false};

} // namespace

// Logs first, then records, then aborts if NDEBUG is not defined and record-only mode is off.
// Otherwise it returns, and the caller runs on past the failed check.
void handleFailure(const std::string &description) {
    log::toSystemLog(log::Level::Critical, "assertion", "Assertion failure: " + description);
    {
        Record &r = record();
        std::lock_guard lock(r.mutex);
        r.failures.push_back(description);
    }
#ifndef NDEBUG
    if (!gRecordOnly.load()) {
        log::flushSystemLog();
        std::abort();
    }
#endif
}

std::vector<std::string> recordedFailures() {
    Record &r = record();
    std::lock_guard lock(r.mutex);
    // The copy is made under the lock.
    return r.failures;
}

namespace detail {

void setRecordOnly(bool on) { gRecordOnly = on; }

void clearRecord() {
    Record &r = record();
    std::lock_guard lock(r.mutex);
    r.failures.clear();
}

} // namespace detail

} // namespace platform::assertion
