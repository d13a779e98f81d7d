#include "server_connection.h"

#include <mutex>

namespace flc {

namespace {
// The set-up of the connection being made; made connections are serialised by creationMutex.
std::mutex creationMutex;
FLCServerConnection::SetUp pendingSetUp;
} // namespace

std::shared_ptr<fl::FLDeviceConnection> FLCServerConnection::create(SetUp setUp) {
    std::lock_guard lock(creationMutex);
    pendingSetUp = std::move(setUp);
    std::shared_ptr<fl::FLDeviceConnection> connection = make<FLCServerConnection>();
    pendingSetUp = nullptr;
    return connection;
}

FLCServerConnection::FLCServerConnection() {
    if (pendingSetUp)
        pendingSetUp(*this);
}

} // namespace flc
