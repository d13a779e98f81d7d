// The in-process host harness of remote view controllers.
#include <Panelry/remote_view_controller.h>

#include <dispatch/queue.h>

namespace Panelry {

// The service is stored before attachHost runs, so the harness is complete if the service uses it
// while attaching. A null service gives a harness attached to nothing.
std::shared_ptr<RemoteHostHarness>
RemoteHostHarness::connect(const std::shared_ptr<RemoteViewService> &service, const AuditToken &token) {
    auto harness = std::make_shared<RemoteHostHarness>();
    harness->service_ = service;
    if (service)
        service->attachHost(harness, token);
    return harness;
}

// Returns before the service sees the call. The queued block holds the service weakly, so a call
// still waiting when the service goes away is dropped.
void RemoteHostHarness::call(const std::string &operation, platform::Value arguments) {
    std::weak_ptr<RemoteViewService> weak = service_;
    platform::Queue::main()->async([weak, operation, arguments = std::move(arguments)] {
        if (auto service = weak.lock())
            service->handleHostCall(operation, arguments);
    });
}

// Only records the message; the completion is kept beside it and isn't run here.
void RemoteHostHarness::send(const std::string &operation, const platform::Value &arguments,
                             std::function<void()> completion) {
    received_.push_back({operation, arguments, std::move(completion)});
}

} // namespace Panelry
