// The computer's side of a Brevock connection.
#include <testing/host/host_client.h>

#include <Brevock/frame.h>
#include <Brevock/relay.h>
#include <Brevock/service.h>
#include <Brevock/socket_io.h>

#include <foundation/base64.h>
#include <foundation/device_root.h>

#include <cstring>
#include <sys/socket.h>
#include <sys/un.h>

namespace testing_host {

using platform::Value;

platform::Result<HostClient> HostClient::throughRelay(const std::string &service, const std::string &hostID,
                                                      const std::string &clientName) {
    // The relay's socket path is a path inside the device root; it is turned into a host path here
    // because connect() knows nothing of the root.
    PLATFORM_TRY_ASSIGN(std::string path, platform::device::hostPath(Brevock::kHostSocketPath));
    return throughSocket(path, service, hostID, clientName);
}

platform::Result<HostClient> HostClient::throughSocket(const std::string &path, const std::string &service,
                                                       const std::string &hostID,
                                                       const std::string &clientName) {
    sockaddr_un address{};
    // The path must leave room for a final zero byte, which the zeroed address already holds. With
    // Linux's 108-byte field the longest accepted path is 107 bytes.
    if (path.size() >= sizeof address.sun_path)
        return platform::Error::posix(ENAMETOOLONG, path);
    platform::xpc::FileDescriptor fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    address.sun_family = AF_UNIX;
    std::memcpy(address.sun_path, path.data(), path.size());
    // Validity is tested first, so connect() is never tried on a failed socket and errno still
    // belongs to the call that failed.
    if (!fd.valid() || ::connect(fd.get(), reinterpret_cast<const sockaddr *>(&address), sizeof address) != 0)
        return platform::Error::posix(errno, "connect " + path);
    HostClient client(std::move(fd));
    Value request = Value::dictionary({{Brevock::kRequestKey, Brevock::kStartServiceRequest},
                                       {Brevock::kServiceKey, service},
                                       {Brevock::kHostIDKey, hostID},
                                       {Brevock::kClientNameKey, clientName}});
    // Only the sending is checked here. No answer is awaited, so whatever the other side replies
    // to the request is the first thing next() returns.
    if (int failed = client.send(request))
        return platform::Error::posix(failed, "send the StartService request");
    return client;
}

platform::Result<HostClient> HostClient::inProcess(const std::string &service, const std::string &hostID,
                                                   const std::string &clientName) {
    // No StartService frame is sent in this form: the host and client names go to the service's
    // check-in directly, so the first frame on the socket is the caller's own.
    PLATFORM_TRY_ASSIGN(
        auto fd, Brevock::connectInProcess(service, Value::dictionary({{Brevock::kClientNameKey, clientName},
                                                                       {Brevock::kHostIDKey, hostID}})));
    return HostClient(std::move(fd));
}

int HostClient::send(const Value &message) {
    return Brevock::writeFrame(socket_.get(), message, platform::kForever);
}

int HostClient::sendRaw(const platform::Data &bytes) {
    return Brevock::writeBytes(socket_.get(), bytes.data(), bytes.size(), platform::kForever);
}

// After the cut bytes the sending side is shut down, so the peer meets the end of the stream
// inside the frame instead of waiting for the rest. Answers can still be read. A message that
// cannot be encoded gives EMSGSIZE with nothing sent.
int HostClient::sendTruncated(const Value &message, size_t size) {
    auto frame = Brevock::encodeFrame(message);
    if (!frame.ok())
        return EMSGSIZE;
    // The smaller size is taken because a larger one would make resize() pad the frame with zero
    // bytes; a `size` beyond the end sends the whole frame.
    frame->resize(std::min(size, frame->size()));
    int failed = sendRaw(*frame);
    ::shutdown(socket_.get(), SHUT_WR);
    return failed;
}

std::optional<Value> HostClient::next(platform::Duration timeout) {
    // After close() there is no descriptor to read, and the result is reported as closed, the same
    // as when the peer ends the connection.
    if (!socket_.valid()) {
        lastResult_ = Brevock::kReceiveClosed;
        return std::nullopt;
    }
    Value answer;
    lastResult_ = Brevock::readFrame(socket_.get(), answer, timeout);
    if (lastResult_ != Brevock::kReceiveSucceeded)
        return std::nullopt;
    return answer;
}

// The time-out applies to each read, not to the whole, so a peer that keeps answering can hold
// this longer than `timeout`. A time-out or a bad frame also ends the loop; lastResult() tells
// which it was, and the answers so far are returned.
std::vector<Value> HostClient::readUntilClosed(platform::Duration timeout) {
    std::vector<Value> answers;
    while (auto answer = next(timeout))
        answers.push_back(std::move(*answer));
    return answers;
}

// Walks arrays and dictionaries recursively, so data and dates are converted at any depth. The
// bytes 01 02 03 become "AQID"; other values pass through unchanged.
Value jsonSafe(const Value &value) {
    if (const auto *data = value.asData())
        return Value(platform::base64Encode(*data));
    if (auto date = value.asDate())
        return Value(date->unixSeconds());
    if (const auto *array = value.asArray()) {
        Value::Array out;
        for (const auto &item : *array)
            out.push_back(jsonSafe(item));
        return Value(std::move(out));
    }
    if (const auto *dictionary = value.asDictionary()) {
        Value out = Value::dictionary();
        for (const auto &[key, item] : *dictionary)
            out.set(key, jsonSafe(item));
        return out;
    }
    return value;
}

} // namespace testing_host
