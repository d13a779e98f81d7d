/*
 * Imitates the trace facility's control call from a script: a planned errno comes first, then each
 * operation copies out data or changes state under mutex_. Event reads move a cursor on, so
 * repeated calls drain the list.
 */
#include "kernel_trace_hooks.h"

#include <kernel/trace_testing.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace kernel::testkit {

int ScriptedTrace::control(int operation, void *buffer, size_t *size, int value) {
    std::lock_guard lock(mutex_);
    // Checked before the switch, so a planned failure changes no state and consumes no events.
    if (auto failure = failures.find(operation); failure != failures.end()) {
        errno = failure->second;
        return -1;
    }
    switch (operation) {
    case kTraceGetBufferInfo:
        // A missing or too small buffer leaves the switch for the EINVAL answer at the end.
        if (!buffer || !size || *size < sizeof info)
            break;
        std::memcpy(buffer, &info, sizeof info);
        *size = sizeof info;
        return 0;
    case kTraceReadThreadMap: {
        if (!buffer || !size)
            break;
        size_t n = std::min(threads.size(), *size / sizeof(TraceThread));
        std::memcpy(buffer, threads.data(), n * sizeof(TraceThread));
        *size = n * sizeof(TraceThread);
        return 0;
    }
    case kTraceEnable:
        tracing_ = value != 0;
        return 0;
    case kTraceReadEvents: {
        if (!buffer || !size)
            break;
        // *size comes in as bytes and goes out as a count of events. With 5 events of 32 bytes and
        // room for 96, successive reads give 3, 2 and 0.
        size_t n = std::min<size_t>({events.size() - read_, *size / sizeof(TraceEvent), eventsPerRead});
        std::memcpy(buffer, events.data() + read_, n * sizeof(TraceEvent));
        read_ += n;
        *size = n;
        return 0;
    }
    case kTraceEnableBackground:
        background_ = true;
        backgroundValue_ = value;
        return 0;
    case kTraceDisableBackground:
        // The last background value stays readable.
        background_ = false;
        return 0;
    default:
        break;
    }
    errno = EINVAL;
    return -1;
}

bool ScriptedTrace::tracing() const {
    std::lock_guard lock(mutex_);
    return tracing_;
}

bool ScriptedTrace::background() const {
    std::lock_guard lock(mutex_);
    return background_;
}

int ScriptedTrace::backgroundValue() const {
    std::lock_guard lock(mutex_);
    return backgroundValue_;
}

void useTrace(std::shared_ptr<ScriptedTrace> trace) { hooks::setTraceFacility(std::move(trace)); }
void resetTrace() { hooks::setTraceFacility(nullptr); }

} // namespace kernel::testkit
