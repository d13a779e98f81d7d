// The kernel's trace facility, reached by the kernel control calls {1, 24, op}: buffer information
// (5), the current thread map (21), tracing on or off (3), reading events (10), background tracing
// on (19, with a value) and off (20).
//
// Invariants: on Linux the facility is not there (the trace needs privilege): every call fails with
// ENOTSUP. A test's scripted facility (kernel/trace_testing.h) goes ahead of it.
#pragma once

#include <cstddef>
#include <cstdint>

namespace kernel {

inline constexpr int kTraceGetBufferInfo = 5, kTraceReadThreadMap = 21, kTraceEnable = 3,
                     kTraceReadEvents = 10, kTraceEnableBackground = 19, kTraceDisableBackground = 20;

inline constexpr uint32_t kTraceBufferInitialised = 0x80000000u, kTraceBufferWrapped = 0x8u;
inline constexpr size_t kTraceBufferInfoSize = 20, kTraceThreadMapRecordSize = 28, kTraceEventRecordSize = 32;

struct TraceBufferInfo {
    int32_t capacity = 0; // events
    int32_t noLog = 0;
    uint32_t flags = 0;
    int32_t threads = 0;
    int32_t bufferID = 0;
};
static_assert(sizeof(TraceBufferInfo) == kTraceBufferInfoSize);

// One control call: `buffer` and `*size` in and out as the operation has them (bytes; for events
// read, `*size` comes back as the number of events), `value` its argument. 0, or -1 with errno.
int kernelTraceControl(int operation, void *buffer, size_t *size, int value);

class KernelTraceFacility {
public:
    virtual ~KernelTraceFacility() = default;
    virtual int control(int operation, void *buffer, size_t *size, int value) = 0;
};

} // namespace kernel
