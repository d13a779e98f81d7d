// The daemon's paired-device connection. A connection opens the messaging service as it is made,
// and the daemon is launched because a payload waits for it; so the server's queues and observers
// go in before the service opens, or the waiting payload would find no observer and be lost.
#pragma once

#include <FLConnection/device_connection.h>

#include <functional>
#include <memory>

namespace flc {

class FLCServerConnection : public fl::FLDeviceConnection {
public:
    using SetUp = std::function<void(fl::FLDeviceConnection &)>;
    // The connection, `setUp` having run on it before it opened the service.
    static std::shared_ptr<fl::FLDeviceConnection> create(SetUp setUp);

private:
    friend class fl::FLDeviceConnection;
    FLCServerConnection();
};

} // namespace flc
