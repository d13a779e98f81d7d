/*
 * Builds the text of a stall report from a kernel stack snapshot, the process priority list,
 * thermal readings and the time. acquireFrostframe gathers these into members, and systemReport
 * calls it when no snapshot is held, then formats the members and drops the snapshot and the
 * priority list. A later systemReport therefore gathers afresh. Failures on the way do not stop
 * the report: they leave a message in traceErrors_ or a placeholder in the text. Steps that may
 * hang run under the base class's time limits and hand over their results through shared holders.
 */
#include "hooks.h"

#include <Faultscribe/frostframe_report.h>
#include <Faultscribe/global_images.h>

#include <FaultledgerSupport/report_support.h>
#include <kernel/stack_snapshot.h>
#include <stallmond/describer.h>
#include <stallmond/log.h>

#include <foundation/process.h>

#include <cstring>
#include <mutex>
#include <regex>

namespace Faultscribe {

using stallmond::textf;

namespace {

std::mutex lastFileTimeMutex;
// File-name time, to the second, of the last report that claimed it. It is shared by all reports
// so that two in the same second can be told apart.
std::string lastFileTime;

} // namespace

namespace hooks {
void clearLastFileTime() {
    std::lock_guard lock(lastFileTimeMutex);
    lastFileTime.clear();
}
} // namespace hooks

FrostframeReport::FrostframeReport(const std::string &reason, const int64_t *codes, uint32_t count)
    : CorvaneErrorReport(kFLSProblemTypeFrostframe) {
    setReason(reason);
    // With null codes the count is ignored and the list stays empty.
    if (codes)
        exceptionCodes_.assign(codes, codes + count);
    // On other installs ktrace_ stays null, which the capture and ktraceString both test for.
    if (isInternalOrCarrierInstall())
        ktrace_ = std::make_shared<KTraceUtil>();
}

std::optional<std::string> FrostframeReport::ktraceString() const {
    if (!ktrace_)
        return std::nullopt;
    return ktrace_->base64String();
}

void FrostframeReport::setReason(const std::string &reason) {
    static const std::regex newlines("\n{2,}");
    // Runs of newlines shrink to one, so "a\n\n\nb" becomes "a\nb" and the reason puts no blank
    // line inside the report's header block.
    reason_ = std::regex_replace(reason, newlines, "\n");
}

std::string FrostframeReport::exceptionCodesDescription() const {
    std::string out;
    for (size_t i = 0; i < exceptionCodes_.size(); ++i)
        out += textf("%s0x%08x", i ? ", " : "", static_cast<uint32_t>(exceptionCodes_[i]));
    return out;
}

// Tries growing buffers until the snapshot fits. Any outcome but success leaves traceBuffer_ unset
// and a line in traceErrors_; lines from failed tries stay even when a later one succeeds, and the
// report prints them.
void FrostframeReport::takeSnapshot() {
    for (size_t size = kFirstSnapshotSize;;) {
        // Declared inside the loop so that the buffer that was too small is freed before the next
        // one, twice its size, is allocated.
        std::vector<uint8_t> buffer;
        if (hooks::failAllocation(size)) {
            traceErrors_ += textf("Could not allocate %zd bytes for frostframe trace buffer\n.", size);
            return;
        }
        try {
            buffer.resize(size);
        } catch (const std::bad_alloc &) {
            traceErrors_ += textf("Could not allocate %zd bytes for frostframe trace buffer\n.", size);
            return;
        }
        size_t filled = 0;
        int error = kernel::stack_snapshot(-1, kFrostframeFlags, buffer.data(), buffer.size(), &filled);
        if (error == 0) {
            buffer.resize(std::min(filled, size));
            traceLength_ = static_cast<int64_t>(buffer.size());
            traceBuffer_ = std::move(buffer);
            return;
        }
        // ENOSPC alone means the buffer was too small. Other errors would not be cured by more
        // room, so they end the attempt.
        if (error != ENOSPC) {
            traceErrors_ +=
                textf("Frostframe syscall failed with error %d: %s\n", error, std::strerror(error));
            return;
        }
        size *= 2;
        // Tested after doubling, so a size equal to the maximum is still tried.
        if (size > kMaximumSnapshotSize) {
            traceErrors_ += textf("Max frostframe trace buffer size (%d bytes) reached, giving up.\n",
                                  static_cast<int>(kMaximumSnapshotSize));
            return;
        }
        traceErrors_ += textf("Frostframe trace buffer size too small, trying again with %zd bytes.\n", size);
    }
}

void FrostframeReport::readPriorityList() {
    // A first call without a buffer yields the number of bytes needed, and the second call fills a
    // buffer of that size.
    priorityListSize_ = kernel::memorystatus_control(kernel::kMemoryStatusPriorityList, 0, 0, nullptr, 0);
    if (priorityListSize_ < 1)
        return;
    priorityEntries_.reset();
    auto bytes = static_cast<size_t>(priorityListSize_);
    if (hooks::failAllocation(bytes)) {
        priorityListSize_ = 0;
        return;
    }
    // Rounded up to whole entries so that the buffer holds at least the number of bytes passed to
    // the call below.
    std::vector<kernel::PriorityEntry> entries((bytes + kernel::kPriorityEntrySize - 1) /
                                               kernel::kPriorityEntrySize);
    int filled = kernel::memorystatus_control(kernel::kMemoryStatusPriorityList, 0, 0, entries.data(), bytes);
    // A failed second call leaves zero or less here. The entries are stored all the same, so
    // readers must check this size as well as priorityEntries_.
    priorityListSize_ = filled;
    if (filled > 0)
        entries.resize(std::min(entries.size(), static_cast<size_t>(filled) / kernel::kPriorityEntrySize));
    priorityEntries_ = std::move(entries);
}

void FrostframeReport::readTimes() {
    struct Times {
        std::mutex mutex;
        platform::Date now;
    };
    auto times = std::make_shared<Times>();
    // Calls executeWithTimeout directly and not logSafely, so the time is still read after the
    // latch has been set.
    bool late = executeWithTimeout(2000, [times] {
        hooks::step("time");
        auto now = platform::Clock::now();
        std::lock_guard lock(times->mutex);
        times->now = now;
    });
    if (late) {
        acquireTime_ = "<time unavailable>";
        acquireTimeFileFormat_ = "recently";
        return;
    }
    platform::Date now;
    {
        std::lock_guard lock(times->mutex);
        now = times->now;
    }
    acquireTime_ = localTime(now, "%Y-%m-%d %H:%M:%S %z");
    acquireTimeFileFormat_ = localTime(now, "%Y-%m-%d-%H%M%S");
    std::lock_guard lock(lastFileTimeMutex);
    // A second report at 10:15:30 gets a name ending in 101530.042 where the first ended in
    // 101530. lastFileTime keeps the plain form, so a third in that second also gets milliseconds.
    if (acquireTimeFileFormat_ == lastFileTime)
        acquireTimeFileFormat_ = localTime(now, "%Y-%m-%d-%H%M%S.%F", true);
    else
        lastFileTime = acquireTimeFileFormat_;
}

void FrostframeReport::acquireFrostframe(bool withKTrace) {
    traceErrors_.clear();
    traceBuffer_.reset();
    traceLength_ = -1;
    // The snapshot comes first, ahead of the steps that can each wait up to two seconds, so it
    // shows the state nearest to the request.
    takeSnapshot();
    readPriorityList();
    struct Thermal {
        std::mutex mutex;
        int32_t level = 0;
        std::optional<std::vector<int64_t>> sensors;
        bool done = false;
    };
    auto thermal = std::make_shared<Thermal>();
    logSafely([thermal] {
        hooks::step("thermal");
        int32_t level = FLSThermalNotificationLevel();
        auto sensors = FLSThermalSensorValues();
        std::lock_guard lock(thermal->mutex);
        thermal->level = level;
        thermal->sensors = std::move(sensors);
        thermal->done = true;
    });
    {
        // Only a step that ended in time is taken over; a late one writes into its own holder.
        std::lock_guard lock(thermal->mutex);
        // A step can finish just after the wait gave up, and done is then true although it was
        // late. The latch tells the two cases apart.
        if (thermal->done && !timeoutLatched()) {
            thermalLevel_ = thermal->level;
            thermalSensors_ = thermal->sensors;
        }
    }
    readTimes();
    // The block copies the shared pointer, so the trace object survives a late capture even if the
    // report is gone. If the thermal step timed out, the latch makes logSafely skip this capture.
    if (withKTrace && ktrace_ && isInternalOrCarrierInstall())
        logSafely([trace = ktrace_] { trace->captureBase64Trace(); });
}

std::string FrostframeReport::systemReport(bool withKTrace) {
    if (!traceBuffer_)
        acquireFrostframe(withKTrace);
    std::string out;
    out.reserve(262144);
    std::string thermal = "Thermal data unavailable";
    if (thermalSensors_) {
        thermal = textf("Thermal Level:       %d\nThermal Sensors:     ", thermalLevel_);
        for (size_t i = 0; i < thermalSensors_->size(); ++i)
            thermal += textf("%s%lld", i ? " " : "", static_cast<long long>((*thermalSensors_)[i]));
    }
    auto kernelVersion = kernelVersionDescription();
    // deviceID may wait up to two seconds on its first call. systemIDWithDescription brings its
    // own newline or is empty, so its line can vanish without leaving a gap.
    out +=
        "Incident Identifier: " + incidentID() + "\nFaultledger Key:     " + deviceID() +
        "\nHardware Model:      " + hardwareModel() + "\nOS Version:          " + systemVersionDescription() +
        "\n" + systemIDWithDescription(true) + "Kernel version:      " + kernelVersion.value_or("(null)") +
        "\nDate:                " + acquireTime_ + "\nException Code:      " + exceptionCodesDescription() +
        "\nReason:              " + reason_ + "\n\n" + thermal + "\n\n";
    // Both must hold: the entries can be present while the size records a failed read.
    bool havePriorities = priorityEntries_ && priorityListSize_ > 0;
    if (havePriorities) {
        for (const auto &entry : *priorityEntries_)
            if (stallmond::isFrontmost(entry))
                out += textf("Frontmost process PID:    %d\n", entry.pid);
    } else {
        out += "\nmemorystatus_control (or malloc) to get priority list failed\n\n";
    }
    out += traceErrors_;
    stallmond::SlideMap slides;
    if (traceBuffer_) {
        size_t count = havePriorities ? priorityEntries_->size() : 0;
        // Must run before globalImagesText, which takes the slides from this map. Without a
        // snapshot the map stays empty and images are listed at their unslid addresses.
        stallmond::describeSnapshot(out, traceBuffer_->data(), static_cast<size_t>(traceLength_), count,
                                    havePriorities ? priorityEntries_->data() : nullptr, slides);
        // Dropping the buffer is what makes the next systemReport take a new snapshot.
        traceBuffer_.reset();
    }
    traceErrors_.clear();
    priorityEntries_.reset();
    priorityListSize_ = 0;
    out += globalImagesText(slides);
    if (includeSyslog_)
        out += syslogForPid(0, "\n\nSyslog:\n");
    out += "\n**End**\n";
    if (withKTrace && isInternalOrCarrierInstall())
        if (auto trace = ktraceString(); trace && !trace->empty())
            out += "ktrace:\n" + *trace;
    return out;
}

} // namespace Faultscribe
