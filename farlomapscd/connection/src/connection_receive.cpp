// Incoming data: replies matched to the messages awaiting them, messages handed to their type's
// observers, and the one reply the connection writes itself (to a request it cannot expand).
#include "connection_internal.h"

#include <FLMessages/extras.h>
#include <FLMessages/names.h>

namespace fl {

using platform::Value;
using platform::log::Level;

// Routes data by whether a reply callback is stored under the identifier the data answers. With
// one it goes to incomingReply, which clears that identifier's records; without one, or with an
// empty identifier, it is read as a message for the observers.
void FLDeviceConnection::incomingData(const platform::Data &data, const std::string &fromID,
                                      const tellis::TellisMessageContext &context) {
    if (!isFromDefaultPairedDevice(fromID))
        return;
    const double received = connectionNow();
    SKVLog(kConnectionCategory, Level::Debug, "Received data with incomingResponseIdentifier: %@",
           context.incomingResponseIdentifier.empty() ? Value() : Value(context.incomingResponseIdentifier));
    bool awaited = false;
    // The lookup only peeks, and the lock ends with this block: incomingReply takes the same
    // non-recursive mutex again, so calling it from in here would deadlock.
    if (!context.incomingResponseIdentifier.empty()) {
        std::lock_guard lock(replyCallbackBlocksLock_);
        awaited = replyCallbackBlocks_.count(context.incomingResponseIdentifier) != 0;
    }
    if (awaited)
        incomingReply(data, context, received);
    else
        incomingMessage(data, context, received);
}

void FLDeviceConnection::incomingReply(const platform::Data &data,
                                       const tellis::TellisMessageContext &context, double received) {
    const std::string &identifier = context.incomingResponseIdentifier;
    SKVLog(kConnectionCategory, Level::Debug, "incomingResponseIdentifier matches message awaiting reply");
    auto parsed = protobuf::ProtoMessage::fromData<FLReply>(data);
    // An unparsable reply leaves the callback and its timer in their tables, so the sender is
    // still answered, by the time-out at the latest.
    if (!parsed) {
        SKVLog(kConnectionCategory, Level::Error, "Invalid reply data");
        return;
    }
    auto reply = std::make_shared<FLReply>(std::move(*parsed));
    updateReceiverProcessUUID(reply->senderUUID());
    // Taking the metadata also cancels the time-out, before the expansion below. Elapsed time uses
    // this process's clock at both ends: sent at 100.0 and received at 103.0 gives 3.0.
    if (auto metadata = takeReplyMetadata(identifier)) {
        const double elapsed = received - metadata->timestamp;
        SKVLog(
            kConnectionCategory, Level::Info,
            "Received reply for original message type: %@ (size = %lu, elapsed time = %f, remote processing "
            "time = %f, enqueued time = %f, inferred network time = %f, incoming guid = %@, outgoing guid = "
            "%@)",
            messageTypeName(metadata->type), data.size(), elapsed, reply->responseTime(),
            reply->enqueuedTimeInterval(), elapsed - reply->responseTime() - reply->enqueuedTimeInterval(),
            context.incomingResponseIdentifier, context.outgoingResponseIdentifier);
    }
    // A failed expansion does not return early: with the timer gone, the callback has to be
    // answered here, with error 1.
    const bool expanded = reply->decompressArguments();
    if (expanded)
        logContents("Received reply contents: %@", *reply);
    else
        SKVLog(kConnectionCategory, Level::Error, "Failed to decompress reply arguments");
    // Taken out of the table before it runs, so nothing else can call it again. None is found when
    // a failed send took it since the check in incomingData.
    auto callback = takeReplyCallback(identifier);
    if (!callback || !*callback)
        return;
    if (expanded) {
        SKVLog(kConnectionCategory, Level::Debug, "Sending reply to callback block");
        (*callback)(reply, std::nullopt);
    } else {
        (*callback)(nullptr, connectionError(FLDeviceConnectionErrorUndecodableArguments));
    }
}

void FLDeviceConnection::incomingMessage(const platform::Data &data,
                                         const tellis::TellisMessageContext &context, double received) {
    auto parsed = protobuf::ProtoMessage::fromData<FLMessage>(data);
    if (!parsed) {
        SKVLog(kConnectionCategory, Level::Error, "Invalid message data");
        return;
    }
    auto message = std::make_shared<FLMessage>(std::move(*parsed));
    SKVLog(kConnectionCategory, Level::Info,
           "Received message type: %@ (size = %lu, sent %f seconds ago, enqueued time = %f)",
           message->shortDebugDescription(), data.size(), received - message->sentTimestamp(),
           message->enqueuedTimeInterval());
    updateReceiverProcessUUID(message->senderUUID());
    // Only a peer that waits and gave an identifier gets the error reply; the observers never see
    // a message whose arguments did not expand.
    if (!message->decompressArguments()) {
        SKVLog(kConnectionCategory, Level::Error, "Failed to decompress message arguments");
        if (context.expectsPeerResponse && !context.outgoingResponseIdentifier.empty())
            sendUndecodableArgumentsReply(context.outgoingResponseIdentifier);
        return;
    }
    logContents("Received message contents: %@", *message);
    // Set before the observers run, since sendReply addresses its answer from this info. Without
    // an identifier the message is still delivered but carries no reply info.
    if (context.expectsPeerResponse) {
        if (!context.outgoingResponseIdentifier.empty())
            message->setReplyInfo(
                std::make_shared<FLReplyInfo>(FLReplyInfo{context.outgoingResponseIdentifier, received,
                                                          std::make_shared<platform::xpc::Transaction>()}));
        else
            SKVLog(kConnectionCategory, Level::Error,
                   "Message wants reply, but didn't receive a message identifier! Message: %@",
                   message->description());
    }
    // Copied so that the callbacks run with the lock released. One removed after the copy still
    // gets this message, and all of them share the same message object.
    std::vector<MessageCallback> callbacks;
    {
        std::lock_guard lock(observersLock_);
        if (auto it = messageObservers_.find(message->type()); it != messageObservers_.end())
            for (const auto &[token, callback] : it->second)
                callbacks.push_back(callback);
    }
    for (const auto &callback : callbacks)
        if (callback)
            callback(message);
}

// Goes straight to the service, outside the type's queue: it is not counted in flight, no record
// is made and a refusal is not acted on.
void FLDeviceConnection::sendUndecodableArgumentsReply(const std::string &identifier) {
    FLReply reply;
    reply.setSenderUUID(processUUID());
    reply.addArgument(
        argumentWithErrorValue(connectionError(FLDeviceConnectionErrorUndecodableArguments), ERROR));
    std::string sent;
    platform::Error error;
    (void)tellisService_->sendData(reply.data(), {tellis::TellisDefaultPairedDevice},
                                   tellis::TellisPriorityDefault,
                                   transportOptions(std::nullopt, false, &identifier), &sent, &error);
}

} // namespace fl
