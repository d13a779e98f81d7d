// The kernel's micro-snapshots (the stack-snapshot call with kFlagMicroSnapshot): the samples the
// kernel took of a process's threads before a resource exception, as a packed little-endian
// sequence of sample markers, task records (with their image records) and thread records (with
// their frames). MicroSnapshotBuilder writes them for the scripted source and tests; Linux keeps
// none (the call answers ENOTSUP).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace kernel::micro {

inline constexpr uint32_t kFlagMicroSnapshot = 0x10;

inline constexpr uint32_t kSampleMarkerMagic = 0x31c54011;
inline constexpr uint32_t kTaskMagic = 0xdecafbad;
inline constexpr uint32_t kThreadMagic = 0xfeedface;

inline constexpr size_t kSampleMarkerSize = 27, kSampleTime = 8;
inline constexpr size_t kTaskSize = 293, kTaskPid = 4, kTaskImageCount = 56, kTaskFlags = 80, kTaskName = 100;
inline constexpr uint32_t kTaskFlag64Bit = 0x1;
inline constexpr size_t kImageRecord32 = 20, kImageRecord64 = 24;
inline constexpr size_t kThreadKernelFrames = 4, kThreadUserFrames = 8, kThreadContinuation = 20,
                        kThreadId = 28, kThreadFlags = 68, kThreadFrames = 316, kThreadFramesWithSerial = 324;
inline constexpr uint8_t kThreadUser64 = 0x1, kThreadKernel64 = 0x2, kThreadHasQueueSerial = 0x4;

struct MicroThread {
    uint64_t threadId = 1;
    uint64_t continuation = 0;
    bool user64 = true, kernel64 = true, queueSerial = false;
    std::vector<uint64_t> kernelFrames, userFrames; // innermost first
};

class MicroSnapshotBuilder {
public:
    MicroSnapshotBuilder &sample(uint64_t seconds);
    MicroSnapshotBuilder &task(int32_t pid, const std::string &name, bool is64Bit = true,
                               uint32_t images = 0);
    MicroSnapshotBuilder &thread(const MicroThread &thread);
    MicroSnapshotBuilder &raw(const std::vector<uint8_t> &bytes);
    const std::vector<uint8_t> &bytes() const { return bytes_; }

private:
    std::vector<uint8_t> bytes_;
};

} // namespace kernel::micro
