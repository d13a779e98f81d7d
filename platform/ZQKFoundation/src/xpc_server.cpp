/*
 * Wraps a named listener whose event handler either reports a lost registration or takes in a new
 * peer. The listener's handler owns the shared state, and the state owns the accepted peers until
 * each becomes invalid. Peer handlers hold only weak references to both, which avoids a cycle of
 * peer, handler and state.
 */
#include <ZQKFoundation/xpc_server.h>

#include <vector>

namespace zqk {

using namespace platform::xpc;

platform::Result<std::shared_ptr<ZQKXPCServer>>
ZQKXPCServer::create(std::string name, platform::QueueRef queue, Handlers handlers) {
    auto listener = Listener::create(std::move(name), queue);
    if (!listener.ok())
        return listener.error();
    // Peers live until they are invalid; everything here runs on the server's queue.
    struct State {
        Handlers handlers;
        std::vector<ConnectionRef> peers;
    };
    auto shared = std::make_shared<State>(State{std::move(handlers), {}});
    (*listener)->setEventHandler([shared, queue](const ListenerEvent &event) {
        if (!event.connection) {
            if (event.error == ListenerError::RegistrationLost && shared->handlers.authPortDied)
                shared->handlers.authPortDied();
            return;
        }
        ConnectionRef peer = event.connection;
        // The check comes before the peer gets a handler or is resumed, so a refused peer has no
        // way to deliver a message.
        if (shared->handlers.acceptPeer && !shared->handlers.acceptPeer(peer)) {
            peer->cancel();
            return;
        }
        std::weak_ptr<Connection> weak = peer;
        peer->setTargetQueue(queue);
        std::weak_ptr<State> state = shared;
        peer->setEventHandler([state, weak](const Event &e) {
            // Both locks hold for the whole call, so the erase below cannot destroy the connection
            // while its handler is still using it.
            auto s = state.lock();
            auto connection = weak.lock();
            if (!s || !connection)
                return;
            if (s->handlers.peerEvent)
                s->handlers.peerEvent(connection, e);
            // Erased after peerEvent has run, so the handler also sees the final Invalid event;
            // other errors leave the peer in place.
            if (e.error() == ConnectionError::Invalid)
                std::erase(s->peers, connection);
        });
        // Stored and fully set up before resume, as events may arrive from then on.
        shared->peers.push_back(peer);
        peer->resume();
    });
    return std::shared_ptr<ZQKXPCServer>(new ZQKXPCServer(std::move(listener).value()));
}

void ZQKXPCServer::resume() { listener_->resume(); }
void ZQKXPCServer::cancel() { listener_->cancel(); }
const std::string &ZQKXPCServer::name() const { return listener_->name(); }

void setIfPresent(Message &message, const std::string &key, const std::optional<std::string> &text) {
    // Tests presence, not content: an empty string is still written under its key.
    if (text)
        message.setString(key, *text);
}

void setIfPresent(Message &message, const std::string &key, const std::optional<platform::Data> &data) {
    if (data)
        message.setData(key, *data);
}

} // namespace zqk
