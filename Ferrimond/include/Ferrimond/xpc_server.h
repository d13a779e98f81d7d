// SRXXPCServer: the phone's request listener "com.corvane.Ferrimond.client". A client holding the
// entitlement "com.corvane.Ferrimond.client" asks {"action": "requestLogTransfer", "logGroup": n}
// and is answered {"status": job status} once the job ends, or {"status": 2} at once when no
// companion is reachable. Others are cancelled unanswered.
#pragma once

#include <Ferrimond/proxying_device.h>

#include <dispatch/queue.h>
#include <xpc/listener.h>

#include <memory>
#include <mutex>

namespace ferrimond {

class SRXXPCServer {
public:
    SRXXPCServer() = default;
    ~SRXXPCServer();
    // Registering twice is a programming error (false).
    bool registerXPCServiceFor(std::shared_ptr<SRXProxyingDevice> device, platform::QueueRef queue = nullptr);
    void handleAction_requestLogTransfer(const platform::xpc::ConnectionRef &client,
                                         const platform::xpc::Message &request);

private:
    void handleClientMessage(const platform::xpc::ConnectionRef &client, const platform::xpc::Event &event);

    std::mutex mutex_;
    std::shared_ptr<SRXProxyingDevice> device_;
    platform::xpc::ListenerRef listener_;
    std::vector<platform::xpc::ConnectionRef> clients_;
};

// The status file line of a job's end: "<date>: <last status or "no status">\n", written in place.
void writeTransferStatusFile(const std::optional<std::string> &lastStatus);

} // namespace ferrimond
