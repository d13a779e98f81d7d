// Remote view controllers, service side: a view service's root controller gets host calls on the
// main queue, knows its host's audit token (the connection's; all zero without one) and sends calls
// back through the host proxy. In process, a host harness plays the host.
//
// Invariants: host calls always run on the main queue, in the order sent; calls to the host are
// recorded by the harness in order.
#pragma once

#include <Panelry/view_controller.h>

#include <foundation/value.h>

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace Panelry {

using AuditToken = std::array<uint8_t, 32>;

// The host as the service sees it: named calls with arguments.
class RemoteHostProxy {
public:
    virtual ~RemoteHostProxy() = default;
    virtual void send(const std::string &operation, const platform::Value &arguments,
                      std::function<void()> completion = {}) = 0;
};

// What a view service's root controller mixes in.
class RemoteViewService {
public:
    virtual ~RemoteViewService() = default;
    const AuditToken &hostAuditToken() const { return token_; }
    std::shared_ptr<RemoteHostProxy> remoteViewControllerProxy() const { return proxy_; }
    // Called before the service's view appears in the host (the service may check its host).
    virtual void willAppearInRemoteViewController() {}
    // A host call (already on the main queue).
    virtual void handleHostCall(const std::string &operation, const platform::Value &arguments) = 0;

    // Connection plumbing: the harness (or the messaging layer) attaches the host.
    void attachHost(std::shared_ptr<RemoteHostProxy> proxy, const AuditToken &token) {
        proxy_ = std::move(proxy);
        token_ = token;
    }

private:
    std::shared_ptr<RemoteHostProxy> proxy_;
    AuditToken token_{};
};

// The in-process host: sends host calls to the service on the main queue and records the calls
// the service sends back.
class RemoteHostHarness : public RemoteHostProxy, public std::enable_shared_from_this<RemoteHostHarness> {
public:
    struct Call {
        std::string operation;
        platform::Value arguments;
        std::function<void()> completion;
    };
    static std::shared_ptr<RemoteHostHarness> connect(const std::shared_ptr<RemoteViewService> &service,
                                                      const AuditToken &token = {});
    // Queues a host call on the main queue.
    void call(const std::string &operation, platform::Value arguments = {});
    void send(const std::string &operation, const platform::Value &arguments,
              std::function<void()> completion = {}) override;
    const std::vector<Call> &received() const { return received_; }

private:
    std::weak_ptr<RemoteViewService> service_;
    std::vector<Call> received_;
};

} // namespace Panelry
