// The transfer agent's names, dictionary keys and limits.
#pragma once

#include <foundation/clock.h>

#include <cstdint>

namespace zqkagent {

// The demo also spells this name out in the file names of the launcher configuration, so a change
// here must be made there too.
inline constexpr const char *kServiceName = "com.corvane.zqktransferservices.ZQKTransferAgent";
inline constexpr const char *kClientEntitlement = "com.corvane.private.zqktransferservices";
inline constexpr const char *kRelayServiceName = "com.corvane.private.tinsmel.tellistransfers";
// The relay service name with ".pending" added, written out in full; change both together.
inline constexpr const char *kRelayPendingEvent = "com.corvane.private.tinsmel.tellistransfers.pending";

// 100 * 1024 * 1024. kMaximumRelayMessage adds 1048576 to it, so raising this also raises the
// bound for inflated relay messages to match.
inline constexpr uint64_t kMaximumUploadSize = 104857600; // 100 MiB
inline const platform::Duration kIdleDelay = platform::seconds(10);
// Retries follow the first try, so 3 allows up to 4 tries.
inline constexpr int kMaximumRetries = 3;

// Results of the encryption (and error codes of ZQKTransferServicesErrorDomain).
inline constexpr int64_t kEncryptionFailed = 300;
// Tells a failed decryption from a failed encryption; 0 is success for both.
inline constexpr int64_t kDecryptionFailed = 301;
inline constexpr int64_t kFileTooLarge = -6;

// Request keys.
inline constexpr const char *kIsSendKey = "isSend";
inline constexpr const char *kEncryptFileKey = "encryptFile";
inline constexpr const char *kTransferURLKey = "transferURL";
inline constexpr const char *kIDKey = "ID";
inline constexpr const char *kTopicKey = "topic";
inline constexpr const char *kSignatureKey = "signature";
inline constexpr const char *kDecryptionKeyKey = "decryptionKey";
inline constexpr const char *kOwnerIDKey = "ownerID";
inline constexpr const char *kURLStringKey = "urlString";
inline constexpr const char *kReceivePathKey = "receivePath";
inline constexpr const char *kTransferIDKey = "transferID";
// Spelled differently from the reply's "fileSize", so the two constants cannot stand in for each
// other.
inline constexpr const char *kFileSizeRequestKey = "file-size";
// Progress keys.
inline constexpr const char *kMessageTypeKey = "__message_type__";
inline constexpr const char *kTransferredBytesKey = "transferredBytes";
inline constexpr const char *kTotalBytesKey = "totalBytes";
inline constexpr const char *kTransferSpeedKey = "transferSpeed";
// Reply keys.
inline constexpr const char *kRequestURLStringKey = "requestURLString";
// An upload's reply names the key this way, while a download request takes it as "decryptionKey".
inline constexpr const char *kEncryptionKeyKey = "encryptionKey";
inline constexpr const char *kSuccessKey = "success";
inline constexpr const char *kFileSizeReplyKey = "fileSize";
inline constexpr const char *kErrorKey = "error";
inline constexpr const char *kPathKey = "path";

} // namespace zqkagent
