// How a daemon's link reaches the other device: a device without a link configuration listens on
// "/run/tellis/link" (the socket 0600 in a 0700 folder); one with "/etc/tellis/link.plist" dials the
// host path it names, once a second on the platform clock while it has no link.
#pragma once

#include <TellisDaemon/endpoint.h>

#include <foundation/result.h>

#include <memory>

namespace tellis {

class LinkTransport {
public:
    static platform::Result<std::unique_ptr<LinkTransport>> start(std::shared_ptr<Endpoint> endpoint);
    virtual ~LinkTransport() = default;
};

// Connects to a listening stream socket by host path (however long the path is).
platform::Result<platform::xpc::FileDescriptor> dialLinkSocket(const std::string &hostPath);

} // namespace tellis
