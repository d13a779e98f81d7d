/*
 * Sends token request messages through one shared delivery object and reports each result to the
 * caller as a success flag and an error type. The constructor prepares that object with the main
 * queue, protocol version and concurrency limit, so this is done before the first sendGVRMessage.
 * The reply handler works out both values, logs the reply in redacted form and runs the caller's
 * completion last.
 */
#include <ZQKTransferAgent/delivery_controller.h>

#include <ZQKTransferAgent/logging.h>

namespace zqkagent {

namespace {
constexpr const char *kCategory = "MessageDelivery";
constexpr size_t kConcurrentMessages = 2;
} // namespace

ZQKTransferAgentDeliveryController &ZQKTransferAgentDeliveryController::sharedInstance() {
    static ZQKTransferAgentDeliveryController instance;
    return instance;
}

ZQKTransferAgentDeliveryController::ZQKTransferAgentDeliveryController()
    : messageDelivery_(gvr::GVRMessageDelivery::make(platform::Queue::main())) {
    messageDelivery_->setProtocolVersionNumber(
        tellis::TellisServiceSettings::sharedInstance().protocolVersion());
    messageDelivery_->setMaxConcurrentMessages(kConcurrentMessages);
}

void ZQKTransferAgentDeliveryController::sendGVRMessage(
    std::shared_ptr<GVRQuilletRequestBlocvaultToken> message, Completion completion) {
    logInfo(kCategory, "Sending GVRMessage: " + message->description());
    logInfo(kCategory, "send GVRMessage: " + message->description());
    // The lambda shares ownership of message, so the object is still alive when the reply comes
    // and the completion gets that same object back.
    messageDelivery_->sendMessage(message, [message, completion = std::move(completion)](
                                               const auto &, const std::optional<platform::Error> &error,
                                               int64_t responseCode, const platform::Value &result) {
        const int64_t errorType = gvr::GVRErrorTypeFor(responseCode, error);
        // An error that maps to type 0 still counts as a failure, so callers must test the flag
        // and not the type alone.
        const bool success = !error && errorType == 0;
        logInfo(kCategory, "    Delivered GVRMessage: " + message->description());
        logInfo(kCategory, "    Result code: " + std::to_string(responseCode) +
                               ", errorType = " + std::to_string(errorType));
        logInfo(kCategory, "    Result dictionary: " + redactedDescription(result));
        logInfo(kCategory, "    Error: " + (error ? error->description() : std::string("(null)")));
        logInfo(kCategory, std::string("  Success: ") + (success ? "YES" : "NO"));
        logInfo(kCategory, "Sending callback for GVRMessage send");
        if (completion)
            completion(message, success, errorType);
    });
}

} // namespace zqkagent
