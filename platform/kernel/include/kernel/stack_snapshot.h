// The kernel's stack-snapshot call (365): a snapshot of the processes named by pid (-1: every
// process of the caller's user) in the record layout of snapshot_format.h, written into the
// caller's buffer.
//
// Invariants:
// - The call answers 0 with the snapshot's size, or an errno (ENOSPC when the buffer is too small,
//   writing nothing usable).
// - The source is chosen once per process by "/etc/kernel/snapshot-source.plist" ({"source":
//   "linux"} by default, or "files": the files of "/etc/kernel/snapshots/" in name order, one per
//   call, the last one again when they run out); a test's source goes ahead of both.
// - User frames are unwound only for the targets named before the call (at most 8, same user),
//   each thread stopped on its own and let go on every path; a target the kernel will not let the
//   caller trace gets no frames, and `framesRefused` says why.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <sys/types.h>
#include <vector>

namespace kernel {

class StackSnapshotSource {
public:
    virtual ~StackSnapshotSource() = default;
    // 0 with `size` set, or an errno.
    virtual int take(pid_t pid, uint32_t flags, void *buffer, size_t capacity, size_t *size) = 0;
    // The processes whose user frames the next snapshots unwind, hung one first.
    virtual void setFrameTargets(const std::vector<pid_t> &targets) { (void)targets; }
    // Why the last snapshot has no user frames for a target ("" when it has them or none was asked).
    virtual std::string framesRefused() const { return {}; }
    // The name of a frame address of the last snapshot, when the source looks names up ("" else).
    virtual std::string frameName(uint64_t address) const {
        (void)address;
        return {};
    }
};

inline constexpr size_t kMaximumFrameTargets = 8;
inline constexpr size_t kMaximumFrames = 256;

// The process's source (see Invariants).
StackSnapshotSource &stackSnapshotSource();

// The call itself: stackSnapshotSource().take().
int stack_snapshot(pid_t pid, uint32_t flags, void *buffer, size_t capacity, size_t *size);

// The Linux source, made anew (used by the process's source and by benchmarks, which want a cold one).
std::unique_ptr<StackSnapshotSource> makeLinuxSource(bool withNames = true);

} // namespace kernel

namespace kernel {

// The names of code addresses in a live process (its modules as mapped now), "" where none.
std::vector<std::string> symbolNames(pid_t pid, const std::vector<uint64_t> &addresses);

} // namespace kernel
