/*
 * Serialises memory, task and thread records into one growing byte buffer. Each record is a
 * fixed-size block filled at the offsets of the snapshot format, followed by its variable parts,
 * whose counts stand in the block. The methods return the builder for chaining, and their call
 * order is the order of the stream. Separate const methods return cut or patched copies, which
 * leave the builder as it was.
 */
#include <kernel/snapshot_builder.h>
#include <kernel/snapshot_format.h>

#include <algorithm>
#include <cstring>

namespace kernel {

namespace {

// Starts as zeros, so fields that are not set, and gaps between fields, read as zero.
struct Record {
    explicit Record(size_t size) : bytes(size, 0) {}
    // The type of the value decides how many bytes are written, in the host's byte order, so an
    // argument of the wrong width would spill into the next field or leave part of its own unset.
    // The offset is not checked against the block's size.
    template <typename T> void put(size_t offset, T value) {
        std::memcpy(bytes.data() + offset, &value, sizeof value);
    }
    std::vector<uint8_t> bytes;
};

void append(std::vector<uint8_t> &out, const std::vector<uint8_t> &more) {
    out.insert(out.end(), more.begin(), more.end());
}

// Copies through a byte array because the end of the buffer may not be aligned for T.
template <typename T> void appendValue(std::vector<uint8_t> &out, T value) {
    uint8_t raw[sizeof value];
    std::memcpy(raw, &value, sizeof value);
    out.insert(out.end(), raw, raw + sizeof value);
}

// Each frame is followed by a zero word of the same width, so it takes 16 bytes when wide and 8
// when not: three wide frames take 48. Narrow frames keep only the low 32 bits of the address.
void appendFrames(std::vector<uint8_t> &out, const std::vector<uint64_t> &frames, bool wide) {
    for (uint64_t frame : frames) {
        if (wide) {
            appendValue(out, frame);
            appendValue(out, uint64_t{0});
        } else {
            appendValue(out, static_cast<uint32_t>(frame));
            appendValue(out, uint32_t{0});
        }
    }
}

} // namespace

SnapshotBuilder &SnapshotBuilder::memory(const MemoryRecord &m) {
    namespace o = snapshot::memory;
    Record r(snapshot::kMemoryRecordSize);
    r.put<uint32_t>(0, snapshot::kMemoryMagic);
    r.put(o::kFree, m.freePages);
    r.put(o::kActive, m.activePages);
    r.put(o::kInactive, m.inactivePages);
    r.put(o::kPurgeable, m.purgeablePages);
    r.put(o::kWired, m.wiredPages);
    r.put(o::kSpeculative, m.speculativePages);
    r.put(o::kThrottled, m.throttledPages);
    r.put(o::kFileBacked, m.fileBackedPages);
    r.put(o::kCompressions, m.compressions);
    r.put(o::kDecompressions, m.decompressions);
    r.put(o::kCompressorSize, m.compressorSize);
    r.put(o::kBusyBuffers, m.busyBuffers);
    r.put(o::kPagesWanted, m.pagesWanted);
    r.put(o::kPagesReclaimed, m.pagesReclaimed);
    // Written as one explicit byte, so the field does not depend on the size of bool.
    r.put<uint8_t>(o::kWantedValid, m.wantedValid ? 1 : 0);
    append(bytes_, r.bytes);
    return *this;
}

SnapshotBuilder &SnapshotBuilder::task(const TaskRecord &t) {
    namespace o = snapshot::task;
    Record r(snapshot::kTaskRecordSize);
    r.put<uint32_t>(0, snapshot::kTaskMagic);
    r.put(o::kPid, t.pid);
    r.put(o::kUserTimeTerminated, t.userTimeTerminated);
    r.put(o::kSystemTimeTerminated, t.systemTimeTerminated);
    std::memcpy(r.bytes.data() + o::kSharedCacheUUID, t.sharedCacheUUID.data(), 16);
    r.put(o::kSharedCacheSlide, t.sharedCacheSlide);
    // The cast fixes the field at four bytes; size_t would write eight on a 64-bit host and run
    // over what follows.
    r.put(o::kLoadInfoCount, static_cast<uint32_t>(t.loadInfos.size()));
    r.put(o::kSuspendCount, t.suspendCount);
    r.put(o::kResidentPages, t.residentPages);
    r.put(o::kPageFaults, t.pageFaults);
    r.put(o::kPageIns, t.pageIns);
    r.put(o::kCopyOnWriteFaults, t.copyOnWriteFaults);
    // The 64-bit flag also sets the width of the load addresses written after the block, so both
    // must come from the same is64Bit.
    uint32_t flags = (t.is64Bit ? o::kFlag64BitUser : 0) | (t.frozen ? o::kFlagFrozen : 0);
    r.put(o::kFlags, flags);
    // At most kCommandSize - 1 bytes are copied, so the last byte of the field stays zero and ends
    // the string.
    std::memcpy(r.bytes.data() + o::kCommand, t.command.data(),
                std::min<size_t>(t.command.size(), o::kCommandSize - 1));
    r.put(o::kTimesThrottled, t.timesThrottled);
    r.put(o::kTimesDidThrottle, t.timesDidThrottle);
    r.put(o::kDonatingCount, static_cast<int32_t>(t.donatingPids.size()));
    append(bytes_, r.bytes);
    // The load infos come directly after the block and before the donating pids. Only the address
    // changes width with is64Bit; the UUID after it does not.
    for (const auto &info : t.loadInfos) {
        if (t.is64Bit)
            appendValue(bytes_, info.address);
        else
            appendValue(bytes_, static_cast<uint32_t>(info.address));
        bytes_.insert(bytes_.end(), info.uuid.begin(), info.uuid.end());
    }
    for (int32_t pid : t.donatingPids)
        appendValue(bytes_, pid);
    return *this;
}

SnapshotBuilder &SnapshotBuilder::thread(const ThreadRecord &t) {
    namespace o = snapshot::thread;
    Record r(snapshot::kThreadRecordSize);
    r.put<uint32_t>(0, snapshot::kThreadMagic);
    r.put(o::kKernelFrameCount, static_cast<uint32_t>(t.kernelFrames.size()));
    r.put(o::kUserFrameCount, static_cast<uint32_t>(t.userFrames.size()));
    r.put(o::kWaitEvent, t.waitEvent);
    r.put(o::kContinuation, t.continuation);
    r.put(o::kThreadId, t.threadId);
    r.put(o::kUserTime, t.userTime);
    r.put(o::kSystemTime, t.systemTime);
    r.put(o::kState, t.state);
    r.put(o::kBasePriority, t.basePriority);
    r.put(o::kScheduledPriority, t.scheduledPriority);
    r.put(o::kSchedulerFlags, t.schedulerFlags);
    // The two widths are independent, since a 64-bit kernel can run a 32-bit process, so each set
    // of frames has its own flag.
    uint8_t flags =
        (t.userFrames64 ? o::kFlag64BitUserFrames : 0) | (t.kernelFrames64 ? o::kFlag64BitKernelFrames : 0);
    r.put(o::kFlags, flags);
    r.put(o::kEffectiveQoS, t.effectiveQoS);
    r.put(o::kRequestedQoS, t.requestedQoS);
    r.put(o::kRequestedQoSOverride, t.requestedQoSOverride);
    append(bytes_, r.bytes);
    // Kernel frames must come before user frames: the counts in the block are all that separates
    // the two.
    appendFrames(bytes_, t.kernelFrames, t.kernelFrames64);
    appendFrames(bytes_, t.userFrames, t.userFrames64);
    return *this;
}

// Adds bytes as they are, with no magic number, size or padding of its own.
SnapshotBuilder &SnapshotBuilder::raw(const std::vector<uint8_t> &bytes) {
    append(bytes_, bytes);
    return *this;
}

// Gives the first n bytes, as a truncated snapshot would hold them. An n beyond the end gives the
// whole buffer.
std::vector<uint8_t> SnapshotBuilder::cutAt(size_t n) const {
    return {bytes_.begin(), bytes_.begin() + static_cast<std::ptrdiff_t>(std::min(n, bytes_.size()))};
}

// Overwrites four bytes in a copy, in the host's byte order, for instance to change a count or
// magic number already written. If fewer than four bytes remain at the offset, the copy comes back
// unchanged.
std::vector<uint8_t> SnapshotBuilder::with32At(size_t offset, uint32_t value) const {
    std::vector<uint8_t> out = bytes_;
    if (offset + 4 <= out.size())
        std::memcpy(out.data() + offset, &value, 4);
    return out;
}

} // namespace kernel
