// FLTileMessageQueue: a message queue that also indexes its waiting entries by the request
// identifier (the REQUEST_IDENTIFIER argument), so the queued traffic of a cancelled tile request
// can be removed. A message without one is queued and sent as usual but cannot be removed by it.
//
// Invariants: the index lock is never held together with the queue's lock, nor while the base
// class or a handler runs; an entry leaving the queue in any way leaves the index too.
#pragma once

#include <FLConnection/message_queue.h>

#include <map>
#include <string>
#include <vector>

namespace fl {

class FLTileMessageQueue : public FLMessageQueue {
public:
    void enqueueMessage(MessagePtr message, SendOptions options, ReplyCallback reply) override;
    void enqueueReply(ReplyPtr reply, MessagePtr request, SendOptions options) override;

    bool removeMessageForRequestIdentifier(const std::string &identifier);
    bool removeReplyForRequestIdentifier(const std::string &identifier);
    bool removeAllForRequestIdentifier(const std::string &identifier);

protected:
    void entryLeft(const Entry &entry) override;

private:
    static std::optional<std::string> requestIdentifier(const MessagePtr &message);

    std::mutex mapLock_;
    std::map<std::string, std::vector<MessagePtr>> requestIdentifierToMessages_;
    std::map<std::string, ReplyPtr> requestIdentifierToReply_;
};

} // namespace fl
