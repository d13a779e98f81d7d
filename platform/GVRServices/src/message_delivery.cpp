/*
 * Sends messages as HTTP POSTs of a binary property list and hands each answer back on a
 * completion queue, with a limit on how many are under way. sendMessage() appends to a waiting
 * list, startWaiting() takes entries off it while a slot is free and gives them to post(), and the
 * ways out of post() lead to finished(), which frees the slot and calls startWaiting() again. One
 * mutex guards the list, the count, the limit and the version. It is released before a request is
 * built or a completion runs.
 */
#include <GVRServices/message_delivery.h>

#include <foundation/plist.h>
#include <foundation/preferences.h>
#include <net/url_session.h>

namespace gvr {

using platform::Error;
using platform::Value;

namespace {

// 1 << 20 is 1,048,576; the constructor sets it as the session's maximum reply length.
constexpr size_t kMaximumReply = 1 << 20;

} // namespace

int64_t GVRErrorTypeFor(int64_t responseCode, const std::optional<Error> &error) {
    // An error takes precedence over the code: any error gives 1, while no error with code 502
    // gives 502 and with code 0 gives 0.
    if (error)
        return 1;
    return responseCode;
}

std::string messageDeliveryURL() {
    // Read again for each request, so a changed preference applies from the next post. A missing,
    // non-text or empty value falls through to the default.
    auto value = platform::preferences::copyValue(kMessageDeliveryURLKey, kGVRServicesDomain);
    if (value && value->asText() && !value->asText()->empty())
        return *value->asText();
    return kDefaultMessageDeliveryURL;
}

std::shared_ptr<GVRMessageDelivery> GVRMessageDelivery::make(platform::QueueRef completionQueue) {
    // A shared_ptr must own the object, because post() and finished() call shared_from_this().
    return std::shared_ptr<GVRMessageDelivery>(new GVRMessageDelivery(std::move(completionQueue)));
}

GVRMessageDelivery::GVRMessageDelivery(platform::QueueRef queue) : queue_(std::move(queue)) {
    auto configuration = platform::net::URLSessionConfiguration::ephemeralSessionConfiguration();
    configuration.cookieStorage = nullptr;
    configuration.HTTPShouldSetCookies = false;
    configuration.maximumReplyLength = kMaximumReply;
    session_ = platform::net::URLSession::sessionWithConfiguration(configuration);
}

GVRMessageDelivery::~GVRMessageDelivery() { session_->invalidateAndCancel(); }

void GVRMessageDelivery::setProtocolVersionNumber(int64_t version) {
    std::lock_guard lock(mutex_);
    version_ = version;
}

int64_t GVRMessageDelivery::protocolVersionNumber() const {
    std::lock_guard lock(mutex_);
    return version_;
}

void GVRMessageDelivery::setMaxConcurrentMessages(size_t count) {
    {
        std::lock_guard lock(mutex_);
        // A limit of 0 would make the check in startWaiting() true for ever and nothing would be
        // sent, so 0 becomes 1.
        maximum_ = std::max<size_t>(1, count);
    }
    // A raised limit may free slots for waiting messages at once. A lowered one stops nothing
    // under way; new posts wait until the count falls below it.
    startWaiting();
}

size_t GVRMessageDelivery::maxConcurrentMessages() const {
    std::lock_guard lock(mutex_);
    return maximum_;
}

void GVRMessageDelivery::sendMessage(std::shared_ptr<tellis::TellisMessage> message, Completion completion) {
    {
        std::lock_guard lock(mutex_);
        waiting_.push_back({std::move(message), std::move(completion)});
    }
    startWaiting();
}

void GVRMessageDelivery::startWaiting() {
    for (;;) {
        Pending next;
        {
            std::lock_guard lock(mutex_);
            // With a maximum of 2 and five waiting, two are taken and the third pass sees 2 >= 2
            // and returns; the rest go out as finished() frees slots.
            if (waiting_.empty() || inFlight_ >= maximum_)
                return;
            next = std::move(waiting_.front());
            waiting_.pop_front();
            // Counted under the same lock as the check, so two threads cannot both take the last
            // slot.
            ++inFlight_;
        }
        // Must run after the lock is released: post() calls protocolVersionNumber(), which takes
        // the same mutex.
        post(std::move(next));
    }
}

void GVRMessageDelivery::post(Pending pending) {
    const auto &m = *pending.message;
    Value envelope = Value::dictionary({{"c", Value(static_cast<long long>(m.command()))},
                                        {"t", m.topic()},
                                        {"v", Value(static_cast<long long>(protocolVersionNumber()))},
                                        {"b", m.messageBody()}});
    auto body = platform::plist::write(envelope, platform::plist::Format::Binary);
    auto request = platform::net::URLRequest::fromString(messageDeliveryURL());
    // This failure goes through finished() as well, since the slot taken in startWaiting() has to
    // be given back.
    if (!body.ok() || !request)
        return finished(
            std::move(pending),
            Error::make(GVRServicesErrorDomain, kGVRMalformedResponse, "the message cannot be sent"), 0,
            Value::dictionary());
    request->setHTTPMethod("POST");
    request->setValue("application/x-plist", "Content-Type");
    auto self = shared_from_this();
    // Held through a pointer so that the handler, whose captures are const, can still move the
    // message and completion out.
    auto shared = std::make_shared<Pending>(std::move(pending));
    session_
        ->uploadTaskWithRequestFromData(
            *request, std::move(body).value(),
            [self, shared](const platform::Data &reply,
                           const std::shared_ptr<const platform::net::HTTPURLResponse> &response,
                           const std::optional<Error> &error) {
                if (error)
                    return self->finished(std::move(*shared), error, 0, Value::dictionary());
                const int status = response ? response->statusCode() : 0;
                // An HTTP status other than 200 comes back as the code with no error, so a 502
                // reaches the completion as 502.
                if (status != 200)
                    return self->finished(std::move(*shared), std::nullopt, status, Value::dictionary());
                auto result = platform::plist::readValue(reply);
                if (!result.ok() || !result->isDictionary())
                    return self->finished(std::move(*shared),
                                          Error::make(GVRServicesErrorDomain, kGVRMalformedResponse,
                                                      "the answer is no dictionary"),
                                          0, Value::dictionary());
                // The answer's own code, under "s"; when it is not 0 the completion still gets the
                // dictionary but the message does not.
                const int64_t code = (*result)["s"].asInt64().value_or(0);
                self->finished(std::move(*shared), std::nullopt, code, *result);
            })
        ->resume();
}

void GVRMessageDelivery::finished(Pending pending, const std::optional<Error> &error, int64_t code,
                                  const Value &result) {
    // Done before the hop to the queue, so the message already holds its response when the
    // completion runs.
    if (!error && code == 0)
        pending.message->handleResponseDictionary(result);
    auto self = shared_from_this();
    queue_->async([self, pending = std::move(pending), error, code, result] {
        {
            std::lock_guard lock(self->mutex_);
            // The slot is freed and the lock released before the completion runs, so a completion
            // may itself call sendMessage() and have that message start at once.
            --self->inFlight_;
        }
        if (pending.completion)
            pending.completion(pending.message, error, code, result);
        self->startWaiting();
    });
}

} // namespace gvr
