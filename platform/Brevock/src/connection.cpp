// A handed-over host connection.
#include <Brevock/connection.h>

#include "hooks.h"

#include <atomic>
#include <cerrno>
#include <sys/socket.h>

namespace Brevock {

namespace {
// Owns a handed-over host socket behind a mutex and exchanges whole frames over it through
// readFrame and writeFrame. After close(), receiving reports kReceiveClosed and sending gives
// EBADF.
std::atomic<uint64_t> gClosed{0};
} // namespace

detail::Hooks &detail::hooks() {
    static Hooks hooks;
    return hooks;
}

BrevockConnection::BrevockConnection(platform::xpc::FileDescriptor socket) : socket_(std::move(socket)) {}

BrevockConnection::~BrevockConnection() { close(); }

int BrevockConnection::fd() const {
    std::lock_guard lock(mutex_);
    return socket_.get();
}

int BrevockConnection::receiveMessage(platform::Value &out, platform::Duration timeout) {
    const int socket = fd();
    if (socket < 0)
        return kReceiveClosed;
    return readFrame(socket, out, timeout);
}

int BrevockConnection::sendMessage(const platform::Value &message, int64_t timeoutMilliseconds) {
    const int socket = fd();
    if (socket < 0)
        return EBADF;
    return writeFrame(socket, message,
                      std::chrono::milliseconds(timeoutMilliseconds < 0 ? 0 : timeoutMilliseconds));
}

// The test hook hides the descriptor from callers of socket() alone; receiveMessage and
// sendMessage go through fd() and keep working.
int BrevockConnection::socket() const { return detail::hooks().noSocket ? -1 : fd(); }

void BrevockConnection::close() {
    std::lock_guard lock(mutex_);
    // A second close, such as the destructor's after an explicit one, stops here, so a connection
    // is counted once.
    if (!socket_.valid())
        return;
    socket_.reset();
    ++gClosed;
}

bool BrevockConnection::isClosed() const { return fd() < 0; }

uint64_t BrevockConnection::closedCount() { return gClosed.load(); }

} // namespace Brevock
