// HostClient: the connected computer's side of one Brevock connection, for tests, benchmarks and
// `brevock-host`. It reaches a service through the relay's host socket in the current device root
// (or, in-process, straight through the service's check-in), sends frames (or damaged bytes) and
// reads every answer or event until the connection closes.
#pragma once

#include <xpc/descriptor.h>

#include <foundation/clock.h>
#include <foundation/result.h>
#include <foundation/value.h>

#include <optional>
#include <string>
#include <vector>

namespace testing_host {

class HostClient {
public:
    // Connects to "/run/brevock/host.sock" of the current device root and asks for `service`.
    static platform::Result<HostClient> throughRelay(const std::string &service, const std::string &hostID,
                                                     const std::string &clientName = "brevock-host");
    // The same request on the host socket at `socketPath` (a host path), for peers that speak the
    // relay's frames.
    static platform::Result<HostClient> throughSocket(const std::string &socketPath,
                                                      const std::string &service, const std::string &hostID,
                                                      const std::string &clientName = "brevock-host");
    // The in-process form: the service checked in under `service` in this process gets the other end.
    static platform::Result<HostClient> inProcess(const std::string &service,
                                                  const std::string &hostID = "HOST",
                                                  const std::string &clientName = "tests");
    explicit HostClient(platform::xpc::FileDescriptor socket) : socket_(std::move(socket)) {}

    // The frame of `message`; 0 or an errno.
    int send(const platform::Value &message);
    // Bytes as given.
    int sendRaw(const platform::Data &bytes);
    // Only the first `size` bytes of the frame of `message`.
    int sendTruncated(const platform::Value &message, size_t size);
    // The next answer or event; none once the connection closed (or the time-out passed, or what
    // came is no frame).
    std::optional<platform::Value> next(platform::Duration timeout = platform::kForever);
    // Every answer until the connection closes.
    std::vector<platform::Value> readUntilClosed(platform::Duration timeout = platform::kForever);
    // The receive result of the last next().
    int lastResult() const { return lastResult_; }
    void close() { socket_.reset(); }
    int socket() const { return socket_.get(); }

private:
    platform::xpc::FileDescriptor socket_;
    int lastResult_ = 0;
};

// An answer as one JSON line's value: data becomes Base64 text, a date its Unix seconds.
platform::Value jsonSafe(const platform::Value &value);

} // namespace testing_host
