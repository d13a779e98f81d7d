/*
 * Holds messages and replies that wait to be sent, first in first out, and separately counts the
 * payloads in flight so that a sender can ask whether to send now or enqueue. Entries come in
 * through append and leave by dequeuing, removal or overflow, and each way out calls entryLeft so
 * that a subclass can keep its own records in step. The in-flight count is not tied to the
 * entries: the sender reports willSendPayloadWithSize and later didSendPayloadWithSize with the
 * same size. Handlers and reply callbacks run after queueLock_ is released, so they may call back
 * into the queue.
 */
#include <FLConnection/message_queue.h>

#include <Skorvath/log.h>
#include <foundation/clock.h>

#include <algorithm>

namespace fl {

namespace {

constexpr const char *kCategory = "DeviceConnection";

double now() { return platform::Clock::now().secondsSinceReferenceDate; }

} // namespace

void FLMessageQueue::enqueueMessage(MessagePtr message, SendOptions options, ReplyCallback reply) {
    if (!message)
        return;
    Entry entry;
    entry.message = std::move(message);
    entry.options = std::move(options);
    entry.replyBlock = std::move(reply);
    append(std::move(entry));
}

// The request travels in the entry's message field, so an entry is a reply exactly when its reply
// field is set, whatever message holds.
void FLMessageQueue::enqueueReply(ReplyPtr reply, MessagePtr request, SendOptions options) {
    if (!reply)
        return;
    Entry entry;
    entry.reply = std::move(reply);
    entry.message = std::move(request);
    entry.options = std::move(options);
    append(std::move(entry));
}

void FLMessageQueue::append(Entry entry) {
    entry.enqueuedTime = now();
    size_t count = 0;
    {
        std::lock_guard lock(queueLock_);
        queue_.push_back(std::move(entry));
        count = queue_.size();
    }
    // With a maximum of 2, the third append sees a count of 3 and drops the oldest entry. Null
    // handlers turn the dequeue into a drop.
    if (count > maximumPending_.load()) {
        SKVLog(kCategory, platform::log::Level::Debug, "Too many enqueued messages. Dropping oldest");
        dequeueMessageIfPossible(nullptr, nullptr);
    }
}

void FLMessageQueue::dropped(const Entry &entry) {
    if (entry.replyBlock)
        entry.replyBlock(nullptr, connectionError(FLDeviceConnectionErrorDropped));
}

// Takes out the front entry even if no handler fits it. A message without a handler has its reply
// callback run with the dropped error, while a reply without one is discarded silently, as nobody
// waits on it here.
void FLMessageQueue::dequeueMessageIfPossible(const MessageHandler &onMessage, const ReplyHandler &onReply) {
    Entry entry;
    {
        std::lock_guard lock(queueLock_);
        if (queue_.empty())
            return;
        entry = std::move(queue_.front());
        queue_.pop_front();
    }
    entryLeft(entry);
    const double waited = now() - entry.enqueuedTime;
    if (entry.reply) {
        if (onReply)
            onReply(entry.reply, entry.message, entry.options, waited);
    } else if (onMessage) {
        onMessage(entry.message, entry.options, entry.replyBlock, waited);
    } else {
        dropped(entry);
    }
}

// Only answers the question and reserves nothing; willSendPayloadWithSize does the counting. With
// a count limit of 3, two payloads in flight allow another and three do not. Size is compared
// before the new payload is added, so with a limit of 1000 and 900 in flight, one more of whatever
// size may go.
bool FLMessageQueue::shouldSendNewPayload() {
    const uint32_t maxCount = maximumInFlightCount_.load();
    const uint32_t maxSize = maximumInFlightSize_.load();
    if (maxCount == kNoLimit && maxSize == kNoLimit)
        return true;
    uint32_t count = 0, size = 0;
    bool allowed = false;
    {
        std::lock_guard lock(queueLock_);
        count = inFlightPayloadsCount_;
        size = inFlightPayloadsSize_;
        allowed = size < maxSize && count < maxCount;
    }
    if (allowed)
        SKVLog(kCategory, platform::log::Level::Debug,
               "Allowing message/reply to send immediately (%i in-flight payloads, %i total bytes)", count,
               size);
    else
        SKVLog(kCategory, platform::log::Level::Debug,
               "Delaying message/reply send due to too many/too large in-flight payloads (%i in-flight "
               "payloads, %i "
               "total bytes)",
               count, size);
    return allowed;
}

void FLMessageQueue::willSendPayloadWithSize(uint32_t size) {
    std::lock_guard lock(queueLock_);
    inFlightPayloadsCount_ += 1;
    inFlightPayloadsSize_ += size;
}

void FLMessageQueue::didSendPayloadWithSize(uint32_t size) {
    bool countUnderflow = false, sizeUnderflow = false;
    {
        std::lock_guard lock(queueLock_);
        // Count and size are guarded separately, because unsigned subtraction below zero would
        // wrap to a huge value and block further sends under a limit. With 2 payloads and 10 bytes
        // in flight, reporting 15 leaves 1 payload and still 10 bytes.
        if (inFlightPayloadsCount_ == 0)
            countUnderflow = true;
        else
            inFlightPayloadsCount_ -= 1;
        if (inFlightPayloadsSize_ < size)
            sizeUnderflow = true;
        else
            inFlightPayloadsSize_ -= size;
    }
    if (countUnderflow)
        SKVLog(kCategory, platform::log::Level::Critical,
               "Trying to decrement message queue in-flight count, but would underflow! Ignoring...");
    if (sizeUnderflow)
        SKVLog(kCategory, platform::log::Level::Critical,
               "Trying to decrement message queue in-flight size, but would underflow! Ignoring...");
}

void FLMessageQueue::removeMessage(const MessagePtr &message) {
    if (!message)
        return;
    std::optional<Entry> removed;
    {
        std::lock_guard lock(queueLock_);
        // Matches by pointer, not content. Reply entries are skipped because they carry their
        // request as message and would otherwise be removed in its place.
        auto found = std::find_if(queue_.begin(), queue_.end(),
                                  [&](const Entry &e) { return !e.reply && e.message == message; });
        if (found == queue_.end())
            return;
        removed = std::move(*found);
        queue_.erase(found);
    }
    // The entry was moved out first, so the subclass hook and the reply callback both run without
    // queueLock_. The callback receives the dropped error.
    entryLeft(*removed);
    dropped(*removed);
}

// Unlike removeMessage this runs no callback, since enqueueReply stores none.
void FLMessageQueue::removeReply(const ReplyPtr &reply) {
    if (!reply)
        return;
    std::optional<Entry> removed;
    {
        std::lock_guard lock(queueLock_);
        auto found =
            std::find_if(queue_.begin(), queue_.end(), [&](const Entry &e) { return e.reply == reply; });
        if (found == queue_.end())
            return;
        removed = std::move(*found);
        queue_.erase(found);
    }
    entryLeft(*removed);
}

size_t FLMessageQueue::pendingCount() const {
    std::lock_guard lock(queueLock_);
    return queue_.size();
}

uint32_t FLMessageQueue::inFlightPayloadsCount() const {
    std::lock_guard lock(queueLock_);
    return inFlightPayloadsCount_;
}

uint32_t FLMessageQueue::inFlightPayloadsSize() const {
    std::lock_guard lock(queueLock_);
    return inFlightPayloadsSize_;
}

} // namespace fl
