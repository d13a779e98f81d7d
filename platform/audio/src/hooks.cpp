/*
 * Keeps one process-wide table of injected faults, call counts and timing overrides that the audio
 * code consults while it runs. A setter stores a value, and the code under test later asks for it
 * by call name or through a getter. The functions take the same mutex, so they may be called from
 * different threads, the render thread included.
 */
#include "hooks.h"

#include <map>
#include <mutex>

namespace audio::hooks {
namespace {

struct Fault {
    int times = 1;
    int after = 0;
};

struct State {
    std::mutex mutex;
    std::map<std::string, Fault, std::less<>> faults;
    std::map<std::string, size_t, std::less<>> calls;
    std::optional<uint32_t> cycleFrames;
    std::optional<uint64_t> stallAfter;
};

State &state() {
    static State s;
    return s;
}

} // namespace

bool shouldFail(std::string_view call) {
    auto &s = state();
    std::lock_guard lock(s.mutex);
    auto counted = s.calls.find(call);
    if (counted == s.calls.end())
        counted = s.calls.emplace(std::string(call), 0).first;
    // Counted before the fault lookup, so refused calls and calls without a fault show up in
    // callCount too.
    ++counted->second;
    auto fault = s.faults.find(call);
    if (fault == s.faults.end())
        return false;
    // The grace calls are used up first. With times 2 and after 1, the first call passes, the next
    // two fail and later ones pass.
    if (fault->second.after > 0) {
        --fault->second.after;
        return false;
    }
    if (fault->second.times == 0)
        return false;
    // A negative times is never decremented, so the call goes on failing until reset or a new
    // failCall.
    if (fault->second.times > 0)
        --fault->second.times;
    return true;
}

void failCall(const std::string &call, int times, int after) {
    auto &s = state();
    std::lock_guard lock(s.mutex);
    // Replaces an earlier fault for this name, with its remaining counts; the call count is kept.
    s.faults[call] = Fault{times, after};
}

size_t callCount(std::string_view call) {
    auto &s = state();
    std::lock_guard lock(s.mutex);
    auto counted = s.calls.find(call);
    return counted == s.calls.end() ? 0 : counted->second;
}

std::optional<uint32_t> cycleFrames() {
    auto &s = state();
    std::lock_guard lock(s.mutex);
    return s.cycleFrames;
}

void setCycleFrames(std::optional<uint32_t> frames) {
    auto &s = state();
    std::lock_guard lock(s.mutex);
    s.cycleFrames = frames;
}

std::optional<uint64_t> stallAfterCycles() {
    auto &s = state();
    std::lock_guard lock(s.mutex);
    return s.stallAfter;
}

void setStallAfterCycles(std::optional<uint64_t> cycles) {
    auto &s = state();
    std::lock_guard lock(s.mutex);
    s.stallAfter = cycles;
}

void reset() {
    auto &s = state();
    std::lock_guard lock(s.mutex);
    s.faults.clear();
    s.calls.clear();
    s.cycleFrames.reset();
    s.stallAfter.reset();
}

} // namespace audio::hooks
