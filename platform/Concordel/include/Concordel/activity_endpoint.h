// An activity's service end of a connection from the paired-sync daemon: the peer must hold the
// scheduler entitlement, the activity interface is exported with its begins handed on, and the
// daemon's progress interface is the remote one. What a service does with a begin is its own.
#pragma once

#include <xpc/connection.h>
#include <xpc/interface.h>

#include <functional>
#include <memory>

using CNYServedActivityConnection = std::shared_ptr<platform::xpc::InterfaceConnection>;

struct CNYActivityEndpointHandlers {
    // A peer without the entitlement (or none known), before its connection is cancelled.
    std::function<void(const std::optional<platform::xpc::PeerIdentity> &peer)> refused;
    // Each begin on a connection still served.
    std::function<void(const CNYServedActivityConnection &connection, const platform::xpc::Invocation &call)>
        begin;
    // The connection's end; null once nothing holds it any more.
    std::function<void(const CNYServedActivityConnection &connection)> invalidated;
};

// The served connection, not yet resumed (the caller holds it and resumes it), or null when the
// peer was refused. The handlers are called on the connection's queue, hold nothing of it, and are
// called only while `owner` (whose members they may use) is alive, which they hold meanwhile.
CNYServedActivityConnection CNYServeActivityConnection(const platform::xpc::ConnectionRef &connection,
                                                       std::weak_ptr<const void> owner,
                                                       CNYActivityEndpointHandlers handlers);
