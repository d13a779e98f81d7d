// Sending messages and replies, reply time-outs, send results and the dequeuing of the next entry.
#include "connection_internal.h"

#include <FLMessages/names.h>

#include <algorithm>

namespace fl {

using platform::Value;
using platform::log::Level;

namespace {

std::optional<double> replyTimeoutOption(const std::optional<SendOptions> &options) {
    if (!options)
        return std::nullopt;
    auto it = options->find(FLSendMessageOptionReplyTimeout);
    return it == options->end() ? std::nullopt : it->second.asDouble();
}

// Whole billionths of a second.
platform::Duration truncatedSeconds(double seconds) {
    // The cast cuts toward zero and does not round: 1.9999999999 seconds becomes 1999999999
    // nanoseconds, not two seconds.
    return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::duration<double>(seconds));
}

// An absent option compares unequal to false, so absent and true both refuse; only an explicit
// false lets a payload go to the transport while the device is disconnected.
bool refusedWhileDisconnected(const std::optional<SendOptions> &options) {
    return optionBool(options, FLSendMessageOptionFireAndForget) != false;
}

std::string errorText(const std::optional<platform::Error> &error) {
    return error ? error->description() : std::string("(null)");
}

} // namespace

void FLDeviceConnection::sendMessage(MessagePtr message, const std::optional<SendOptions> &options,
                                     ReplyCallback reply) {
    (void)sendMessage(std::move(message), options, false, 0, std::move(reply));
}

void FLDeviceConnection::sendReply(ReplyPtr reply, MessagePtr request,
                                   const std::optional<SendOptions> &options) {
    (void)sendReply(std::move(reply), std::move(request), options, false, 0);
}

// The message is refused here, queued, recorded in flight, or fails at the transport. False makes
// the dequeuing loop try the next entry; a transport failure answers true because this method has
// then already dequeued the next one itself.
bool FLDeviceConnection::sendMessage(MessagePtr message, const std::optional<SendOptions> &options,
                                     bool force, double timeSpentEnqueued, ReplyCallback reply) {
    if (!message)
        return false;
    if (!isConnected() && refusedWhileDisconnected(options)) {
        SKVLog(kConnectionCategory, Level::Info, "Not sending message because device is not connected: %@",
               message->shortDebugDescription());
        if (reply)
            reply(nullptr, connectionError(FLDeviceConnectionErrorNotConnected));
        return false;
    }
    // Force skips the window check but not the count: startFlight still adds the payload, so
    // forced sends can carry the queue past its limits.
    force = force || optionBool(options, FLSendMessageOptionSendImmediately) == true;
    const int32_t type = message->type();
    auto queue = messageQueueForType(type);
    bool recorded = false, enqueued = false;
    std::optional<platform::Error> refusal;
    // The queue's check and its in-flight record in one turn of the connection's queue: senders on
    // several threads (tile loads) cannot all pass the check before any of them is counted.
    onQueue([&] {
        // The callback moves into the queue with the entry, so the code after this turn must
        // return on `enqueued` before it touches `reply`.
        if (!force && !queue->shouldSendNewPayload()) {
            queue->enqueueMessage(message, options.value_or(SendOptions()), std::move(reply));
            enqueued = true;
            return;
        }
        // Stamped at hand-over, not when queued, and before serializing, or the bytes would lack
        // the values. A message queued at 10.0 and sent at 14.0 carries sent time 14.0 and
        // enqueued time 4.0.
        message->setSenderUUID(processUUID());
        message->setSentTimestamp(connectionNow());
        if (timeSpentEnqueued > 0)
            message->setEnqueuedTimeInterval(timeSpentEnqueued);
        const platform::Data bytes = message->data();
        const Value sendOptions = transportOptions(options, reply != nullptr, nullptr);
        const std::string shortDescription = message->shortDebugDescription();
        refusal = handOver(bytes, options, sendOptions, [&](const std::string &identifier) {
            SKVLog(kConnectionCategory, Level::Info, "Sending message: %@ (size = %lu%@%@, GUID = %@)",
                   shortDescription, bytes.size(), optionsPart(options), enqueuedPart(timeSpentEnqueued),
                   identifier);
            logContents("Message contents to be sent: %@", *message);
            // Returning here leaves both `recorded` and `refusal` unset, which the code after the
            // turn answers with error 4 and a dequeue.
            if (identifier.empty()) {
                // Neither its result nor a reply can ever be matched to it: a failed send.
                if (reply)
                    SKVLog(kConnectionCategory, Level::Error,
                           "ERROR: Did not receive an identifier for sent message");
                return;
            }
            // Counted before anything can release it, since storeInFlight may finish the send at
            // once. The in-flight and reply tables share this one record, so its transaction lasts
            // until both have let go of it.
            auto metadata = startFlight(type, message->sentTimestamp(), bytes.size(), *queue);
            // Must come before storeInFlight. If a failed result is already waiting there,
            // finishSend looks for the callback at once; stored later, the callback would miss
            // that error and wait for the time-out.
            if (reply)
                storeReplyExpectation(identifier, metadata, std::move(reply),
                                      replyTimeoutOption(options).value_or(kFLDefaultReplyTimeout),
                                      shortDescription);
            storeInFlight(identifier, metadata);
            recorded = true;
        });
    });
    if (enqueued)
        return true;
    if (recorded)
        return true;
    if (refusal) {
        SKVLog(kConnectionCategory, Level::Info, "Error sending message: %@ -- %@",
               message->shortDebugDescription(), errorText(refusal));
        logContents("Message contents which failed: %@", *message);
    }
    if (reply)
        reply(nullptr, refusal ? *refusal : connectionError(FLDeviceConnectionErrorSendFailed));
    // This payload was never counted and no tracked result will come for it, so nothing else would
    // move the queue on. With a dequeued A refused and B waiting behind it, this call is what
    // sends B.
    dequeueNextMessageIfNecessaryForType(type);
    return true;
}

// Serves messages and replies alike. Both call it from a turn of the connection's queue, where the
// nested onQueue runs at once, so window check, hand-over and record stay one turn.
std::optional<platform::Error>
FLDeviceConnection::handOver(const platform::Data &bytes, const std::optional<SendOptions> &options,
                             const Value &sendOptions,
                             const std::function<void(const std::string &)> &accepted) {
    std::optional<platform::Error> refusal;
    onQueue([&] {
        std::string identifier;
        platform::Error error;
        // Until its record is made, a result for it may come first (didSend keeps it).
        ++sendsWithTransport_;
        if (tellisService_->sendData(bytes, {tellis::TellisDefaultPairedDevice}, transportPriority(options),
                                     sendOptions, &identifier, &error))
            accepted(identifier);
        else
            refusal = error;
        // Lowered only after `accepted` has stored the record. Any earlier, a result could find
        // neither record nor count, pass for an untracked send and leave the window occupied.
        --sendsWithTransport_;
    });
    return refusal;
}

std::shared_ptr<FLDeviceConnection::Metadata>
FLDeviceConnection::startFlight(int32_t type, double timestamp, size_t size, FLMessageQueue &queue) {
    auto metadata = std::make_shared<Metadata>();
    metadata->type = type;
    metadata->timestamp = timestamp;
    metadata->payloadSize = static_cast<uint32_t>(size);
    queue.willSendPayloadWithSize(metadata->payloadSize);
    return metadata;
}

void FLDeviceConnection::storeInFlight(const std::string &identifier, std::shared_ptr<Metadata> metadata) {
    std::optional<EarlyResult> early;
    {
        // Search and insertion share one hold of the lock, as do lookup and keeping in didSend.
        // Whichever side comes first leaves something the other finds: the record or the early
        // result.
        std::lock_guard lock(inFlightMessageMetadataLock_);
        auto found = std::find_if(earlyResults_.begin(), earlyResults_.end(),
                                  [&](const EarlyResult &result) { return result.identifier == identifier; });
        if (found == earlyResults_.end()) {
            inFlightMessageMetadata_[identifier] = std::move(metadata);
            return;
        }
        early = std::move(*found);
        earlyResults_.erase(found);
    }
    finishSend(identifier, std::move(metadata), early->success, early->error);
}

void FLDeviceConnection::storeReplyExpectation(const std::string &identifier,
                                               const std::shared_ptr<Metadata> &metadata, ReplyCallback reply,
                                               double replyTimeout, const std::string &shortDescription) {
    auto timer = platform::TimerSource::make(queue_);
    const double sentTimestamp = metadata->timestamp;
    // The handler holds copies and a weak pointer. Capturing the connection or the metadata
    // strongly would close an ownership ring through the timer that the metadata holds.
    timer->setEventHandler([weak = weak_from_this(), identifier, shortDescription, sentTimestamp] {
        if (auto self = weak.lock())
            self->replyTimedOut(identifier, shortDescription, sentTimestamp);
    });
    // One shot: the repeat interval is for ever and the leeway zero, so the default fires once,
    // after 120 seconds.
    timer->setTimer(truncatedSeconds(replyTimeout), platform::kForever, platform::Duration::zero());
    std::lock_guard lock(replyCallbackBlocksLock_);
    replyCallbackBlocks_[identifier] = std::move(reply);
    metadata->timeoutTimer = timer;
    replyExpectingMessageMetadata_[identifier] = metadata;
    timer->resume();
}

// A failed send may have taken the callback just before, on the results queue; then nothing is
// left to call. The in-flight record is not touched, so the window is still released when the send
// result comes.
void FLDeviceConnection::replyTimedOut(const std::string &identifier, const std::string &shortDescription,
                                       double sentTimestamp) {
    SKVLog(kConnectionCategory, Level::Error,
           "ERROR: Timed out waiting for reply to message: %@ (sent %f seconds ago). GUID = %@",
           shortDescription, connectionNow() - sentTimestamp, identifier);
    std::optional<ReplyCallback> callback;
    std::shared_ptr<platform::TimerSource> timer;
    {
        std::lock_guard lock(replyCallbackBlocksLock_);
        if (auto it = replyCallbackBlocks_.find(identifier); it != replyCallbackBlocks_.end()) {
            callback = std::move(it->second);
            replyCallbackBlocks_.erase(it);
        }
        if (auto it = replyExpectingMessageMetadata_.find(identifier);
            it != replyExpectingMessageMetadata_.end()) {
            timer = std::exchange(it->second->timeoutTimer, nullptr);
            replyExpectingMessageMetadata_.erase(it);
        }
    }
    if (timer)
        timer->cancel();
    if (callback && *callback)
        (*callback)(nullptr, connectionError(FLDeviceConnectionErrorTimedOut));
}

// Find, move and erase happen under the lock that replyTimedOut also uses, so when a reply, a
// failed send and a time-out compete, the first gets the callback and the others find none.
std::optional<ReplyCallback> FLDeviceConnection::takeReplyCallback(const std::string &identifier) {
    std::lock_guard lock(replyCallbackBlocksLock_);
    auto it = replyCallbackBlocks_.find(identifier);
    if (it == replyCallbackBlocks_.end())
        return std::nullopt;
    ReplyCallback callback = std::move(it->second);
    replyCallbackBlocks_.erase(it);
    return callback;
}

std::shared_ptr<FLDeviceConnection::Metadata>
FLDeviceConnection::takeReplyMetadata(const std::string &identifier) {
    std::shared_ptr<Metadata> metadata;
    std::shared_ptr<platform::TimerSource> timer;
    {
        std::lock_guard lock(replyCallbackBlocksLock_);
        auto it = replyExpectingMessageMetadata_.find(identifier);
        if (it == replyExpectingMessageMetadata_.end())
            return nullptr;
        metadata = it->second;
        timer = std::exchange(metadata->timeoutTimer, nullptr);
        replyExpectingMessageMetadata_.erase(it);
    }
    if (timer)
        timer->cancel();
    return metadata;
}

// Follows the path of sendMessage without a callback, so the caller is not told of a failure. The
// request's type, not anything in the reply, picks the queue.
bool FLDeviceConnection::sendReply(ReplyPtr reply, MessagePtr request,
                                   const std::optional<SendOptions> &options, bool force,
                                   double timeSpentEnqueued) {
    if (!reply || !request)
        return false;
    if (!isConnected() && refusedWhileDisconnected(options)) {
        SKVLog(kConnectionCategory, Level::Info,
               "Not sending reply because device is not connected. Original message: %@",
               request->shortDebugDescription());
        return false;
    }
    force = force || optionBool(options, FLSendMessageOptionSendImmediately) == true;
    const int32_t type = request->type();
    auto queue = messageQueueForType(type);
    auto info = request->replyInfo();
    // Refused at once only if it would go now. With the window full it is queued, and this check
    // runs again with force set once it is dequeued, reading the reply info afresh.
    if (!info && (force || queue->shouldSendNewPayload())) {
        SKVLog(kConnectionCategory, Level::Error, "Sending reply to unknown message '%@'. Ignoring...",
               request->description());
        return false;
    }
    bool recorded = false, enqueued = false;
    std::optional<platform::Error> refusal;
    // As for messages: the check and the in-flight record in one turn of the connection's queue.
    onQueue([&] {
        if (!force && !queue->shouldSendNewPayload()) {
            queue->enqueueReply(reply, request, options.value_or(SendOptions()));
            enqueued = true;
            return;
        }
        // Reached without info when the window was full at the check above and has opened since;
        // nothing is sent and the next entry gets its turn below.
        if (!info)
            return;
        reply->setSenderUUID(processUUID());
        // Measured at hand-over, so time spent in the queue is included: a request received at
        // 50.0 and answered at 53.5 gives 3.5.
        reply->setResponseTime(connectionNow() - info->requestReceivedTimestamp);
        if (timeSpentEnqueued > 0)
            reply->setEnqueuedTimeInterval(timeSpentEnqueued);
        const platform::Data bytes = reply->data();
        const Value sendOptions = transportOptions(options, false, &info->tellisMessageIdentifier);
        refusal = handOver(bytes, options, sendOptions, [&](const std::string &identifier) {
            SKVLog(kConnectionCategory, Level::Info,
                   "Sending reply for original message: %@ (size = %lu, response time = %f%@%@, GUID = %@)",
                   request->shortDebugDescription(), bytes.size(), reply->responseTime(),
                   optionsPart(options), enqueuedPart(timeSpentEnqueued), identifier);
            logContents("Reply contents to be sent: %@\n Original message contents: %@", *reply, *request);
            if (identifier.empty())
                return;
            // The startFlight argument is evaluated before the call, so the payload is counted
            // before an early result can release it.
            storeInFlight(identifier, startFlight(type, request->sentTimestamp(), bytes.size(), *queue));
            recorded = true;
        });
    });
    if (enqueued)
        return true;
    if (recorded)
        return true;
    if (refusal)
        SKVLog(kConnectionCategory, Level::Error, "Error sending reply to message: %@ -- %@",
               request->shortDebugDescription(), errorText(refusal));
    dequeueNextMessageIfNecessaryForType(type);
    return true;
}

void FLDeviceConnection::dequeueNextMessageIfNecessaryForType(int32_t type) {
    auto queue = messageQueueForType(type);
    auto given = [](const SendOptions &options) {
        return options.empty() ? std::nullopt : std::optional<SendOptions>(options);
    };
    // An entry refused before it reached the transport (the device went away) leaves its place
    // free, so the next one is given it; otherwise what waits behind it would wait for ever.
    for (bool placeFree = true; placeFree;) {
        placeFree = false;
        // Entries go with force, or a full window would queue them again behind the others. If A
        // is refused, the first pass sets placeFree and the second sends B; an empty queue calls
        // no handler, which ends the loop.
        queue->dequeueMessageIfPossible(
            [&](MessagePtr message, const SendOptions &options, ReplyCallback reply, double waited) {
                SKVLog(kConnectionCategory, Level::Debug, "Dequeued next message for type: %@",
                       messageTypeName(type));
                placeFree = !sendMessage(std::move(message), given(options), true, waited, std::move(reply));
            },
            [&](ReplyPtr reply, MessagePtr request, const SendOptions &options, double waited) {
                SKVLog(kConnectionCategory, Level::Debug, "Dequeued next reply for type: %@",
                       messageTypeName(type));
                placeFree = !sendReply(std::move(reply), std::move(request), given(options), true, waited);
            });
    }
}

// A result either finds its record and finishes it, is kept for a send still with the transport,
// or belongs to no record; finishSend then gets no metadata and releases no window.
void FLDeviceConnection::didSend(const std::string &identifier, bool success,
                                 const std::optional<platform::Error> &error) {
    std::shared_ptr<Metadata> metadata;
    if (!identifier.empty()) {
        std::lock_guard lock(inFlightMessageMetadataLock_);
        if (auto it = inFlightMessageMetadata_.find(identifier); it != inFlightMessageMetadata_.end()) {
            metadata = std::move(it->second);
            inFlightMessageMetadata_.erase(it);
        } else if (sendsWithTransport_.load() > 0) {
            // Perhaps the result of the send the connection's queue is recording now.
            earlyResults_.push_back({identifier, success, error});
            if (earlyResults_.size() > kEarlyResultsKept)
                earlyResults_.pop_front();
            return;
        }
    }
    finishSend(identifier, std::move(metadata), success, error);
}

void FLDeviceConnection::finishSend(const std::string &identifier, std::shared_ptr<Metadata> metadata,
                                    bool success, const std::optional<platform::Error> &error) {
    if (metadata) {
        SKVLog(kConnectionCategory, Level::Debug, "Finished sending message for type: %@ (GUID = %@)",
               messageTypeName(metadata->type), identifier);
        // Released before the dequeue is posted, so the room is there when it runs. Dequeuing
        // directly from the results queue would make that queue wait for the connection's.
        messageQueueForType(metadata->type)->didSendPayloadWithSize(metadata->payloadSize);
        queue_->async([weak = weak_from_this(), type = metadata->type] {
            if (auto self = weak.lock())
                self->dequeueNextMessageIfNecessaryForType(type);
        });
    }
    // Success ends only the send: a stored reply callback and its timer stay until the reply or
    // the time-out.
    if (success)
        return;
    SKVLog(kConnectionCategory, Level::Error, "Error sending message: %@ (GUID = %@)", errorText(error),
           identifier);
    if (identifier.empty())
        return;
    auto callback = takeReplyCallback(identifier);
    if (!callback)
        return;
    // Called for its effect alone: it cancels the timer and drops the entry, as the callback is
    // already taken.
    takeReplyMetadata(identifier);
    platform::Error failed = connectionError(FLDeviceConnectionErrorSendFailed);
    if (error)
        failed.setUnderlyingError(*error);
    // The callback is out of the table and owned by the posted block, which does not use the
    // connection, so it can still run if the connection goes away meanwhile.
    queue_->async([callback = std::move(*callback), failed] {
        SKVLog(kConnectionCategory, Level::Debug, "Sending reply to callback block");
        if (callback)
            callback(nullptr, failed);
    });
}

} // namespace fl
