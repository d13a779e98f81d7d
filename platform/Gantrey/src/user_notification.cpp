// Alerts through gantreyd (see Gantrey/user_notification.h).
#include <Gantrey/user_notification.h>

#include <gantreyd/client.h>

#include <cerrno>

using platform::Value;

namespace Gantrey {

namespace {

// Turns a reply into an error number: ESRCH for none, EINVAL for one without an integer result,
// otherwise the result itself.
int32_t resultOf(const std::optional<Value> &reply) {
    if (!reply)
        return ESRCH;
    return static_cast<int32_t>((*reply)[gantreyd::key::kResult].asInt64().value_or(EINVAL));
}

} // namespace

std::shared_ptr<GNTUserNotification> GNTUserNotification::create(platform::Duration timeout, uint64_t flags,
                                                                 const Value &dictionary, int32_t *error) {
    auto reply = gantreyd::Client::shared().call(
        gantreyd::CreateAlertRequest{dictionary, flags, platform::toSeconds(timeout)});
    int32_t code = resultOf(reply);
    auto identifier = reply ? (*reply)[gantreyd::key::kAlert].asUInt64() : std::nullopt;
    // A success without an identifier is made a failure, since the object below is built from that
    // identifier.
    if (code == 0 && !identifier)
        code = EINVAL;
    if (error)
        *error = code;
    if (code != 0)
        return nullptr;
    return std::make_shared<GNTUserNotification>(*identifier);
}

int32_t GNTUserNotification::receiveResponse(platform::Duration timeout, uint64_t *responseFlags) {
    {
        // A response already received is given again without asking gantreyd. The lock ends before
        // the call below, so a long wait does not block responseValue().
        std::lock_guard lock(mutex_);
        if (response_) {
            if (responseFlags)
                *responseFlags = *response_;
            return 0;
        }
    }
    // Tells a wait that ran out from a lost gantreyd: both may come without a reply, and
    // resultOf() would make ESRCH of either.
    bool timedOut = false;
    auto reply = gantreyd::Client::shared().call(
        gantreyd::WaitForAlertRequest{identifier_},
        timeout > platform::Duration::zero() ? timeout : platform::kForever, &timedOut);
    if (timedOut)
        return ETIMEDOUT;
    int32_t code = resultOf(reply);
    auto response = reply ? (*reply)[gantreyd::key::kResponse].asUInt64() : std::nullopt;
    // A result of 0 without a response is EINVAL, so the caller never reads an unset response
    // after a 0.
    if (code != 0 || !response)
        return code != 0 ? code : EINVAL;
    // The response and its texts are stored under one lock, so responseValue() cannot see the one
    // without the other.
    std::lock_guard lock(mutex_);
    response_ = *response;
    // Two threads may wait on the same alert and both get here; without clearing, the second would
    // append the texts again.
    fields_.clear();
    if (const Value::Array *fields = (*reply)[gantreyd::key::kFields].asArray())
        for (const Value &text : *fields)
            fields_.push_back(text.textOr());
    if (responseFlags)
        *responseFlags = *response_;
    return 0;
}

std::optional<std::string> GNTUserNotification::responseValue(size_t index) const {
    std::lock_guard lock(mutex_);
    // Empty until a receiveResponse() has stored an answer, even if the alert has been answered on
    // the device.
    if (!response_ || index >= fields_.size())
        return std::nullopt;
    return fields_[index];
}

int32_t GNTUserNotification::cancel() {
    // The stored response is left alone; a wait that follows asks gantreyd and learns of the
    // cancellation there.
    return resultOf(gantreyd::Client::shared().call(gantreyd::CancelAlertRequest{identifier_}));
}

} // namespace Gantrey
