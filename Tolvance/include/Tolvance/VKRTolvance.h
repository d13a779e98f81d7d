// The object exported to each accepted connection, and the delegate of the service's listener.
//
// Invariants:
// - checkAvailabilityWithReply: calls its reply block exactly once, with getSessionID's answer,
//   while an xpc::Transaction keeps the process from exiting; a caller gone meanwhile is answered
//   into nothing and the service goes on serving.
// - A connection is accepted only when its peer holds kTolvanceClientEntitlement; others are
//   cancelled and logged at level 4 with their pid and executable, and nothing reaches the server.
// - Each accepted connection runs on a serial queue of its own, so one call's wait for the server
//   blocks no other caller.
#pragma once

#include <Tolvance/VKRTolvanceProtocol.h>

#include <xpc/connection_set.h>
#include <xpc/listener.h>

#include <foundation/result.h>

#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace Tolvance {

class VKRTolvance {
public:
    using Reply = std::function<void(const std::optional<std::string> &answer)>;

    void checkAvailabilityWithReply(const Reply &reply);
    // A new object answering VKRTolvanceProtocol.
    static platform::xpc::ExportedObjectRef exportedObject();
};

class ServiceDelegate : public std::enable_shared_from_this<ServiceDelegate> {
public:
    bool listenerShouldAcceptNewConnection(const platform::xpc::ConnectionRef &connection);
    // The connections accepted and not yet invalidated.
    size_t connectionCount() const;

private:
    platform::xpc::InterfaceConnectionSet connections_;
};

// The service listener of kTolvanceServiceName with `delegate` deciding on every new connection,
// resumed.
platform::Result<platform::xpc::ListenerRef>
startServiceListener(const std::shared_ptr<ServiceDelegate> &delegate);

} // namespace Tolvance
