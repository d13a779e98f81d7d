// The agent's sender of token requests: one message delivery at the service's protocol version, at
// most two messages at once; completions on the main queue.
#pragma once

#include <ZQKTransferAgent/token_requests.h>

#include <GVRServices/message_delivery.h>

#include <functional>
#include <memory>

namespace zqkagent {

class ZQKTransferAgentDeliveryController {
public:
    // (message, success, error type)
    using Completion =
        std::function<void(const std::shared_ptr<GVRQuilletRequestBlocvaultToken> &, bool, int64_t)>;

    static ZQKTransferAgentDeliveryController &sharedInstance();
    void sendGVRMessage(std::shared_ptr<GVRQuilletRequestBlocvaultToken> message, Completion completion);

private:
    ZQKTransferAgentDeliveryController();
    std::shared_ptr<gvr::GVRMessageDelivery> messageDelivery_;
};

} // namespace zqkagent
