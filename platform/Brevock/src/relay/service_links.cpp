// The relay's connections to services.
#include "service_links.h"

#include <Brevock/relay.h>
#include <Brevock/service.h>

#include <fcntl.h>

namespace Brevock::detail {

using platform::xpc::ConnectionRef;
using platform::xpc::FileDescriptor;

// Shares one messaging connection per service among concurrent hand-overs. Each attempt in
// handOver calls acquire, sends synchronously and calls release, which drops the connection when
// it ended or its last user is done; the mutex guards the map but is not held during the send.
ConnectionRef ServiceLinks::acquire(const std::string &service) {
    std::lock_guard lock(mutex_);
    Link &link = links_[service];
    if (!link.connection) {
        link.connection = platform::xpc::Connection::create(service);
        link.connection->setEventHandler([](const platform::xpc::Event &) {});
        link.connection->resume();
    }
    ++link.inFlight;
    return link.connection;
}

void ServiceLinks::release(const std::string &service, const ConnectionRef &connection, bool ended) {
    std::lock_guard lock(mutex_);
    Link &link = links_[service];
    --link.inFlight;
    // If A and B share a connection that ends, A drops it and its retry creates another. B's late
    // release then finds a different connection in the link and must not cancel it.
    if (link.connection == connection && (ended || link.inFlight == 0)) {
        link.connection->cancel();
        link.connection.reset();
    }
}

platform::xpc::Event ServiceLinks::handOver(const std::string &service, const platform::Value &info,
                                            int socket) {
    platform::xpc::Event answer = platform::xpc::Event::error(platform::xpc::ConnectionError::Invalid);
    for (int attempt = 0; attempt < 2; ++attempt) {
        ConnectionRef connection = acquire(service);
        platform::xpc::Message message;
        message.set(kHandOverCheckInKey, info);
        // Each attempt sends its own duplicate, leaving the caller's descriptor open for a retry.
        message.setFd(kHandOverSocketKey,
                      std::make_shared<const FileDescriptor>(::fcntl(socket, F_DUPFD_CLOEXEC, 0)));
        answer = connection->sendWithReplySync(message, kRequestTimeout);
        // A time-out is not retried: the service may still take the first message, and a second
        // would deliver the host twice.
        const bool ended = answer.isError() && answer.error() != platform::xpc::ConnectionError::TimedOut;
        release(service, connection, ended);
        if (!ended)
            break;
    }
    return answer;
}

} // namespace Brevock::detail
