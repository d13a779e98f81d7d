// The kernel's debug trace points: a code and four arguments, kept in the process's record (which
// tests read) since Linux has no such facility a daemon may write to.
#pragma once

#include <cstdint>
#include <vector>

namespace kernel {

struct TracePoint {
    uint32_t code = 0;
    uint64_t arguments[4] = {0, 0, 0, 0};
};

void kdebug_trace(uint32_t code, uint64_t a1 = 0, uint64_t a2 = 0, uint64_t a3 = 0, uint64_t a4 = 0);
// Every point traced so far, oldest first (at most the last 65536).
std::vector<TracePoint> tracePoints();

} // namespace kernel
