// The raw responder: a listener thread, one thread per connection, shutdown() to unblock them.
#include "oversized_replies.h"

#include <foundation/text.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <stdexcept>
#include <string_view>

namespace testing_signon {

namespace {

// Tested before each read, so a head may pass this by up to one 4096-byte buffer before it is
// refused.
constexpr size_t kMaxHeaderBytes = 64 * 1024;
constexpr size_t kPieceBytes = 64 * 1024;
constexpr std::string_view kDeclaredPath = "/declared/";
// The start of a reply the library would read, so that only the length is wrong.
constexpr std::string_view kBodyStart =
    "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\">\n"
    "<dict><key>Response</key><dict><key>pt</key><data>";

// One send may take only part of the bytes, so the loop goes on with the rest. MSG_NOSIGNAL turns
// a client that hung up into a failed send; without it SIGPIPE could end the whole process.
bool sendAll(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        ssize_t n = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
        if (n <= 0)
            return false;
        bytes.remove_prefix(static_cast<size_t>(n));
    }
    return true;
}

// The request's path, its headers and body read (and dropped); empty when the client went away.
std::string readRequest(int fd) {
    std::string head;
    char buffer[4096];
    size_t end = std::string::npos;
    // The blank line may be split between two reads, so the whole head is searched each time.
    // Bytes read past it are the start of the body and are counted below.
    while ((end = head.find("\r\n\r\n")) == std::string::npos) {
        if (head.size() > kMaxHeaderBytes)
            return {};
        ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
        if (n <= 0)
            return {};
        head.append(buffer, static_cast<size_t>(n));
    }
    uint64_t length = 0;
    // The view stops before the blank line, so the last header has no line end: eol is npos, the
    // line takes all that is left and the loop ends.
    for (std::string_view rest(head.data(), end); !rest.empty();) {
        size_t eol = rest.find("\r\n");
        std::string_view line = rest.substr(0, eol);
        rest = eol == std::string_view::npos ? std::string_view{} : rest.substr(eol + 2);
        size_t colon = line.find(':');
        if (colon != std::string_view::npos &&
            platform::equalsIgnoringCase(platform::trimWhitespace(line.substr(0, colon)), "Content-Length"))
            length = std::strtoull(std::string(line.substr(colon + 1)).c_str(), nullptr, 10);
    }
    // With 120 bytes read and the blank line at 96, 20 bytes of the body are already here. The
    // rest is read too, because closing a socket with unread input can reset the connection and
    // lose the reply.
    for (uint64_t have = head.size() - end - 4; have < length;) {
        ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
        if (n <= 0)
            return {};
        have += static_cast<uint64_t>(n);
    }
    // For "GET /endless HTTP/1.1" the spaces are at 3 and 12, so 8 characters from index 4 give
    // "/endless".
    size_t firstSpace = head.find(' ');
    size_t secondSpace = head.find(' ', firstSpace + 1);
    if (firstSpace == std::string::npos || secondSpace == std::string::npos)
        return {};
    return head.substr(firstSpace + 1, secondSpace - firstSpace - 1);
}

} // namespace

std::unique_ptr<OversizedReplies> OversizedReplies::start() {
    std::unique_ptr<OversizedReplies> server(new OversizedReplies());
    server->listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    // The port stays 0 from the zeroed address, so the system picks a free one, and getsockname
    // reads back which.
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof address;
    if (server->listener_ < 0 ||
        ::bind(server->listener_, reinterpret_cast<sockaddr *>(&address), size) != 0 ||
        ::listen(server->listener_, 16) != 0 ||
        ::getsockname(server->listener_, reinterpret_cast<sockaddr *>(&address), &size) != 0)
        throw std::runtime_error("signon stand-in: no loopback port for oversized replies");
    server->port_ = ntohs(address.sin_port);
    // The thread starts last, when the listener and port_ are set. It holds a plain pointer to the
    // object, so the object must outlive it; stop() joins it in the destructor.
    server->acceptor_ = std::thread([s = server.get()] { s->acceptLoop(); });
    return server;
}

OversizedReplies::~OversizedReplies() { stop(); }

std::string OversizedReplies::endlessURL() const {
    return "http://127.0.0.1:" + std::to_string(port_) + "/endless";
}

std::string OversizedReplies::declaredLengthURL(uint64_t bytes) const {
    return "http://127.0.0.1:" + std::to_string(port_) + std::string(kDeclaredPath) + std::to_string(bytes);
}

// The order matters. The acceptor is joined first, so that no connection is added afterwards. The
// connection threads are then joined without the lock, because serve() needs it to finish. The
// listener is closed last, so its number cannot be reused while accept still runs on it.
void OversizedReplies::stop() {
    std::vector<std::thread> connections;
    {
        std::lock_guard lock(mutex_);
        if (stopping_)
            return;
        stopping_ = true;
        // shutdown() wakes a thread blocked in accept(), recv() or send() on the socket.
        ::shutdown(listener_, SHUT_RDWR);
        for (int fd : open_)
            ::shutdown(fd, SHUT_RDWR);
    }
    if (acceptor_.joinable())
        acceptor_.join();
    {
        std::lock_guard lock(mutex_);
        connections.swap(connections_);
    }
    for (auto &t : connections)
        t.join();
    ::close(listener_);
}

bool OversizedReplies::stopping() {
    std::lock_guard lock(mutex_);
    return stopping_;
}

void OversizedReplies::acceptLoop() {
    for (;;) {
        int fd = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
        // Taken after accept returns, so a connection that races with stop() is covered either
        // way: it is in open_ when stop() walks the set, or stopping_ is already true and it is
        // closed here.
        std::lock_guard lock(mutex_);
        if (fd < 0 || stopping_) {
            if (fd >= 0)
                ::close(fd);
            if (stopping_)
                return;
            continue;
        }
        open_.insert(fd);
        // A finished thread stays in this list until stop() joins it.
        connections_.emplace_back([this, fd] { serve(fd); });
    }
}

// An empty path means there was no usable request, so nothing is answered. Digits after the
// declared prefix give the length; text that is not a number counts as 0.
void OversizedReplies::serve(int fd) {
    std::string path = readRequest(fd);
    if (path == "/endless") {
        sendEndless(fd);
    } else if (path.rfind(kDeclaredPath, 0) == 0) {
        sendDeclared(fd, std::strtoull(path.c_str() + kDeclaredPath.size(), nullptr, 10));
    } else if (!path.empty()) {
        sendAll(fd, "HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
    }
    // Erasing and closing under one lock keeps stop() from shutting down a number that the system
    // has already given to another socket.
    std::lock_guard lock(mutex_);
    open_.erase(fd);
    ::close(fd);
}

void OversizedReplies::sendEndless(int fd) {
    if (!sendAll(fd, "HTTP/1.1 200 OK\r\nContent-Type: text/x-xml-plist\r\nTransfer-Encoding: chunked\r\n"
                     "Connection: close\r\n\r\n"))
        return;
    char size[32];
    // A chunk starts with its size in hex: 65,536 bytes give "10000", then the data and a line
    // end.
    std::snprintf(size, sizeof size, "%zx\r\n", kPieceBytes);
    const std::string piece = std::string(size) + std::string(kPieceBytes, 'A') + "\r\n";
    // Only payload counts toward the bound, not the chunk framing. A send that blocks is woken by
    // the shutdown in stop(); between pieces the flag ends the loop.
    for (uint64_t sent = 0; sent < kEndlessBound && !stopping(); sent += kPieceBytes)
        if (!sendAll(fd, piece))
            return;
    sendAll(fd, "0\r\n\r\n");
}

void OversizedReplies::sendDeclared(int fd, uint64_t bytes) {
    const std::string head =
        "HTTP/1.1 200 OK\r\nContent-Type: text/x-xml-plist\r\nContent-Length: " + std::to_string(bytes) +
        "\r\nConnection: close\r\n\r\n";
    // At most the declared number of bytes is sent. A length of 10 sends 10 characters and the
    // reply is complete; only a length above the opening text leaves the client waiting.
    if (!sendAll(fd, head) ||
        !sendAll(fd, kBodyStart.substr(0, std::min<uint64_t>(bytes, kBodyStart.size()))))
        return;
    // The rest never comes: wait for the client to give up (or the responder to stop).
    char buffer[256];
    while (::recv(fd, buffer, sizeof buffer, 0) > 0) {
    }
}

} // namespace testing_signon
