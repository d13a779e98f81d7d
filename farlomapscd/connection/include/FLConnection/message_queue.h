// FLMessageQueue: the send queue of one message type. It limits how many payloads of the type, and
// how many bytes, are with the transport and not yet confirmed; what cannot go at once waits, and a
// pending limit drops the oldest waiting entry.
//
// Invariants: every operation is atomic under the queue's lock and handlers and callbacks run after
// it is released; a waiting entry holds an XPC transaction; a reply callback of an entry that leaves
// without being sent (dropped or removed) runs once with error 5, so no caller waits for ever.
#pragma once

#include <FLConnection/types.h>

#include <xpc/service.h>

#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>

namespace fl {

class FLMessageQueue {
public:
    using MessageHandler = std::function<void(MessagePtr, const SendOptions &, ReplyCallback, double waited)>;
    using ReplyHandler =
        std::function<void(ReplyPtr, MessagePtr request, const SendOptions &, double waited)>;

    static constexpr uint32_t kNoLimit = 0xFFFFFFFF;

    FLMessageQueue() = default;
    virtual ~FLMessageQueue() = default;
    FLMessageQueue(const FLMessageQueue &) = delete;
    FLMessageQueue &operator=(const FLMessageQueue &) = delete;

    virtual void enqueueMessage(MessagePtr message, SendOptions options, ReplyCallback reply);
    virtual void enqueueReply(ReplyPtr reply, MessagePtr request, SendOptions options);
    // The oldest entry to its handler; an entry without a handler is dropped.
    void dequeueMessageIfPossible(const MessageHandler &onMessage, const ReplyHandler &onReply);

    bool shouldSendNewPayload();
    void willSendPayloadWithSize(uint32_t size);
    void didSendPayloadWithSize(uint32_t size);

    // The first waiting entry holding exactly this object (identity).
    void removeMessage(const MessagePtr &message);
    void removeReply(const ReplyPtr &reply);

    uint32_t maximumPendingMessagesCount() const { return maximumPending_; }
    void setMaximumPendingMessagesCount(uint32_t count) { maximumPending_ = count; }
    uint32_t maximumInFlightMessagesCount() const { return maximumInFlightCount_; }
    void setMaximumInFlightMessagesCount(uint32_t count) { maximumInFlightCount_ = count; }
    uint32_t maximumInFlightMessagesSize() const { return maximumInFlightSize_; }
    void setMaximumInFlightMessagesSize(uint32_t size) { maximumInFlightSize_ = size; }

    size_t pendingCount() const;
    uint32_t inFlightPayloadsCount() const;
    uint32_t inFlightPayloadsSize() const;

protected:
    struct Entry {
        ReplyPtr reply;
        MessagePtr message;
        SendOptions options;
        ReplyCallback replyBlock;
        double enqueuedTime = 0;
        std::shared_ptr<platform::xpc::Transaction> transaction =
            std::make_shared<platform::xpc::Transaction>();
    };

    // Told of every entry as it leaves the queue (sent, dropped or removed), outside the lock.
    virtual void entryLeft(const Entry &) {}

private:
    void append(Entry entry);
    static void dropped(const Entry &entry);

    std::atomic<uint32_t> maximumPending_{kNoLimit};
    std::atomic<uint32_t> maximumInFlightCount_{kNoLimit};
    std::atomic<uint32_t> maximumInFlightSize_{kNoLimit};
    mutable std::mutex queueLock_;
    std::deque<Entry> queue_;
    uint32_t inFlightPayloadsCount_ = 0;
    uint32_t inFlightPayloadsSize_ = 0;
};

} // namespace fl
