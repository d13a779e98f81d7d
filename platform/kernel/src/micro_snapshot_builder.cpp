/*
 * Builds a micro snapshot byte stream from sample markers, tasks and threads. Each call fills a
 * zeroed record of its exact size, starting with a magic number, and hands it to raw, which
 * appends it and returns the builder for chaining. Records land in call order with no check of
 * their nesting, so the caller must add them in the order a reader expects.
 */
#include <kernel/micro_snapshot.h>

#include <algorithm>
#include <cstring>

namespace kernel::micro {

namespace {

// Writes the low bytes first whatever the host's byte order: 0x1234 at width 4 becomes 34 12 00
// 00. Higher bytes that do not fit are dropped. The width must be at most 8, and the record must
// already be long enough.
void put(std::vector<uint8_t> &bytes, size_t at, uint64_t value, size_t width) {
    for (size_t i = 0; i < width; ++i)
        bytes[at + i] = static_cast<uint8_t>(value >> (8 * i));
}

} // namespace

MicroSnapshotBuilder &MicroSnapshotBuilder::sample(uint64_t seconds) {
    std::vector<uint8_t> record(kSampleMarkerSize);
    put(record, 0, kSampleMarkerMagic, 4);
    put(record, kSampleTime, seconds, 8);
    return raw(record);
}

MicroSnapshotBuilder &MicroSnapshotBuilder::task(int32_t pid, const std::string &name, bool is64Bit,
                                                 uint32_t images) {
    // Room for the image records is reserved but left as zeros; only their count and size matter
    // here, and the size must agree with the 64-bit flag set below.
    std::vector<uint8_t> record(kTaskSize + images * (is64Bit ? kImageRecord64 : kImageRecord32));
    put(record, 0, kTaskMagic, 4);
    put(record, kTaskPid, static_cast<uint32_t>(pid), 4);
    put(record, kTaskImageCount, images, 4);
    put(record, kTaskFlags, is64Bit ? kTaskFlag64Bit : 0, 4);
    // A name of 16 bytes or more fills the field and leaves no terminator; a shorter one is
    // followed by zeros.
    std::memcpy(record.data() + kTaskName, name.data(), std::min<size_t>(name.size(), 16));
    return raw(record);
}

MicroSnapshotBuilder &MicroSnapshotBuilder::thread(const MicroThread &thread) {
    const size_t kernelWidth = thread.kernel64 ? 8 : 4, userWidth = thread.user64 ? 8 : 4;
    // A queue serial moves the start of the frames, so the flag written below must match this
    // choice or a reader would look for frames in the wrong place.
    const size_t frames = thread.queueSerial ? kThreadFramesWithSerial : kThreadFrames;
    // Two 64-bit kernel frames and three 32-bit user frames add 2 * 8 + 3 * 4 = 28 bytes.
    std::vector<uint8_t> record(frames + thread.kernelFrames.size() * kernelWidth +
                                thread.userFrames.size() * userWidth);
    put(record, 0, kThreadMagic, 4);
    put(record, kThreadKernelFrames, thread.kernelFrames.size(), 4);
    put(record, kThreadUserFrames, thread.userFrames.size(), 4);
    put(record, kThreadContinuation, thread.continuation, 8);
    put(record, kThreadId, thread.threadId, 8);
    record[kThreadFlags] =
        static_cast<uint8_t>((thread.user64 ? kThreadUser64 : 0) | (thread.kernel64 ? kThreadKernel64 : 0) |
                             (thread.queueSerial ? kThreadHasQueueSerial : 0));
    // Kernel frames come first, then user frames with no gap; a reader finds the border from the
    // two counts and the widths in the flags.
    size_t at = frames;
    for (uint64_t frame : thread.kernelFrames) {
        put(record, at, frame, kernelWidth);
        at += kernelWidth;
    }
    for (uint64_t frame : thread.userFrames) {
        put(record, at, frame, userWidth);
        at += userWidth;
    }
    return raw(record);
}

// Appends bytes unchecked, so it can also add malformed data on purpose.
MicroSnapshotBuilder &MicroSnapshotBuilder::raw(const std::vector<uint8_t> &bytes) {
    bytes_.insert(bytes_.end(), bytes.begin(), bytes.end());
    return *this;
}

} // namespace kernel::micro
