/*
 * Adds an index by request identifier to the message queue, so that waiting messages and replies
 * can be withdrawn when only the identifier is known. The enqueue methods record an entry in the
 * index before handing it to the base queue, and entryLeft takes it out again whichever way it
 * leaves. The removal methods go the other way: they empty the index first and then remove the
 * entries from the base queue. mapLock_ guards both maps and is released before each call into the
 * base class, whose removals come back through entryLeft and take it again.
 */
#include <FLConnection/tile_message_queue.h>

#include <FLMessages/names.h>
#include <Skorvath/log.h>

#include <algorithm>

namespace fl {

namespace {

constexpr const char *kCategory = "DeviceConnection";

} // namespace

// Gives no value for a null message or a missing argument. Such entries are still queued but
// cannot be found by identifier.
std::optional<std::string> FLTileMessageQueue::requestIdentifier(const MessagePtr &message) {
    const FLArgument *argument = message ? message->argumentForTag(REQUEST_IDENTIFIER) : nullptr;
    return argument ? argument->stringValue() : std::nullopt;
}

void FLTileMessageQueue::enqueueMessage(MessagePtr message, SendOptions options, ReplyCallback reply) {
    // Indexed before queuing because the base class may drop an entry during the append, or
    // another thread may dequeue it at once; entryLeft must already find it, or a stale record
    // would stay behind.
    if (auto identifier = requestIdentifier(message)) {
        std::lock_guard lock(mapLock_);
        requestIdentifierToMessages_[*identifier].push_back(message);
    }
    FLMessageQueue::enqueueMessage(std::move(message), std::move(options), std::move(reply));
}

void FLTileMessageQueue::enqueueReply(ReplyPtr reply, MessagePtr request, SendOptions options) {
    if (!reply)
        return;
    if (auto identifier = requestIdentifier(request)) {
        std::lock_guard lock(mapLock_);
        // One reply is kept per identifier, so a later one replaces the earlier in the index while
        // both stay queued.
        requestIdentifierToReply_[*identifier] = reply;
    }
    FLMessageQueue::enqueueReply(std::move(reply), std::move(request), std::move(options));
}

// For a reply, entry.message is the request it answers, which supplies the identifier under which
// enqueueReply stored it.
void FLTileMessageQueue::entryLeft(const Entry &entry) {
    auto identifier = requestIdentifier(entry.message);
    if (!identifier)
        return;
    std::lock_guard lock(mapLock_);
    if (entry.reply) {
        auto found = requestIdentifierToReply_.find(*identifier);
        // The pointer check protects a newer reply: if R1 and then R2 were queued under one
        // identifier, R1 leaving must not erase the record of R2.
        if (found != requestIdentifierToReply_.end() && found->second == entry.reply)
            requestIdentifierToReply_.erase(found);
        return;
    }
    auto found = requestIdentifierToMessages_.find(*identifier);
    if (found == requestIdentifierToMessages_.end())
        return;
    auto &messages = found->second;
    // Erases a single occurrence, so a message queued twice keeps its second record. The
    // identifier goes once its list is empty, which lets the lookups treat presence as "something
    // is waiting".
    auto at = std::find(messages.begin(), messages.end(), entry.message);
    if (at != messages.end())
        messages.erase(at);
    if (messages.empty())
        requestIdentifierToMessages_.erase(found);
}

bool FLTileMessageQueue::removeMessageForRequestIdentifier(const std::string &identifier) {
    std::vector<MessagePtr> messages;
    {
        std::lock_guard lock(mapLock_);
        auto found = requestIdentifierToMessages_.find(identifier);
        if (found == requestIdentifierToMessages_.end())
            return false;
        // Taking the whole list out first means the entryLeft calls made by removeMessage find no
        // record and return early. Each message still queued has its reply callback run with the
        // dropped error.
        messages = std::move(found->second);
        requestIdentifierToMessages_.erase(found);
    }
    SKVLog(kCategory, platform::log::Level::Debug, "Removing enqueued message for request identifier: %@",
           identifier);
    for (const MessagePtr &message : messages)
        removeMessage(message);
    // True means the index held the identifier, even if another thread dequeued the entry in the
    // meantime.
    return true;
}

bool FLTileMessageQueue::removeReplyForRequestIdentifier(const std::string &identifier) {
    ReplyPtr reply;
    {
        std::lock_guard lock(mapLock_);
        auto found = requestIdentifierToReply_.find(identifier);
        if (found == requestIdentifierToReply_.end())
            return false;
        reply = std::move(found->second);
        requestIdentifierToReply_.erase(found);
    }
    SKVLog(kCategory, platform::log::Level::Debug, "Removing enqueued reply for request identifier: %@",
           identifier);
    removeReply(reply);
    return true;
}

bool FLTileMessageQueue::removeAllForRequestIdentifier(const std::string &identifier) {
    std::vector<MessagePtr> messages;
    ReplyPtr reply;
    bool found = false;
    {
        // Both maps are emptied under one lock, so no enqueue can slip in between looking for
        // messages and looking for the reply.
        std::lock_guard lock(mapLock_);
        if (auto m = requestIdentifierToMessages_.find(identifier); m != requestIdentifierToMessages_.end()) {
            messages = std::move(m->second);
            requestIdentifierToMessages_.erase(m);
            found = true;
        }
        if (auto r = requestIdentifierToReply_.find(identifier); r != requestIdentifierToReply_.end()) {
            reply = std::move(r->second);
            requestIdentifierToReply_.erase(r);
            found = true;
        }
    }
    if (!found)
        return false;
    SKVLog(kCategory, platform::log::Level::Debug,
           "Removing enqueued messages/reply for request identifier: %@", identifier);
    for (const MessagePtr &message : messages)
        removeMessage(message);
    // The reply is null when only messages were found, and removeReply ignores null.
    removeReply(reply);
    return true;
}

} // namespace fl
