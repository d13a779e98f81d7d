/*
 * Keeps trace points in a process-wide queue behind one mutex, dropping the oldest when a 65537th
 * arrives; readers get a copy, which later tracing does not change.
 */
#include <kernel/debug_trace.h>

#include <deque>
#include <mutex>

namespace kernel {

namespace {
std::mutex gMutex;
std::deque<TracePoint> gPoints;
constexpr size_t kKept = 65536;
} // namespace

void kdebug_trace(uint32_t code, uint64_t a1, uint64_t a2, uint64_t a3, uint64_t a4) {
    std::lock_guard lock(gMutex);
    gPoints.push_back({code, {a1, a2, a3, a4}});
    if (gPoints.size() > kKept)
        gPoints.pop_front();
}

std::vector<TracePoint> tracePoints() {
    std::lock_guard lock(gMutex);
    return {gPoints.begin(), gPoints.end()};
}

} // namespace kernel
