// What the connection and its queues pass around: messages shared by identity, the caller's send
// options, reply callbacks and the connection's error domain.
#pragma once

#include <FLMessages/message.h>

#include <foundation/error.h>
#include <foundation/value.h>

#include <functional>
#include <memory>
#include <optional>

namespace fl {

using MessagePtr = std::shared_ptr<FLMessage>;
using ReplyPtr = std::shared_ptr<FLReply>;
using SendOptions = platform::Value::Dictionary;
// Called once: with the reply, or with none and the error.
using ReplyCallback = std::function<void(ReplyPtr, std::optional<platform::Error>)>;

inline constexpr const char *kFLDeviceConnectionErrorDomain = "FLDeviceConnectionErrorDomain";

enum FLDeviceConnectionError : int64_t {
    FLDeviceConnectionErrorDisconnected = 0,
    FLDeviceConnectionErrorUndecodableArguments = 1,
    FLDeviceConnectionErrorTimedOut = 2,
    FLDeviceConnectionErrorNotConnected = 3,
    FLDeviceConnectionErrorSendFailed = 4,
    // Dropped from its queue (the pending limit, or a cancelled request) before it was sent.
    FLDeviceConnectionErrorDropped = 5,
};

inline platform::Error connectionError(FLDeviceConnectionError code) {
    return platform::Error(kFLDeviceConnectionErrorDomain, code);
}

} // namespace fl
