// The relay's listening socket and the serving of one host: read its request, check its trust,
// hand its socket over.
#include <Brevock/relay.h>

#include <Brevock/service.h>
#include <Brevock/socket_io.h>

#include "service_links.h"

#include <xpc/connection.h>
#include <xpc/names.h>

#include <dispatch/queue.h>
#include <dispatch/source.h>
#include <foundation/device_root.h>
#include <foundation/files.h>
#include <foundation/log.h>

#include <cstring>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

namespace Brevock {

using platform::Value;
using platform::xpc::FileDescriptor;

namespace {

// Listens on the host socket and serves each accepted host on a global queue: its request is read,
// checked for form, then for trust, and only then is the socket handed to the service. Each failed
// step ends in refuse, which logs the reason and sends the host an error code. Relay owns the
// listening state, and its event handler refers to that state weakly.
void logLine(platform::log::Level level, const std::string &text) {
    platform::log::toSystemLog(level, "brevockd", text);
}

// The result of the write is dropped because the host may already be gone. The socket is still
// owned by serveHost, and it closes when that returns.
void refuse(FileDescriptor &host, const char *code, const std::string &why) {
    logLine(platform::log::Level::Error, why);
    writeFrame(host.get(), Value::dictionary({{kErrorKey, code}}), kRequestTimeout);
}

// The pointer leads into the request, so it is valid only while that value lives; null stands for
// a missing key as well as for a value that is not text.
const std::string *text(const Value &request, const char *key) {
    const Value *value = request.find(key);
    return value ? value->asText() : nullptr;
}

void serveHost(FileDescriptor host) {
    Value request;
    const int received = readFrame(host.get(), request, kRequestTimeout);
    if (received != kReceiveSucceeded || !request.isDictionary())
        return refuse(host, kInvalidRequestError,
                      "no request from a host (receive result " + std::to_string(received) + ")");
    const std::string *kind = text(request, kRequestKey);
    const std::string *service = text(request, kServiceKey);
    const std::string *hostID = text(request, kHostIDKey);
    const std::string *clientName = text(request, kClientNameKey);
    // The name is checked before it is used as a key of the links and as the name to connect to.
    if (!kind || *kind != kStartServiceRequest || !service || !platform::xpc::isValidServiceName(*service))
        return refuse(host, kInvalidRequestError,
                      "a host's request is not a StartService request: " + request.description());
    // From here on hostID is known to be non-null, which the lines below rely on when they
    // dereference it.
    if (!hostID || !isTrustedHost(*hostID))
        return refuse(host, kHostNotTrustedError,
                      "refused host " + (hostID ? *hostID : std::string("(no identifier)")) +
                          ": not trusted");
    // The client name is optional: without one the service gets an empty string, and the host is
    // still served.
    Value info = Value::dictionary(
        {{kClientNameKey, clientName ? *clientName : std::string()}, {kHostIDKey, *hostID}});

    // Never destroyed: hand-overs of worker threads may still be under way when the process exits.
    static auto &links = *new detail::ServiceLinks;
    // This blocks the worker until the service answers or the wait ends. handOver sends duplicates
    // of the descriptor, so the host's socket stays open here for a possible refusal.
    platform::xpc::Event answer = links.handOver(*service, info, host.get());
    const platform::xpc::Message *reply = answer.message();
    // An error event, a time-out, an error reply and a reply without a true "Accepted" all count
    // as not taken.
    if (!reply || !reply->boolean(kHandOverAcceptedKey).value_or(false))
        return refuse(host, kServiceUnavailableError,
                      "service " + *service + " did not take host " + *hostID);
    logLine(platform::log::Level::Info,
            "handed host " + *hostID + " (" + info[kClientNameKey].textOr() + ") to " + *service);
}

platform::Result<FileDescriptor> listenOnHostSocket() {
    PLATFORM_TRY(platform::files::createFolder("/run/brevock", true, 0700));
    PLATFORM_TRY_ASSIGN(std::string path, platform::device::hostPath(kHostSocketPath));
    sockaddr_un address{};
    // A path that exactly fills sun_path is refused too, since one byte must remain for the
    // terminating zero, which comes from the zeroed address.
    if (path.size() >= sizeof address.sun_path)
        return platform::Error::posix(ENAMETOOLONG, path);
    FileDescriptor fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (!fd.valid())
        return platform::Error::posix(errno, "socket");
    address.sun_family = AF_UNIX;
    std::memcpy(address.sun_path, path.data(), path.size());
    ::unlink(path.c_str());
    // bind fails if the path exists, so a socket file left by an earlier run has to be unlinked
    // first.
    if (::bind(fd.get(), reinterpret_cast<const sockaddr *>(&address), sizeof address) != 0)
        return platform::Error::posix(errno, "bind " + path);
    // The mode is set before listen because a socket that is not yet listening refuses
    // connections; no host can get in under the wider mode that bind may have given the file.
    if (::chmod(path.c_str(), 0600) != 0 || ::listen(fd.get(), 64) != 0)
        return platform::Error::posix(errno, "listen " + path);
    return fd;
}

} // namespace

// Members are destroyed in reverse order, so the reference to the source goes before the
// descriptor it watches is closed.
struct Relay::State {
    FileDescriptor listening;
    std::shared_ptr<platform::DescriptorSource> source;
};

Relay::Relay(std::shared_ptr<State> state) : state_(std::move(state)) {}

Relay::~Relay() {
    if (state_->source)
        state_->source->cancel();
}

platform::Result<std::unique_ptr<Relay>> Relay::start() {
    auto state = std::make_shared<State>();
    PLATFORM_TRY_ASSIGN(state->listening, listenOnHostSocket());
    auto queue = platform::Queue::serial("com.corvane.brevockd.accept");
    PLATFORM_TRY_ASSIGN(state->source,
                        platform::DescriptorSource::make(state->listening.get(),
                                                         platform::DescriptorSource::Direction::Read, queue));
    std::weak_ptr<State> weak = state;
    // A strong reference would form a cycle from the state through the source and its handler back
    // to the state, and the listening socket would never close.
    state->source->setEventHandler([weak] {
        auto self = weak.lock();
        if (!self)
            return;
        FileDescriptor host(::accept4(self->listening.get(), nullptr, nullptr, SOCK_CLOEXEC));
        if (!host.valid())
            return;
        auto shared = std::make_shared<FileDescriptor>(std::move(host));
        // Serving a host can block for the whole request time-out, so it runs off the serial
        // accept queue and a slow host does not hold up the next one.
        platform::Queue::global()->async([shared] { serveHost(std::move(*shared)); });
    });
    state->source->resume();
    return std::make_unique<Relay>(state);
}

} // namespace Brevock
