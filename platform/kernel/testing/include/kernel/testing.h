// Test seams of the kernel stand-in (library kernel_testing; programs never link it): a scripted
// snapshot source, the memory-status call's answers, a failing thread cap, uname fields.
//
// Invariants: reset() turns every seam off (registered with the test environment).
#pragma once

#include <kernel/memory_status.h>
#include <kernel/stack_snapshot.h>
#include <kernel/system_info.h>

#include <testing/seams.h>

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

namespace kernel::testkit {

void reset();

// Answers the buffers it was given in turn (the last one again once they run out), ENOSPC when
// the caller's buffer is smaller than `spaceNeeded` (or than the buffer), or `error` while set;
// records every call.
class ScriptedSource final : public StackSnapshotSource {
public:
    struct Call {
        pid_t pid;
        uint32_t flags;
        size_t capacity;
        std::vector<pid_t> targets;
    };
    explicit ScriptedSource(std::vector<std::vector<uint8_t>> buffers) : buffers_(std::move(buffers)) {}
    int take(pid_t pid, uint32_t flags, void *buffer, size_t capacity, size_t *size) override;
    void setFrameTargets(const std::vector<pid_t> &targets) override;
    void failWith(int error);
    void needSpace(size_t bytes);
    std::vector<Call> calls() const;

private:
    mutable std::mutex mutex_;
    std::vector<std::vector<uint8_t>> buffers_;
    std::vector<pid_t> targets_;
    std::vector<Call> calls_;
    size_t next_ = 0;
    int error_ = 0;
    size_t spaceNeeded_ = 0;
};

// A source made anew as the device root's configuration names it.
std::unique_ptr<StackSnapshotSource> filesSource();

// The process's source until reset (null: the configured one again).
void useSource(std::shared_ptr<StackSnapshotSource> source);

// The memory-status call answers from these: command 1 lists `entries` (or fails with `error` when
// set, or writes `shortBy` bytes less than it says), command 4 answers `level`.
struct MemoryStatusScript {
    std::vector<PriorityEntry> entries;
    int level = 0;
    int error = 0;
    size_t shortBy = 0;
};
void scriptMemoryStatus(std::optional<MemoryStatusScript> script);

void failThreadCap(int error);
void setSystemInfo(std::optional<SystemInfo> info);

inline const bool kSeamsRegistered = testing_support::seams::registerReset("kernel", &reset);

} // namespace kernel::testkit
