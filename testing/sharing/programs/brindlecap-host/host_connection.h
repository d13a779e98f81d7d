// The host side of one view-service connection: it sends the host's calls and records, prints and
// answers the service's calls to the host as they arrive.
#pragma once

#include <foundation/clock.h>
#include <foundation/value.h>
#include <xpc/interface.h>

#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace brindlecap_host {

class HostConnection {
public:
    explicit HostConnection(const std::string &service);
    ~HostConnection();
    void call(const std::string &operation, platform::Value arguments = {});
    // Waits (platform clock) until the service has sent `operation`; false when it has not by then.
    bool waitFor(const std::string &operation, platform::Duration timeout);
    std::vector<std::string> received() const;

private:
    // What the service's calls write. Their handlers hold it, since a call already on the
    // connection's queue may still run while the connection is being invalidated.
    struct Received {
        mutable std::mutex mutex;
        platform::ClockCondition arrived;
        std::vector<std::string> operations;
        void record(const std::string &operation);
    };

    std::shared_ptr<Received> received_ = std::make_shared<Received>();
    std::shared_ptr<platform::xpc::InterfaceConnection> connection_;
};

} // namespace brindlecap_host
