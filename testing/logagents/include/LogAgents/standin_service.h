// A stand-in's service: every request of every client goes to one handler, on one queue. The
// clients, and the requests the handler keeps unanswered, live until the service ends.
#pragma once

#include <dispatch/queue.h>
#include <foundation/result.h>
#include <xpc/connection.h>
#include <xpc/listener.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace logagents {

class StandinService {
public:
    using Handler = std::function<void(StandinService &service, const platform::xpc::ConnectionRef &client,
                                       const platform::xpc::Message &request)>;

    static platform::Result<std::unique_ptr<StandinService>> start(const std::string &name,
                                                                   platform::QueueRef queue, Handler handler);
    ~StandinService();

    // Keeps a request unanswered for the service's life (called by the handler).
    void keep(const platform::xpc::Message &request) { kept_.push_back(request); }

private:
    StandinService() = default;
    Handler handler_;
    platform::xpc::ListenerRef listener_;
    std::vector<platform::xpc::ConnectionRef> clients_;
    std::vector<platform::xpc::Message> kept_;
};

} // namespace logagents
