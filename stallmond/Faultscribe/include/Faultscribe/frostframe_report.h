// FrostframeReport: the stack-snapshot report of the live system: a header about the device and the
// reason, the foreground processes, the kernel's snapshot of every process as text (the hang
// tracer's describer), the shared caches' images and a system-log excerpt.
//
// Invariants:
// - The snapshot buffer starts at 256 KiB and doubles on ENOSPC up to 2 MiB; every failure is a
//   line of the report, never an error.
// - A report consumes the snapshot and the priority list; the next one acquires afresh.
// - The shared caches' image lists are read once per process; each report applies its own slides.
// - The remembered file-format time is process-wide, under a mutex.
#pragma once

#include <Faultscribe/error_report.h>
#include <Faultscribe/ktrace_util.h>

#include <kernel/memory_status.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace Faultscribe {

inline constexpr size_t kFirstSnapshotSize = 0x40000;
inline constexpr size_t kMaximumSnapshotSize = 0x200000;
inline constexpr uint32_t kFrostframeFlags = 0x2006;

class FrostframeReport : public CorvaneErrorReport {
public:
    FrostframeReport(const std::string &reason, const int64_t *codes, uint32_t count);

    void setReason(const std::string &reason);
    void setIncidentID(std::string incident) { setIncidentIDText(std::move(incident)); }
    void acquireFrostframe(bool withKTrace);
    std::string systemReport(bool withKTrace = false);
    std::string description() override { return systemReport(false); }
    std::string exceptionCodesDescription() const;
    // The kernel trace's text; none without a trace capturer (made only on internal or carrier
    // installs).
    std::optional<std::string> ktraceString() const;
    const std::string &acquireTimeFileFormat() const { return acquireTimeFileFormat_; }
    bool includeSyslog() const { return includeSyslog_; }
    void setIncludeSyslog(bool include) { includeSyslog_ = include; }
    const std::string &reason() const { return reason_; }

private:
    void takeSnapshot();
    void readPriorityList();
    void readTimes();

    std::string reason_;
    std::vector<int64_t> exceptionCodes_;
    std::string acquireTime_, acquireTimeFileFormat_;
    int32_t thermalLevel_ = 0;
    std::optional<std::vector<int64_t>> thermalSensors_;
    int32_t priorityListSize_ = 0;
    std::optional<std::vector<kernel::PriorityEntry>> priorityEntries_;
    std::string traceErrors_;
    std::optional<std::vector<uint8_t>> traceBuffer_;
    int64_t traceLength_ = -1;
    bool includeSyslog_ = true;
    // Shared with a capture step that may outlive its time limit.
    std::shared_ptr<KTraceUtil> ktrace_;
};

} // namespace Faultscribe
