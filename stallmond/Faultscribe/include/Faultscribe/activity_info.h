// OSActivityInfo: what the activity-tracing service recorded for a crashed process (breadcrumbs,
// the crashed thread's activity and its trace messages, or the global trace buffer), rendered as
// the crash report's sections, with placeholder images for code the report does not know.
//
// Invariants:
// - Filled once by create() (or by the add calls of a test) and afterwards only read; rendering
//   builds the image map and placeholder images on first use.
// - A completion that comes after the 1 s wait adds nothing: it fills its own holder, which is
//   taken over only when it was published within the wait.
// - Elapsed times count from a reference instant read from the platform clock at the object's
//   first conversion; a time stamp after it gives 0.
// - Every text from the service is stored with each white-space character made one space.
#pragma once

#include <Faultscribe/crash_report.h>

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace Faultscribe {

struct BreadcrumbMessage {
    uint64_t timeStamp = 0;
    std::optional<std::string> name;
    uint64_t activityID = 0;
};

struct ActivityTraceMessage {
    uint64_t timeStamp = 0;
    std::optional<std::string> imageUUIDString; // upper case
    std::optional<std::string> imagePath;
    uint32_t offset = 0;
    std::optional<std::string> traceMessage;
};

struct CrashedThreadActivity {
    uint64_t startTime = 0;
    std::optional<std::string> name;
    uint64_t activityID = 0;
    std::optional<std::string> reason;
};

inline constexpr uint64_t kFirstExternalImageStart = 0xFFFF000000000000ull;

class OSActivityInfo {
public:
    OSActivityInfo() = default;
    // Asks the service for the process's diagnostics and waits at most 1 s; nullptr when the
    // service refused the request.
    static std::shared_ptr<OSActivityInfo> create(pid_t pid, kernel::thread_t thread, kernel::task_t task);

    bool hasBreadcrumbs() const { return !breadcrumbs_.empty(); }
    bool hasCrashedThreadActivity() const { return crashedThreadActivity_.has_value(); }
    bool hasGlobalTraceBuffer() const { return !crashedThreadActivity_ && !traceMessages_.empty(); }

    std::string breadcrumbDescription();
    std::string crashedThreadActivityDescription(const std::vector<BinaryImage> &images);
    std::string globalTraceBufferDescription(const std::vector<BinaryImage> &images);
    const std::vector<BinaryImage> &externalBinaryImages() const { return externalImages_; }

    void addBreadcrumb(uint64_t timeStamp, const char *name, uint64_t activityID);
    void addActivityTraceMessage(uint64_t timeStamp, const uint8_t *uuid, const char *imagePath,
                                 uint32_t offset, const char *message);
    void setCrashedThreadActivity(uint64_t startTime, const char *name, uint64_t activityID,
                                  const char *reason);

    uint64_t secondsElapsed(uint64_t timeStamp);
    double fractionalSecondsElapsed(uint64_t timeStamp);

private:
    std::string messageLine(const ActivityTraceMessage &message);
    void initBinaryInfo(const std::vector<BinaryImage> &images);
    uint64_t externalImage(const std::string &uuidText, const std::optional<std::string> &path);
    uint64_t elapsedTicks(uint64_t timeStamp);

    std::vector<BreadcrumbMessage> breadcrumbs_;
    std::vector<ActivityTraceMessage> traceMessages_;
    std::optional<CrashedThreadActivity> crashedThreadActivity_;
    std::optional<std::string> crashedActivityBreadcrumbName_;
    std::optional<std::map<std::string, uint64_t>> binaryInfo_;
    std::vector<BinaryImage> externalImages_;
    uint64_t nextExternalStart_ = kFirstExternalImageStart;
    std::optional<uint64_t> reference_;
};

} // namespace Faultscribe
