// SRXXPCServer: entitlement check at accept, actions, replies from the completion callback.
#include <Ferrimond/constants.h>
#include <Ferrimond/log.h>
#include <Ferrimond/xpc_server.h>

#include <foundation/clock.h>
#include <foundation/device_root.h>
#include <foundation/format.h>

#include <fcntl.h>
#include <unistd.h>

using namespace platform::xpc;

namespace ferrimond {

// Accepts client connections that hold the required entitlement and turns their transfer requests
// into calls on the device. registerXPCServiceFor must succeed first, since it sets device_ and
// starts the listener. A request then runs from the client's handler to the device, whose
// completion callback rewrites the one-line status file and answers the client. mutex_ guards
// changes to clients_ while events are handled and is also held while a request is handed to the
// device.
void writeTransferStatusFile(const std::optional<std::string> &lastStatus) {
    const std::string line = platform::format("%@: %@\n", platform::Clock::now(),
                                              lastStatus ? *lastStatus : std::string("no status"));
    // Written in place; a missing "DiagnosticLogs" folder only means no file.
    auto fd =
        platform::device::openFile(kStatusFile, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0644);
    if (!fd.ok())
        return;
    (void)!::write(*fd, line.data(), line.size());
    ::close(*fd);
}

// The event handlers hold this as a plain pointer, so they must not run once the object is gone.
// The listener is cancelled first to stop new clients before the existing ones are cancelled.
SRXXPCServer::~SRXXPCServer() {
    if (listener_)
        listener_->cancel();
    for (auto &client : clients_)
        client->cancel();
}

// Registers once: a second call returns false and keeps the first device. A failed listen leaves
// both members unset, so the call can be repeated. A null queue means the main queue, and the
// chosen queue serves the listener and its clients alike.
bool SRXXPCServer::registerXPCServiceFor(std::shared_ptr<SRXProxyingDevice> device,
                                         platform::QueueRef queue) {
    if (listener_)
        return false;
    if (!queue)
        queue = platform::Queue::main();
    auto listener = Listener::create(kClientService, queue);
    if (!listener.ok()) {
        logf(kError, "SRX XPCService: cannot listen on %@: %@", kClientService, listener.error());
        return false;
    }
    device_ = std::move(device);
    listener_ = *listener;
    listener_->setEventHandler([this, queue](const ListenerEvent &event) {
        logf(kDebug, "%s", "SRX XPCService: got client event handler");
        if (!event.connection) {
            logf(kDebug, "SRX XPCService: unexpected event type: %p", static_cast<const void *>(&event));
            return;
        }
        const ConnectionRef client = event.connection;
        const auto &peer = client->peer();
        // A connection without peer details counts as unentitled and is logged with pid -1. It is
        // cancelled before it gets a message handler or is resumed.
        if (!peer || !peer->hasEntitlement(kClientEntitlement)) {
            logf(kError, "SRX XPCService: client %d lacks entitlement",
                 peer ? static_cast<int>(peer->pid) : -1);
            client->cancel();
            return;
        }
        logf(kDebug, "%s", "SRX XPCService: got client connection");
        // The handler is stored in the connection itself, so a strong reference here would keep
        // the connection alive for ever.
        std::weak_ptr<Connection> weak = client;
        client->setTargetQueue(queue);
        client->setEventHandler([this, weak](const Event &e) {
            if (auto c = weak.lock())
                handleClientMessage(c, e);
        });
        {
            std::lock_guard lock(mutex_);
            clients_.push_back(client);
        }
        // Resumed last, once the queue, the handler and the entry in clients_ are in place for the
        // first message.
        client->resume();
    });
    listener_->resume();
    return true;
}

void SRXXPCServer::handleClientMessage(const ConnectionRef &client, const Event &event) {
    if (const Message *message = event.message()) {
        const std::string *action = message->string("action");
        logf(kDebug, "SRX XPCService: got XPC action: %s", action ? action->c_str() : "(null)");
        // This is a prefix match on 18 characters: "requestLogTransferNow" is accepted as well,
        // "requestLog" is not. An unknown action is logged and gets no reply.
        if (action && action->compare(0, 18, "requestLogTransfer") == 0 && action->size() >= 18) {
            handleAction_requestLogTransfer(client, *message);
            return;
        }
        logf(kError, "SRX XPCService: unknown action: %s", action ? action->c_str() : "(null)");
        return;
    }
    if (auto error = event.error()) {
        if (*error == ConnectionError::Invalid) {
            logf(kInfo, "%s", "SRX XPCService: XPC client went away");
            std::lock_guard lock(mutex_);
            // The caller's locked reference keeps the connection alive until the handler returns,
            // even when this drops the one in clients_. Errors other than Invalid leave the client
            // listed.
            std::erase(clients_, client);
        } else {
            logf(kError, "SRX XPCService: received XPC error event: %s", errorDescription(*error));
        }
        return;
    }
    logf(kError, "SRX XPCService: unknown XPC type: %p", static_cast<const void *>(event.other()));
}

void SRXXPCServer::handleAction_requestLogTransfer(const ConnectionRef &client, const Message &request) {
    const int64_t group = request.int64("logGroup").value_or(0);
    logf(kDebug, "SRX XPCService: got log transfer request: %ld", static_cast<long>(group));
    std::lock_guard lock(mutex_);
    // With no companion the client is answered at once, and the status file is left untouched.
    if (!device_->hasAvailableCompanion()) {
        Message reply;
        reply.setInt64("status", kStatusAbandoned);
        (void)client->reply(request, reply);
        return;
    }
    std::weak_ptr<SRXProxyingDevice> device = device_;
    // Client and request are captured by value because the callback can outlive this call. The
    // device is held weakly so that its own callback does not keep it alive; if it has gone, the
    // file says "no status" but the client still gets the status number. The callback must not
    // take mutex_, which is held during this call.
    device_->requestLogTransfer(group, [client, request, device](int64_t status) {
        auto d = device.lock();
        const std::optional<std::string> last = d ? d->lastStatus() : std::nullopt;
        logf(kInfo, "SRX XPCService: ProxyingDevice reported update: %@, status: %ld",
             last ? platform::Value(*last) : platform::Value(), static_cast<long>(status));
        // Written before the reply, so a client that reads the file on being answered finds this
        // transfer's line.
        writeTransferStatusFile(last);
        Message reply;
        reply.setInt64("status", status);
        (void)client->reply(request, reply);
    });
}

} // namespace ferrimond
