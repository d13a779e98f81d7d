#include "hooks.h"

#include <Faultscribe/ktrace_image.h>
#include <Faultscribe/ktrace_util.h>

#include <Tessivo/device_property.h>
#include <kernel/kernel_trace.h>
#include <stallmond/log.h>

#include <foundation/base64.h>
#include <foundation/clock.h>
#include <foundation/log.h>

#include <cerrno>
#include <cstring>
#include <span>
#include <vector>

namespace Faultscribe {

using stallmond::textf;

namespace {

void put32(std::vector<uint8_t> &b, size_t at, uint32_t v) { std::memcpy(b.data() + at, &v, 4); }
void put64(std::vector<uint8_t> &b, size_t at, uint64_t v) { std::memcpy(b.data() + at, &v, 8); }

} // namespace

bool isCarryDeviceWithStallmonEnabled() {
    auto value = Tessivo::deviceProperty("CarryDeviceWithStallmonEnabled");
    return value && value->asBool().value_or(false);
}

std::string KTraceUtil::base64String() const {
    std::lock_guard lock(mutex_);
    return base64_;
}

uint32_t KTraceUtil::eventCount() const {
    std::lock_guard lock(mutex_);
    return eventCount_;
}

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
    size_t threads = std::min(mapSize, map.size()) / kTraceThreadRecordSize;
    bool wasTracing = info.noLog == 0;
    if (kernel::kernelTraceControl(kernel::kTraceEnable, nullptr, nullptr, 0) != 0)
        stallmond::logAlways(textf("trace facility failure, KERN_KDENABLE (errno %d)\n", errno));
    size_t capacity = info.capacity > 0 ? static_cast<size_t>(info.capacity) : 0;
    size_t eventsAt = traceEventsOffset(threads);
    size_t bufferSize = eventsAt + kTraceEventSize * capacity;
    std::vector<uint8_t> image;
    bool allocated = !hooks::failAllocation(bufferSize);
    if (allocated) {
        try {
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
            base64_ = "KERN_KDREADTR Failed";
            eventCount_ = 0;
        } else if (count > 0) {
            eventCount_ = static_cast<uint32_t>(count);
            base64_ = platform::base64Encode(
                std::span<const uint8_t>(image.data(), eventsAt + kTraceEventSize * count));
            if (count < capacity)
                stallmond::logAlways(textf("got truncated trace needed=%zd _eventCount=%lu",
                                           (capacity - count) * kTraceEventSize,
                                           static_cast<unsigned long>(count)));
        }
    }
    if (wasTracing)
        (void)kernel::kernelTraceControl(kernel::kTraceEnable, nullptr, nullptr, 1);
    if (kernel::kernelTraceControl(kernel::kTraceDisableBackground, nullptr, nullptr, 0) != 0)
        platform::log::toStdout(textf("disable_bg_trace failed - %d\n", errno));
}

} // namespace Faultscribe
