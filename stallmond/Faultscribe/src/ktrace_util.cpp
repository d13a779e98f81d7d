/*
 * Captures the kernel's trace buffer as one binary image, keeps that image as base64 text, and
 * later writes it out raw or turns it into a readable listing. captureBase64Trace lays the image
 * out as header, thread map and events; writeRawToFile and symbolicatedStringFromCodesFile both
 * start from decoded(), which turns the stored text back into bytes. The text can also come from
 * setBase64String, so a listing needs no capture beforehand. mutex_ guards the text and the event
 * count, but is not held across a whole capture or listing.
 */
#include "hooks.h"

#include <Faultscribe/ktrace_image.h>
#include <Faultscribe/ktrace_listing.h>
#include <Faultscribe/ktrace_util.h>

#include <Tessivo/device_property.h>
#include <kernel/kernel_trace.h>
#include <stallmond/log.h>

#include <foundation/base64.h>
#include <foundation/clock.h>
#include <foundation/device_root.h>
#include <foundation/files.h>
#include <foundation/log.h>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <span>
#include <unistd.h>
#include <vector>

namespace Faultscribe {

using stallmond::textf;

namespace {

void put32(std::vector<uint8_t> &b, size_t at, uint32_t v) { std::memcpy(b.data() + at, &v, 4); }
void put64(std::vector<uint8_t> &b, size_t at, uint64_t v) { std::memcpy(b.data() + at, &v, 8); }

// A short write moves at forward and the loop sends the rest: with 100 bytes and a first write of
// 60, the next asks for 40. EINTR is retried; another error or a zero return gives false, possibly
// with part of the data already written.
bool writeAll(int fd, const uint8_t *bytes, size_t size) {
    for (size_t at = 0; at < size;) {
        ssize_t n = ::write(fd, bytes + at, size - at);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        at += static_cast<size_t>(n);
    }
    return true;
}

// A debug file in the private folder, made anew (never through a link, never another's file).
void writeDebugFile(const char *name, const uint8_t *bytes, size_t size) {
    const std::string folder = "/var/tmp/Faultscribe";
    auto made = platform::files::createPrivateFolder(folder);
    // The folder is opened once, and the unlink and the create both go through that descriptor, so
    // they act on the same directory even if the path changes in between.
    auto dir = made.ok()
                   ? platform::device::openFile(folder, O_PATH | O_DIRECTORY, platform::device::Links::None)
                   : platform::Result<int>(made.error());
    if (!dir.ok()) {
        stallmond::logAlways("couldn't write debug raw trace");
        return;
    }
    ::unlinkat(*dir, name, 0);
    int fd = ::openat(*dir, name, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    ::close(*dir);
    if (fd < 0) {
        stallmond::logAlways("couldn't write debug raw trace");
        return;
    }
    writeAll(fd, bytes, size);
    ::close(fd);
}

} // namespace

bool isCarryDeviceWithStallmonEnabled() {
    // A missing property and one that isn't a boolean both count as false.
    auto value = Tessivo::deviceProperty("CarryDeviceWithStallmonEnabled");
    return value && value->asBool().value_or(false);
}

KTraceUtil::KTraceUtil(double frequency) {
    const auto base = platform::Clock::timebase();
    // Ticks per microsecond. A frequency of 24000000 gives 24; without one, a timebase of 125/3
    // nanoseconds per tick gives 1000 * 3 / 125, also 24.
    divisor_ = frequency != 0.0 ? frequency / 1000000.0 : 1000.0 * base.denom / base.numer;
}

void KTraceUtil::setBase64String(std::string text) {
    std::lock_guard lock(mutex_);
    base64_ = std::move(text);
}

std::string KTraceUtil::base64String() const {
    std::lock_guard lock(mutex_);
    return base64_;
}

uint32_t KTraceUtil::eventCount() const {
    std::lock_guard lock(mutex_);
    return eventCount_;
}

// The old text and count are cleared first, so an early return leaves an empty result rather than
// the previous trace. Tracing is stopped while the events are copied and restarted only if it was
// running before.
void KTraceUtil::captureBase64Trace() {
    {
        std::lock_guard lock(mutex_);
        base64_.clear();
        eventCount_ = 0;
    }
    kernel::TraceBufferInfo info;
    size_t infoSize = sizeof info;
    if (kernel::kernelTraceControl(kernel::kTraceGetBufferInfo, &info, &infoSize, 0) != 0)
        stallmond::logAlways(textf("trace facility failure, KERN_KDGETBUF (errno %d)\n", errno));
    if (!(info.flags & kernel::kTraceBufferInitialised)) {
        if (isCarryDeviceWithStallmonEnabled() &&
            kernel::kernelTraceControl(kernel::kTraceEnableBackground, nullptr, nullptr,
                                       kBackgroundTraceValue) != 0)
            stallmond::logAlways(textf("enable_bg_trace failed - %d\n", errno));
        return;
    }
    std::vector<uint8_t> map(kTraceMapRoom * kTraceThreadRecordSize);
    size_t mapSize = map.size();
    if (kernel::kernelTraceControl(kernel::kTraceReadThreadMap, map.data(), &mapSize, 0) != 0)
        mapSize = 0; // not fatal: the image goes without a map
    // mapSize went in as the room and came back as the bytes filled. The min keeps the count
    // within map, and the division drops a partial last record.
    size_t threads = std::min(mapSize, map.size()) / kTraceThreadRecordSize;
    for (size_t i = 0; i < threads; ++i) {
        uint32_t thread = 0;
        std::memcpy(&thread, map.data() + i * kTraceThreadRecordSize, 4);
        // The name field is 16 bytes and may have no final zero, so the 17th byte supplies one.
        char command[17] = {};
        std::memcpy(command, map.data() + i * kTraceThreadRecordSize + 8, 16);
        enterThread(thread, command);
    }
    if (verbose_)
        writeDebugFile("threadmap.raw", map.data(), threads * kTraceThreadRecordSize);
    bool wasTracing = info.noLog == 0;
    if (kernel::kernelTraceControl(kernel::kTraceEnable, nullptr, nullptr, 0) != 0)
        stallmond::logAlways(textf("trace facility failure, KERN_KDENABLE (errno %d)\n", errno));
    // A capacity of zero or less becomes 0, which skips the read loop instead of turning into a
    // huge unsigned size.
    size_t capacity = info.capacity > 0 ? static_cast<size_t>(info.capacity) : 0;
    size_t eventsAt = traceEventsOffset(threads);
    size_t bufferSize = eventsAt + kTraceEventSize * capacity;
    std::vector<uint8_t> image;
    bool allocated = !hooks::failAllocation(bufferSize);
    if (allocated) {
        try {
            // resize zero-fills, so a gap between the thread map and the events holds zeros.
            image.resize(bufferSize);
        } catch (const std::bad_alloc &) {
            allocated = false;
        }
    }
    if (!allocated) {
        stallmond::logAlways("can't allocate memory for tracing info\n");
    } else {
        put32(image, 0, kTraceImageVersion);
        put32(image, 4, static_cast<uint32_t>(threads));
        put64(image, 8, static_cast<uint64_t>(platform::Clock::now().unixSeconds()));
        std::memcpy(image.data() + kTraceHeaderSize, map.data(), threads * kTraceThreadRecordSize);
        size_t count = 0;
        bool failed = false;
        while (count < capacity) {
            size_t room = (capacity - count) * kTraceEventSize;
            // got goes in as bytes of room and comes out as a number of events. With a capacity of
            // 100 and a first read of 40, the next read gets room for 60 and lands right after the
            // first 40.
            size_t got = room;
            if (kernel::kernelTraceControl(kernel::kTraceReadEvents,
                                           image.data() + eventsAt + count * kTraceEventSize, &got, 0) != 0) {
                stallmond::logAlways(textf("trace facility failure, KERN_KDREADTR (errno %d)\n", errno));
                failed = true;
                break;
            }
            if (got == 0)
                break;
            count += std::min(got, capacity - count);
        }
        std::lock_guard lock(mutex_);
        if (failed) {
            // The failure text takes the place of the base64, and events from earlier successful
            // reads are dropped with the image.
            base64_ = "KERN_KDREADTR Failed";
            eventCount_ = 0;
        } else if (count > 0) {
            eventCount_ = static_cast<uint32_t>(count);
            if (verbose_)
                writeDebugFile("frostframe.ktrace.raw", image.data(), eventsAt + kTraceEventSize * count);
            // Only the filled part is encoded, not the whole buffer. If no events were read, this
            // branch is skipped and the cleared text stays empty.
            base64_ = platform::base64Encode(
                std::span<const uint8_t>(image.data(), eventsAt + kTraceEventSize * count));
            if (count < capacity)
                stallmond::logAlways(textf("got truncated trace needed=%zd _eventCount=%lu",
                                           (capacity - count) * kTraceEventSize,
                                           static_cast<unsigned long>(count)));
        }
    }
    // Reached after a failed allocation or read too, so tracing that was on does not stay off.
    if (wasTracing)
        (void)kernel::kernelTraceControl(kernel::kTraceEnable, nullptr, nullptr, 1);
    if (kernel::kernelTraceControl(kernel::kTraceDisableBackground, nullptr, nullptr, 0) != 0)
        platform::log::toStdout(textf("disable_bg_trace failed - %d\n", errno));
}

} // namespace Faultscribe

namespace Faultscribe {

// Works on a copy of the text, so the lock is not held while decoding. An invalid packet is
// logged, yet the bytes counted in result.length are still returned; the size passed to the
// failure message is the decode room, since out shrinks only afterwards.
std::vector<uint8_t> KTraceUtil::decoded(const char *failure) const {
    std::string text = base64String();
    std::vector<uint8_t> out(decodeRoom(text.size()));
    auto result = decodeTraceBase64(text, out.data(), out.size());
    if (result.outcome == DecodeOutcome::InvalidPacket) {
        stallmond::logAlways(result.message);
        stallmond::logAlways(textf(failure, static_cast<unsigned long>(out.size())));
    }
    out.resize(result.length);
    return out;
}

bool KTraceUtil::writeRawToFile(const std::string &devicePath) const {
    auto bytes = decoded("Problem decoding string, invalid packet");
    auto fd = platform::device::openFile(devicePath, O_WRONLY | O_CREAT | O_TRUNC, 0644);
    bool written = fd.ok() && writeAll(*fd, bytes.data(), bytes.size());
    // Some file systems report a write error only at close, so a failed close counts as a failed
    // write.
    if (fd.ok() && ::close(*fd) != 0)
        written = false;
    if (!written)
        stallmond::logAlways("Problem writing to file " + devicePath);
    return written;
}

std::string KTraceUtil::symbolicatedStringFromCodesFile(const std::string &codesPath) {
    auto bytes = decoded("Error decoding string, invalid packet. decode_bufsize=%lu");
    if (bytes.size() < kTraceHeaderSize)
        return textf("No events, decoded buffer was only %lu bytes",
                     static_cast<unsigned long>(bytes.size()));
    std::string error;
    auto codes = TraceCodes::readFile(codesPath, &error);
    // An unreadable codes file is not fatal: the listing goes on with an empty TraceCodes.
    if (!codes)
        platform::log::toStdout(error);
    ListingOptions options;
    options.divisor = divisor_;
    options.verbose = verbose_;
    uint32_t count = 0;
    std::string out =
        listTraceImage(bytes.data(), bytes.size(), codes ? *codes : TraceCodes(), options, &count);
    // The count found by the listing replaces the stored one, which matters for text that came
    // from setBase64String and never had a capture to count it.
    std::lock_guard lock(mutex_);
    eventCount_ = count;
    return out;
}

} // namespace Faultscribe
