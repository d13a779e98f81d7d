// How the messaging library reaches its daemon: over "com.corvane.tellisd" by default, or, where a
// test installed a factory, straight into a daemon engine in the same process (tellis::testing::Pair).
//
// Invariants: a transport hands events over in the order the daemon sent them; `interrupted` says
// the daemon went away (what was asked of it is to be asked again of the next one, which the next
// request starts).
#pragma once

#include <xpc/message.h>

#include <dispatch/queue.h>

#include <foundation/result.h>

#include <functional>
#include <memory>

namespace tellis {

class ClientTransport {
public:
    virtual ~ClientTransport() = default;
    virtual void setHandlers(std::function<void(platform::xpc::Message event)> event,
                             std::function<void()> interrupted) = 0;
    // The queue events are best handed over on (before the first request); a transport may ignore it.
    virtual void setEventQueue(platform::QueueRef) {}
    // Waits for the daemon's reply. Errors: the daemon cannot be reached, or went away meanwhile.
    virtual platform::Result<platform::xpc::Message> request(platform::xpc::Message request) = 0;
    virtual void requestAsync(platform::xpc::Message request,
                              std::function<void(platform::Result<platform::xpc::Message>)> reply) = 0;
    // A request that wants no reply.
    virtual void post(platform::xpc::Message message) = 0;
    virtual void close() = 0;
};

using ClientTransportFactory = std::function<std::shared_ptr<ClientTransport>()>;

std::shared_ptr<ClientTransport> makeClientTransport();
// Replaces how transports are made (null restores the daemon's).
void setClientTransportFactory(ClientTransportFactory factory);

// A request to the daemon outside any service (the frameworks on the link use it); `completion`
// runs on `queue` with the reply's body, or the error it carried.
void controlRequest(platform::xpc::Message request, platform::QueueRef queue,
                    std::function<void(platform::Result<platform::Value>)> completion);

} // namespace tellis
