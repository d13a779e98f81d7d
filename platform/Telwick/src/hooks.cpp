// The stand-in's test state, process-wide.
#include "hooks.h"

#include <atomic>
#include <map>
#include <mutex>

namespace Telwick::detail {

namespace {

std::mutex gMutex;
// Refusals left for each kind of call, guarded by gMutex; no entry and a count of zero or less
// both mean none.
std::map<Call, int> gFailures;
std::atomic<size_t> gOpen{0};
std::atomic<uint64_t> gGeneration{0};

} // namespace

void failCalls(Call call, int count) {
    std::lock_guard lock(gMutex);
    // Replaces the count left rather than adding to it: 2 followed by 1 leaves 1.
    gFailures[call] = count;
}

bool takeFailure(Call call) {
    std::lock_guard lock(gMutex);
    auto it = gFailures.find(call);
    if (it == gFailures.end() || it->second <= 0)
        return false;
    // Tested and lowered under one lock, so two threads cannot both use up the last refusal.
    --it->second;
    return true;
}

void clearFailures() {
    std::lock_guard lock(gMutex);
    gFailures.clear();
}

size_t openConnections() { return gOpen.load(); }
void connectionOpened() { ++gOpen; }
void connectionReleased() { --gOpen; }

// The tasks stay queued; each compares its captured generation with this one when it runs.
void cancelPendingDumps() { ++gGeneration; }
uint64_t dumpGeneration() { return gGeneration.load(); }

} // namespace Telwick::detail
