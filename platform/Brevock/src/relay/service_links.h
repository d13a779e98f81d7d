// The relay's messaging connections to the services it hands hosts to. One connection per service
// serves every hand-over under way at once, so hosts that arrive together cost one connection; it is
// cancelled as soon as no hand-over is under way, so a service's idle time counts from the moment
// the last host was handed over (a connection kept a little longer would make every idle exit late
// by that much, and by however late the service notices it went).
#pragma once

#include <xpc/connection.h>

#include <foundation/value.h>

#include <map>
#include <mutex>
#include <string>

namespace Brevock::detail {

class ServiceLinks {
public:
    // Hands `socket` with `info` to `service`: the service's answer, or an error event. A connection
    // that ended (the service exited meanwhile) is replaced once.
    platform::xpc::Event handOver(const std::string &service, const platform::Value &info, int socket);

private:
    struct Link {
        platform::xpc::ConnectionRef connection;
        int inFlight = 0;
    };
    platform::xpc::ConnectionRef acquire(const std::string &service);
    void release(const std::string &service, const platform::xpc::ConnectionRef &connection, bool ended);

    std::mutex mutex_;
    std::map<std::string, Link> links_;
};

} // namespace Brevock::detail
