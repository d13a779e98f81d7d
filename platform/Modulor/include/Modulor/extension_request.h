// The host side of a view extension's request: connects to the view service, begins the request
// with its input items and reports how it ended.
//
// Invariants: `ended` runs exactly once: with the result items when the service completes (the host
// answers the completion with `expired`), with the service's error (or none) when it cancels, or
// with the connection's error when the connection ends first.
#pragma once

#include <Modulor/extension_context.h>

#include <xpc/interface.h>

#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

class ModulorExtensionRequest : public std::enable_shared_from_this<ModulorExtensionRequest> {
public:
    struct Outcome {
        bool completed = false;
        std::vector<ModulorExtensionItem> items;
        std::optional<platform::Error> error;
    };
    using Ended = std::function<void(const Outcome &)>;

    static std::shared_ptr<ModulorExtensionRequest> begin(const std::string &service,
                                                          std::vector<ModulorExtensionItem> items,
                                                          Ended ended, bool expired = false);
    void invalidate();

private:
    void end(const Outcome &outcome);
    std::shared_ptr<platform::xpc::InterfaceConnection> connection_;
    std::mutex mutex_;
    Ended ended_;
    bool expired_ = false;
};
