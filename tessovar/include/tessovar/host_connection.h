// One computer's connection as the proxy holds it: the Brevock connection, the check-in information
// handed over with it, whether an error code went out, and a transaction for as long as it is open.
//
// Invariants: at most one error code is sent per connection; close() closes the connection,
// releases the check-in information and ends the transaction exactly once.
#pragma once

#include <Brevock/connection.h>

#include <xpc/service.h>

#include <foundation/value.h>

#include <memory>
#include <optional>
#include <string>

namespace tessovar {

// Every send to the host waits at most this many milliseconds.
inline constexpr int64_t kSendTimeoutMilliseconds = 200;

class TVXHostConnection {
public:
    TVXHostConnection(Brevock::BrevockConnectionRef connection, platform::Value checkInInfo);
    ~TVXHostConnection() { close(); }
    TVXHostConnection(const TVXHostConnection &) = delete;
    TVXHostConnection &operator=(const TVXHostConnection &) = delete;

    const Brevock::BrevockConnectionRef &connection() const { return connection_; }
    // The computer's program, as its check-in information names it.
    std::string clientName() const;
    // 0 or the errno of a failed send.
    int send(const platform::Value &message) const;
    bool errorSent() const { return errorSent_; }
    void markErrorSent() { errorSent_ = true; }
    void close();
    bool isClosed() const { return closed_; }

private:
    Brevock::BrevockConnectionRef connection_;
    platform::Value checkInInfo_;
    bool errorSent_ = false;
    bool closed_ = false;
    std::optional<platform::xpc::Transaction> transaction_;
};

// Sends {"Error": code} unless an error went out on this connection already.
void secure_send_error(TVXHostConnection &record, const std::string &code);

} // namespace tessovar
