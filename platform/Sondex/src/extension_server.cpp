// Serving a provider: peers checked at accept, one request at a time, delete-on-attach kept per
// connection.
#include <Sondex/extension_server.h>
#include <Sondex/log.h>

#include <foundation/files.h>
#include <xpc/service.h>

using platform::Value;
using namespace platform::xpc;

// Serves one provider to host programs over a named service. The listener hands each new
// connection to accept, which refuses peers without the host entitlement and routes the rest to
// received, where a request is decoded, answered through the provider and replied to. Listener and
// connections share one serial queue, so provider calls do not overlap and the handlers use
// connections_ and marked_ without a lock. Paths of items marked delete-on-attach gather per
// connection and are removed when the host reports them attached or its connection ends. Objects
// must come from start, because accept relies on shared_from_this.
SDQExtensionServer::SDQExtensionServer(std::string identifier, std::shared_ptr<SDQExtensionProvider> provider)
    : identifier_(std::move(identifier)), provider_(std::move(provider)),
      work_(platform::Queue::serial("com.corvane.Sondex.provider")) {}

SDQExtensionServer::~SDQExtensionServer() { cancel(); }

// When the listener cannot be created, the macro returns that error and the half-made server is
// destroyed on the way out.
platform::Result<std::shared_ptr<SDQExtensionServer>>
SDQExtensionServer::start(std::string identifier, std::shared_ptr<SDQExtensionProvider> provider) {
    auto server = std::make_shared<SDQExtensionServer>(identifier, std::move(provider));
    PLATFORM_TRY_ASSIGN(server->listener_, Listener::create(identifier, server->work_));
    // The server owns the listener and the listener keeps this handler, so a strong reference here
    // would keep the server alive for good.
    std::weak_ptr<SDQExtensionServer> weak = server;
    server->listener_->setEventHandler([weak](const ListenerEvent &event) {
        if (auto self = weak.lock(); self && event.connection)
            self->accept(event.connection);
    });
    // Resumed last, so that no connection can arrive before the handler is in place.
    server->listener_->resume();
    return server;
}

void SDQExtensionServer::cancel() {
    // Null when start failed to create the listener; the destructor still comes through here.
    if (listener_)
        listener_->cancel();
}

void SDQExtensionServer::accept(const ConnectionRef &connection) {
    const auto &peer = connection->peer();
    // A connection whose peer is unknown is refused just like one without the entitlement; the log
    // then shows pid 0 and "(unknown)".
    if (!peer || !peer->hasEntitlement(SDQExtensionHostEntitlement)) {
        SDQLog(kSDQLogFailure, "Refused a caller without %@: pid %d, %@", SDQExtensionHostEntitlement,
               peer ? static_cast<int64_t>(peer->pid) : int64_t(0),
               peer ? peer->executable : std::string("(unknown)"));
        connection->cancel();
        return;
    }
    // This map holds the server's strong reference to the connection, since the handler below
    // holds only a weak one. received drops the entry when the connection ends.
    connections_[connection.get()] = connection;
    std::weak_ptr<SDQExtensionServer> weak = shared_from_this();
    std::weak_ptr<Connection> weakConnection = connection;
    // Moves the connection's events onto the listener's serial queue before it is resumed, which
    // is what keeps the two maps free of races.
    connection->setTargetQueue(work_);
    connection->setEventHandler([weak, weakConnection](const Event &event) {
        auto self = weak.lock();
        auto peerConnection = weakConnection.lock();
        if (self && peerConnection)
            self->received(peerConnection, event);
    });
    connection->resume();
}

void SDQExtensionServer::removeMarked(const Connection *connection) {
    auto it = marked_.find(connection);
    if (it == marked_.end())
        return;
    // A file that cannot be removed is logged and passed over, so the others still go. The list is
    // erased either way and no removal is tried twice.
    for (const auto &path : it->second)
        if (auto removed = platform::files::removeItem(path); !removed.ok())
            SDQLog(kSDQLogFailure, "Could not remove %@ after attaching: %@", path,
                   removed.error().localizedDescription());
    marked_.erase(it);
}

void SDQExtensionServer::received(const ConnectionRef &connection, const Event &event) {
    if (!event.isMessage()) {
        // The host went away (or the program is ending): its answer's marked files go with it.
        removeMarked(connection.get());
        // Both maps are keyed by the connection's address. The marked paths must be gone before
        // the connection is released, or a later connection at the same address would inherit
        // them.
        connections_.erase(connection.get());
        return;
    }
    Transaction transaction;
    const Message &request = *event.message();
    auto decoded = SDQWire::decodeRequest(request.value());
    Value reply;
    if (!decoded.ok()) {
        reply = SDQWire::encodeError(decoded.error().localizedDescription());
    } else if (decoded->operation == SDQWire::Operation::Attached) {
        removeMarked(connection.get());
        reply = SDQWire::encodeValue(Value(true));
    } else {
        // The index makes an empty list on the connection's first request. answer appends to it,
        // so the paths of several list requests add up: two answers with 2 and 1 marked items
        // leave 3 paths for a single Attached to remove.
        reply = answer(*provider_, *decoded, marked_[connection.get()]);
    }
    // The operation has been carried out by now even when the host wants no reply.
    if (!request.wantsReply())
        return;
    // An answer too large to send still ends the host's wait.
    if (auto sent = connection->reply(request, Message(std::move(reply))); !sent.ok())
        (void)connection->reply(request, Message(SDQWire::encodeError(sent.error().localizedDescription())));
}

Value SDQExtensionServer::answer(SDQExtensionProvider &provider, const SDQWire::Request &request,
                                 std::vector<std::string> &marked) {
    using SDQWire::Operation;
    switch (request.operation) {
    case Operation::Info:
        return SDQWire::encodeInfo(provider.info());
    case Operation::IsLoggingEnabled:
        return SDQWire::encodeValue(Value(provider.isLoggingEnabled()));
    case Operation::CanEnableLogging:
        return SDQWire::encodeValue(Value(provider.canEnableLogging()));
    case Operation::EnableLogging:
        provider.enableLogging();
        return SDQWire::encodeValue(Value(true));
    case Operation::DisableLogging:
        provider.disableLogging();
        return SDQWire::encodeValue(Value(true));
    case Operation::AttachmentList:
    case Operation::AttachmentsWithParams: {
        SDQAttachmentArray entries = request.operation == Operation::AttachmentList
                                         ? provider.attachmentList()
                                         : provider.attachmentsWithParams(request.parameters);
        // Flattened so that marked items inside groups are found too. The paths are noted before
        // the reply is sent, so they are removed even if the host goes away without confirming.
        for (const auto &item : SDQFlattenAttachments(entries))
            if (item->deleteOnAttach)
                marked.push_back(item->devicePath());
        return SDQWire::encodeItems(entries);
    }
    // received deals with Attached before it calls answer; the case completes the switch and falls
    // to the plain true below.
    case Operation::Attached:
        break;
    }
    return SDQWire::encodeValue(Value(true));
}
