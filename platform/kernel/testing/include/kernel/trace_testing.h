// A scripted kernel trace facility (library kernel_testing): buffer information, a thread map and
// events, read in parts of at most `eventsPerRead`; any operation can fail with an errno; the
// tracing and background states are readable.
//
// Invariants: resetTrace() removes the script; it is registered with the test environment.
#pragma once

#include <kernel/kernel_trace.h>

#include <testing/seams.h>

#include <map>
#include <memory>
#include <mutex>
#include <vector>

namespace kernel::testkit {

struct TraceThread {
    uint32_t thread = 0;
    uint32_t valid = 1;
    char command[20] = {};
};

struct TraceEvent {
    uint64_t timestamp = 0;
    uint32_t args[4] = {};
    uint32_t thread = 0;
    uint32_t debugID = 0;
};

class ScriptedTrace final : public KernelTraceFacility {
public:
    TraceBufferInfo info;
    std::vector<TraceThread> threads;
    std::vector<TraceEvent> events;
    size_t eventsPerRead = 1000000;
    std::map<int, int> failures; // operation → errno

    int control(int operation, void *buffer, size_t *size, int value) override;
    bool tracing() const;
    bool background() const;
    int backgroundValue() const;

private:
    mutable std::mutex mutex_;
    size_t read_ = 0;
    bool tracing_ = true, background_ = false;
    int backgroundValue_ = 0;
};

void useTrace(std::shared_ptr<ScriptedTrace> trace);
void resetTrace();

inline const bool kTraceSeamsRegistered = testing_support::seams::registerReset("kernel-trace", &resetTrace);

} // namespace kernel::testkit
