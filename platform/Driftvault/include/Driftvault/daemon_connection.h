// The connection to the cloud-documents daemon ("com.corvane.tessel") that plug-ins use: one
// process-wide secondary connection over [xpc], made again after it became invalid.
//
// Invariants: a request's reply handler runs exactly once: with the daemon's error, with nothing
// when the daemon answered without one, or with the connection's error when no answer can come.
// Requests in flight are counted so a host can wait for their answers before it ends.
#pragma once

#include <foundation/clock.h>
#include <foundation/error.h>
#include <xpc/interface.h>

#include <functional>
#include <optional>

namespace Driftvault {

inline constexpr const char *kDaemonServiceName = "com.corvane.tessel";

// The daemon's interface as the framework calls it.
platform::xpc::InterfaceRef DVTDaemonInterface();

class DVTDaemonConnection {
public:
    using ErrorReply = std::function<void(const std::optional<platform::Error> &)>;

    static DVTDaemonConnection &secondaryConnection();

    // `skarveDriftvaultAppsWithReply:`: the daemon ends the applications using cloud documents.
    void skarveDriftvaultAppsWithReply(ErrorReply reply);

    // Waits (platform clock) until no request is in flight or `limit` passed; true when none is.
    bool waitForOutstandingReplies(platform::Duration limit);

private:
    DVTDaemonConnection() = default;
    platform::xpc::RemoteProxyRef proxy(std::function<void(const platform::Error &)> errorHandler);
};

} // namespace Driftvault
