// The names the two ends of the crash copier share: the messaging service and its message types and
// keys, the job status scale, the crash-log folders, the preference domains and the local services.
#pragma once

#include <cstdint>

namespace ferrimond {

inline constexpr const char *kMessagingService = "com.corvane.private.tinsmel.ferrimond";
inline constexpr const char *kClientService = "com.corvane.Ferrimond.client";
inline constexpr const char *kClientEntitlement = "com.corvane.Ferrimond.client";
inline constexpr const char *kScheduledActivity = "com.corvane.Ferrimond.ScheduledRun";
inline constexpr const char *kListQueueLabel = "com.corvane.Ferrimond.list_queue";
inline constexpr const char *kCrashMoverService = "com.corvane.crash_mover";

// Job status, one scale at both ends.
inline constexpr int32_t kStatusNoJob = -1;
inline constexpr int32_t kStatusInProgress = 0;
inline constexpr int32_t kStatusFinished = 1;
inline constexpr int32_t kStatusAbandoned = 2;
inline constexpr int32_t kStatusAborted = 3;

// Message types and keys.
inline constexpr const char *kMessageType = "messageType";
inline constexpr const char *kInitiateLogTransfer = "initiateLogTransfer";
inline constexpr const char *kJobStatus = "jobStatus";
inline constexpr const char *kUpdateProxiedDeviceMetadata = "updateProxiedDeviceMetadata";
inline constexpr const char *kSendTaskingUpdate = "sendTaskingUpdate";
inline constexpr const char *kAcceptTasking = "acceptTasking";

// Priorities of the wire protocol.
inline constexpr int kUrgentPriority = 200;
inline constexpr int kBackgroundPriority = 100;

// Log groups.
inline constexpr int64_t kGroupDiagnosticsAndUsage = 10;
inline constexpr int64_t kGroupTendwell = 20;

// Folders and files.
inline constexpr const char *kCrashLogFolder = "/var/mobile/Library/Logs/Faultledger";
inline constexpr const char *kGeneralLog = "/private/var/logs/CorvaneSupport/general.log";
inline constexpr const char *kDeviceFolderPrefix = "ProxiedDevice-";
inline constexpr const char *kMetadataFileName = "deviceMetadata.proxy";
inline constexpr const char *kStatusFile =
    "/var/mobile/Library/Logs/Faultledger/DiagnosticLogs/SRX_transfer_status.txt";

// Preference domains.
inline constexpr const char *kFerrimondDomain = "com.corvane.Ferrimond";
inline constexpr const char *kDaDomain = "com.corvane.da";
inline constexpr const char *kOTADomain = "com.corvane.OTAFerrimond";

// Extended attributes of a sent file that is deleted once delivered.
inline constexpr const char *kTimestampAttribute = "srx-timestamp";
inline constexpr const char *kTrackerAttribute = "srx-tracker";

} // namespace ferrimond
