// SRXProxiedDevice: the wrist end. A log job selects crash, hang and metric logs from the crash-log
// folder, sends them to the phone one file at a time, deletes each once its delivery receipt came and
// reports the job's end; the same object sends the device's metadata, asks for tasking and installs it.
//
// Invariants:
// - Gathering and send steps run only on the serial list queue, in the order queued; the log list,
//   the pending dictionary and the counters are touched only there.
// - Only one file is in flight within a job; a file is deleted only after its receipt, and only when
//   it lies directly in the crash-log folder and is still a regular file.
// - The pending dictionary (tracking identifier -> path) is stored in "com.corvane.Ferrimond" after
//   every step, so a receipt reaching a later process still deletes its file.
// - A link is never selected, sent or deleted.
#pragma once

#include <Ferrimond/communicator.h>
#include <Ferrimond/metadata.h>

#include <dispatch/queue.h>
#include <foundation/value.h>

#include <deque>
#include <memory>
#include <optional>
#include <set>
#include <string>

namespace ferrimond {

struct FirstLine;

struct WristFolders {
    std::string crashLogFolder = "/var/mobile/Library/Logs/Faultledger";
    std::string generalLog = "/private/var/logs/CorvaneSupport/general.log";
};

// What the allow list makes of a log: accepted, rejected for its content, or not readable at all.
enum class LogVerdict { Accept, Reject, Unreadable };

// The "bug_type" of a first line (the bytes before the first newline, at most 1,024), none when the
// line is empty, no JSON object or has no string "bug_type"; `why` tells which ("missing", "bad",
// "no-type").
std::optional<std::string> bugTypeOfFirstLine(const platform::Data &bytes, std::string *why = nullptr);

class SRXProxiedDevice : public SRXCommunicator {
public:
    // None when the messaging service gives no account.
    static std::shared_ptr<SRXProxiedDevice> create(WristFolders folders = {});
    ~SRXProxiedDevice() override;

    void sendLogs(int64_t group, bool urgently);
    void findLogsForLogGroup(int64_t group);
    void sendNextLogAfterAcknowledgementOf(std::optional<std::string> identifier, bool result);
    void endJobWithStatus(int32_t status);
    void retireLogAtPath(const std::string &path, int64_t strategy);
    LogVerdict isIpsWhitelisted(const std::string &path);
    static bool isFileReasonable(const std::string &path, int64_t size, double age);
    static std::string getEffectiveExtensionOf(const std::string &path);
    void runCrashMoverServiceWithOption(bool option);
    bool isUrgent() const { return batchPriority_.load() == 200; }
    int batchPriority() const { return batchPriority_.load(); }

    void sendDeviceMetadataUpdate();
    platform::Value deviceMetadata();
    void requestTaskingUpdate();
    static int32_t taskTypeForRouting(const std::string &routing);
    std::optional<std::string> getTaskingIdForRouting(const std::string &routing);

    void handle_initiateLogTransfer(const platform::Value &message);
    void handle_acceptTasking(const platform::Value &message);
    void acceptTaskingSettings(const platform::Value *settings, const std::string &routing,
                               const std::string &taskId, const std::optional<std::string> &digest);

    void sendResult(const std::string &identifier, bool success,
                    const std::optional<platform::Error> &error) override;
    void deliveryReceipt(const std::string &identifier) override;

    // Counters and lists (tests; read on the list queue).
    struct Counts {
        uint32_t total = 0, success = 0, error = 0, consecutive = 0;
        size_t listed = 0;
        platform::Value pending;
    };
    Counts counts();
    SRXMetadata &metadata() { return metadata_; }
    const platform::QueueRef &listQueue() const { return listQueue_; }

private:
    explicit SRXProxiedDevice(WristFolders folders);
    void gatherGroup10();
    void gatherGroup20();
    LogVerdict verdictOfFirstLine(const FirstLine &line, const std::string &path);
    const std::set<std::string> &allowedTypes();
    void storePending();
    std::string crashKey();

    WristFolders folders_;
    platform::QueueRef listQueue_;
    SRXMetadata metadata_;
    std::atomic<int> batchPriority_{200};
    bool crashMoverRan_ = false;
    std::optional<std::set<std::string>> allowed_;
    // List queue only.
    uint32_t total_ = 0, success_ = 0, error_ = 0, consecutive_ = 0;
    std::deque<platform::Value> logList_;
    platform::Value::Dictionary pending_;
};

} // namespace ferrimond
