// The service side of Brevock: a service checks in by name with a handler that is called once per
// host connection, with the connection and its check-in information ({"ClientName", "HostID"}).
//
// Connections arrive two ways. Over local messaging, the relay (`brevockd`) sends the service one
// message carrying the host's socket as a descriptor; only a peer holding the relay entitlement may
// hand over, and anyone else is refused and logged. In-process, connectInProcess hands the service
// end of a socket pair to the handler checked in under that name in this process.
//
// Invariants: the handler runs on a global queue, once per connection; the process holds a
// transaction from the hand-over until the handler has been called.
#pragma once

#include <Brevock/connection.h>

#include <xpc/descriptor.h>
#include <xpc/listener.h>

#include <foundation/result.h>
#include <foundation/value.h>

#include <functional>
#include <memory>
#include <string>

namespace Brevock {

inline constexpr const char *kClientNameKey = "ClientName";
inline constexpr const char *kHostIDKey = "HostID";
// Held by the relay: the one peer a service takes host connections from.
inline constexpr const char *kRelayEntitlement = "com.corvane.private.brevock.relay";
// The hand-over message: {"CheckInInfo": dictionary, "Socket": descriptor}; answered {"Accepted": true}
// or {"Error": text}.
inline constexpr const char *kHandOverCheckInKey = "CheckInInfo";
inline constexpr const char *kHandOverSocketKey = "Socket";
inline constexpr const char *kHandOverAcceptedKey = "Accepted";
inline constexpr const char *kHandOverErrorKey = "Error";

using ConnectionHandler = std::function<void(BrevockConnectionRef connection, platform::Value checkInInfo)>;

class ServiceCheckIn {
public:
    // Serves `name` over local messaging and in-process. Fails when the name cannot be served.
    static platform::Result<std::shared_ptr<ServiceCheckIn>> checkIn(std::string name,
                                                                     ConnectionHandler handler);
    ~ServiceCheckIn();
    ServiceCheckIn(const ServiceCheckIn &) = delete;
    ServiceCheckIn &operator=(const ServiceCheckIn &) = delete;

    const std::string &name() const { return name_; }
    void cancel();

    ServiceCheckIn(std::string name, ConnectionHandler handler);

private:
    void accept(const platform::xpc::ConnectionRef &connection);

    std::string name_;
    ConnectionHandler handler_;
    platform::xpc::ListenerRef listener_;
};

// Calls `handler` with a connection over `socket` on a global queue, holding a transaction until then.
void deliverConnection(const ConnectionHandler &handler, platform::xpc::FileDescriptor socket,
                       platform::Value checkInInfo);

// The in-process form: the host's end of a socket pair whose other end went to the handler checked
// in as `name` in this process; an error when none is.
platform::Result<platform::xpc::FileDescriptor> connectInProcess(const std::string &name,
                                                                 platform::Value checkInInfo);

} // namespace Brevock
