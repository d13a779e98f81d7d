// The host connection record.
#include <tessovar/host_connection.h>

#include <Brevock/service.h>

#include <tessovar/log.h>
#include <tessovar/protocol.h>

namespace tessovar {

// Pairs one Brevock connection with the host's check-in dictionary and holds a transaction from
// construction until close() lets it go. Replies go out through send(), and secure_send_error()
// lets one error through for each record.
TVXHostConnection::TVXHostConnection(Brevock::BrevockConnectionRef connection, platform::Value checkInInfo)
    : connection_(std::move(connection)), checkInInfo_(std::move(checkInInfo)) {
    transaction_.emplace();
}

std::string TVXHostConnection::clientName() const { return checkInInfo_[Brevock::kClientNameKey].textOr(); }

int TVXHostConnection::send(const platform::Value &message) const {
    return connection_->sendMessage(message, kSendTimeoutMilliseconds);
}

void TVXHostConnection::close() {
    // A repeated call stops here, so the connection is closed once.
    if (closed_)
        return;
    closed_ = true;
    connection_->close();
    checkInInfo_ = platform::Value();
    transaction_.reset();
}

void secure_send_error(TVXHostConnection &record, const std::string &code) {
    if (record.errorSent())
        return;
    // Marked before the send, so a failed attempt still uses up the record's one error.
    record.markErrorSent();
    if (int failed = record.send(platform::Value::dictionary({{kErrorKey, code}})); failed != 0)
        TVX_ERROR("secure_send_error", "Could not send error response to host: %x", failed);
}

} // namespace tessovar
