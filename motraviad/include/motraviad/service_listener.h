// The service's listener: accepts only clients holding "com.corvane.private.motravia" as boolean
// true, and hands every call to the one agent on the main queue, replying once from the queue the
// call arrived on.
#pragma once

#include <motraviad/service_agent.h>

#include <xpc/interface.h>
#include <xpc/listener.h>

#include <foundation/result.h>

#include <memory>
#include <mutex>
#include <vector>

namespace motraviad {

class MVKServiceListener {
public:
    static platform::Result<std::unique_ptr<MVKServiceListener>>
    start(std::shared_ptr<MVKMotraviaServiceAgent> agent);
    ~MVKServiceListener();

    // The exported object of one accepted connection (the fuzzer drives it directly).
    static platform::xpc::ExportedObjectRef exportedObject(std::weak_ptr<MVKMotraviaServiceAgent> agent);

private:
    platform::xpc::ListenerRef listener_;
    std::shared_ptr<MVKMotraviaServiceAgent> agent_;
    struct Connections {
        std::mutex mutex;
        std::vector<platform::xpc::InterfaceConnectionRef> list;
    };
    std::shared_ptr<Connections> connections_ = std::make_shared<Connections>();
};

} // namespace motraviad
