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
    void record(const std::string &operation);

    mutable std::mutex mutex_;
    platform::ClockCondition arrived_;
    std::vector<std::string> received_;
    std::shared_ptr<platform::xpc::InterfaceConnection> connection_;
};

} // namespace brindlecap_host
