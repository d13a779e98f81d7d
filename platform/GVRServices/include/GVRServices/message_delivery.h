// Message delivery: each TellisMessage is posted as a binary property list
//   {"c": command, "t": topic, "v": protocol version, "b": the message body}
// to the setting "MessageDeliveryURL" of the domain "com.corvane.gvrservices". The answer is a binary
// property list dictionary; its "s" is the response code (0: accepted) and the whole dictionary the
// result the message takes its response keys from. Another HTTP status is the response code itself.
//
// Invariants:
// - At most maxConcurrentMessages are under way; the rest wait in order.
// - Every message gets exactly one completion, on the completion queue (the main queue by default).
// - Plain http goes only to loopback (the URL layer refuses any other with -1022, sending nothing).
#pragma once

#include <Tellis/message.h>

#include <dispatch/queue.h>
#include <foundation/error.h>
#include <foundation/value.h>

#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

namespace platform::net {
class URLSession;
}

namespace gvr {

inline constexpr const char *kGVRServicesDomain = "com.corvane.gvrservices";
inline constexpr const char *kMessageDeliveryURLKey = "MessageDeliveryURL";
inline constexpr const char *kDefaultMessageDeliveryURL = "https://delivery.gvrservices.invalid/messages";
inline constexpr const char *GVRServicesErrorDomain = "GVRServicesErrorDomain";
inline constexpr int64_t kGVRMalformedResponse = 1;

// The delivery framework's error type: 0 with neither an error nor a response code, 1 for a
// transport error, else the response code.
int64_t GVRErrorTypeFor(int64_t responseCode, const std::optional<platform::Error> &error);

// The delivery URL the settings name now.
std::string messageDeliveryURL();

class GVRMessageDelivery : public std::enable_shared_from_this<GVRMessageDelivery> {
public:
    // (message, error, response code, result dictionary)
    using Completion =
        std::function<void(const std::shared_ptr<tellis::TellisMessage> &,
                           const std::optional<platform::Error> &, int64_t, const platform::Value &)>;

    static std::shared_ptr<GVRMessageDelivery>
    make(platform::QueueRef completionQueue = platform::Queue::main());
    ~GVRMessageDelivery();

    void setProtocolVersionNumber(int64_t version);
    int64_t protocolVersionNumber() const;
    void setMaxConcurrentMessages(size_t count);
    size_t maxConcurrentMessages() const;

    void sendMessage(std::shared_ptr<tellis::TellisMessage> message, Completion completion);

private:
    explicit GVRMessageDelivery(platform::QueueRef queue);
    struct Pending {
        std::shared_ptr<tellis::TellisMessage> message;
        Completion completion;
    };
    void startWaiting();
    void post(Pending pending);
    void finished(Pending pending, const std::optional<platform::Error> &error, int64_t code,
                  const platform::Value &result);

    platform::QueueRef queue_;
    std::shared_ptr<platform::net::URLSession> session_;
    mutable std::mutex mutex_;
    int64_t version_ = 1;
    size_t maximum_ = 1;
    size_t inFlight_ = 0;
    std::deque<Pending> waiting_;
};

} // namespace gvr
