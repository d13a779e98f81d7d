// The connection loop of the kit's servers: a stream of our own under httplib's request handling,
// which keeps a copy of the header block it reads.
#include "wire_server.h"

#include <algorithm>
#include <arpa/inet.h>
#include <cerrno>
#include <chrono>
#include <mutex>
#include <netinet/in.h>
#include <openssl/ssl.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace testing_http::detail {
namespace {

// Points into the WireStream that this thread is serving and owns nothing. Wire::serve sets it for
// a request and clears it afterwards.
thread_local const std::string *currentHead = nullptr;

// For example, 5 seconds and 250000 microseconds give 5000 + 250 = 5250; a remainder below one
// millisecond is dropped.
int millisecondsOf(time_t seconds, time_t microseconds) {
    return static_cast<int>(seconds * 1000 + microseconds / 1000);
}

// When the lookup fails, ip and port stay as the caller set them. For a family other than IPv4 or
// IPv6, ip becomes empty and port is unchanged.
void addressOf(int sock, bool peer, std::string &ip, int &port) {
    sockaddr_storage address{};
    socklen_t length = sizeof address;
    const int rc = peer ? getpeername(sock, reinterpret_cast<sockaddr *>(&address), &length)
                        : getsockname(sock, reinterpret_cast<sockaddr *>(&address), &length);
    if (rc != 0)
        return;
    char text[INET6_ADDRSTRLEN] = {};
    if (address.ss_family == AF_INET) {
        const auto *a = reinterpret_cast<const sockaddr_in *>(&address);
        inet_ntop(AF_INET, &a->sin_addr, text, sizeof text);
        port = ntohs(a->sin_port);
    } else if (address.ss_family == AF_INET6) {
        const auto *a = reinterpret_cast<const sockaddr_in6 *>(&address);
        inet_ntop(AF_INET6, &a->sin6_addr, text, sizeof text);
        port = ntohs(a->sin6_port);
    }
    ip = text;
}

// Lives on the serving thread's stack for one connection. It owns neither the socket nor the SSL
// object: process_and_close_socket releases both after the stream is gone. A null ssl means plain
// TCP.
class WireStream : public httplib::Stream {
public:
    WireStream(int sock, SSL *ssl, int readMilliseconds, int writeMilliseconds)
        : sock_(sock), ssl_(ssl), readMilliseconds_(readMilliseconds), writeMilliseconds_(writeMilliseconds) {
    }

    const std::string &head() const { return head_; }
    // A kept-alive connection's next request: its head is kept afresh.
    void startRequest() {
        head_.clear();
        headDone_ = false;
    }
    // Bytes (or the connection's end) within the time.
    bool readableWithin(int milliseconds) const {
        // OpenSSL may already hold decrypted bytes that poll cannot see on the socket. Without the
        // pending test, the wait could time out with data at hand.
        return (ssl_ && SSL_pending(ssl_) > 0) || waitFor(POLLIN, milliseconds);
    }

    bool is_readable() const override { return readableWithin(readMilliseconds_); }
    bool is_writable() const override { return waitFor(POLLOUT, writeMilliseconds_); }

    // Returns the byte count, 0 when the peer has ended the connection in order, or -1 on a
    // time-out or error. Whatever arrives also passes through keep(), so the head grows as httplib
    // reads.
    ssize_t read(char *ptr, size_t size) override {
        if (!is_readable())
            return -1;
        ssize_t got;
        if (ssl_) {
            // SSL_read takes an int length, so larger requests are cut to INT32_MAX; the caller
            // sees a short read.
            got = SSL_read(ssl_, ptr, static_cast<int>(std::min<size_t>(size, INT32_MAX)));
            if (got <= 0)
                got = SSL_get_error(ssl_, static_cast<int>(got)) == SSL_ERROR_ZERO_RETURN ? 0 : -1;
        } else {
            do
                got = recv(sock_, ptr, size, 0);
            while (got < 0 && errno == EINTR);
        }
        if (got > 0)
            keep(ptr, static_cast<size_t>(got));
        return got;
    }

    ssize_t write(const char *ptr, size_t size) override {
        if (!is_writable())
            return -1;
        if (ssl_) {
            const int sent = SSL_write(ssl_, ptr, static_cast<int>(std::min<size_t>(size, INT32_MAX)));
            return sent > 0 ? sent : -1;
        }
        ssize_t sent;
        // MSG_NOSIGNAL turns a write to a closed connection into an error return; without it
        // SIGPIPE would by default end the whole process.
        do
            sent = send(sock_, ptr, size, MSG_NOSIGNAL);
        while (sent < 0 && errno == EINTR);
        return sent;
    }

    void get_remote_ip_and_port(std::string &ip, int &port) const override {
        addressOf(sock_, true, ip, port);
    }
    void get_local_ip_and_port(std::string &ip, int &port) const override {
        addressOf(sock_, false, ip, port);
    }
    socket_t socket() const override { return sock_; }

private:
    bool waitFor(short events, int milliseconds) const {
        pollfd p{sock_, events, 0};
        int rc;
        do
            rc = poll(&p, 1, milliseconds);
        while (rc < 0 && errno == EINTR);
        // A hang-up still counts as readable, because recv can then deliver the remaining bytes or
        // the end of the stream. For writing it means failure.
        return rc > 0 && !(p.revents & (POLLERR | POLLNVAL)) && (events == POLLIN || !(p.revents & POLLHUP));
    }

    // Keeps the bytes up to the end of the header block.
    void keep(const char *data, size_t size) {
        if (headDone_)
            return;
        const size_t before = head_.size();
        // The subtraction cannot wrap: once head_ reaches the limit, headDone_ is set and later
        // calls return early.
        head_.append(data, std::min(size, kWireHeadLimit - before));
        // The blank line may be split between reads, so the search starts three bytes back. With
        // 10 bytes held, ending in "\r\n\r", and "\n" arriving, it starts at 7, finds the match
        // there and keeps 11 bytes.
        const size_t from = before >= 3 ? before - 3 : 0;
        if (auto end = head_.find("\r\n\r\n", from); end != std::string::npos) {
            // Drops body bytes that came in the same read as the end of the header block.
            head_.resize(end + 4);
            headDone_ = true;
        } else if (head_.size() >= kWireHeadLimit) {
            headDone_ = true;
        }
    }

    int sock_;
    SSL *ssl_;
    int readMilliseconds_, writeMilliseconds_;
    std::string head_;
    // Set once the blank line is found or the limit is reached; from then on body bytes are
    // ignored until startRequest().
    bool headDone_ = false;
};

void closeSocket(int sock) {
    shutdown(sock, SHUT_RDWR);
    close(sock);
}

// httplib's request handling over our stream. A connection serves one request, or with keep-alive
// (a count above one) as many as its client sends within the count; the wait for the next one
// looks for a stop every slice, so an idle connection never holds stop() for its idle time-out.
template <typename Base> class Wire : public Base {
public:
    using Base::Base;

protected:
    void serve(WireStream &stream, SSL *ssl) {
        // A configured count of 0 still serves one request.
        for (size_t left = std::max<size_t>(this->keep_alive_max_count_, 1); left > 0; --left) {
            bool closed = false;
            stream.startRequest();
            // On the last permitted request, left == 1 tells httplib to close the connection
            // afterwards. The callback stores a pointer, not a copy, so wireHead() reads the
            // stream's own buffer.
            const bool served =
                this->process_request(stream, left == 1, closed, [&](httplib::Request &request) {
                    request.ssl = ssl;
                    currentHead = &stream.head();
                });
            // Cleared before waiting or returning, since the stream is destroyed soon after
            // serve() ends and the pointer would dangle.
            currentHead = nullptr;
            if (!served || closed || left == 1 || !awaitNext(stream))
                return;
        }
    }

private:
    // True means bytes or the connection's end; in the latter case the next process_request finds
    // nothing to read. Input is checked before the deadline, so even a zero time-out gets one 20
    // ms look.
    bool awaitNext(WireStream &stream) {
        constexpr int kStopSliceMilliseconds = 20;
        const auto until =
            std::chrono::steady_clock::now() + std::chrono::seconds(this->keep_alive_timeout_sec_);
        // httplib's stop() invalidates svr_sock_, which ends the loop at the next slice.
        while (this->svr_sock_ != INVALID_SOCKET) {
            if (stream.readableWithin(kStopSliceMilliseconds))
                return true;
            if (std::chrono::steady_clock::now() >= until)
                return false;
        }
        return false;
    }
};

class WireServer : public Wire<httplib::Server> {
private:
    bool process_and_close_socket(socket_t sock) override {
        {
            WireStream stream(sock, nullptr, millisecondsOf(read_timeout_sec_, read_timeout_usec_),
                              millisecondsOf(write_timeout_sec_, write_timeout_usec_));
            serve(stream, nullptr);
        }
        closeSocket(sock);
        return true;
    }
};

class WireTLSServer : public Wire<httplib::SSLServer> {
public:
    WireTLSServer(X509 *certificate, EVP_PKEY *key) : Wire<httplib::SSLServer>(certificate, key) {}

private:
    bool process_and_close_socket(socket_t sock) override {
        SSL *ssl = nullptr;
        {
            // One mutex for all TLS servers in the process; it covers only the creation of the SSL
            // object, so handshakes still run in parallel.
            static std::mutex contextMutex;
            std::lock_guard lock(contextMutex);
            ssl = SSL_new(ssl_context());
        }
        if (ssl) {
            // The handshake reads on a blocking socket, bounded as every read of the connection is.
            timeval limit{read_timeout_sec_, static_cast<suseconds_t>(read_timeout_usec_)};
            setsockopt(sock, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
            SSL_set_fd(ssl, sock);
            // A failed handshake skips both serving and the TLS shutdown, but the SSL object and
            // socket are still released below.
            if (SSL_accept(ssl) == 1) {
                WireStream stream(sock, ssl, millisecondsOf(read_timeout_sec_, read_timeout_usec_),
                                  millisecondsOf(write_timeout_sec_, write_timeout_usec_));
                serve(stream, ssl);
                SSL_shutdown(ssl);
            }
            // SSL_set_fd leaves the descriptor with the caller, so freeing the SSL object does not
            // close the socket; closeSocket does that once, afterwards.
            SSL_free(ssl);
        }
        closeSocket(sock);
        return true;
    }
};

} // namespace

std::unique_ptr<httplib::Server> makeWireServer() { return std::make_unique<WireServer>(); }

std::unique_ptr<httplib::Server> makeWireTLSServer(X509 *certificate, EVP_PKEY *key) {
    return std::make_unique<WireTLSServer>(certificate, key);
}

// The reference is good only while the current request is being handled; copy the string to keep
// it longer.
const std::string &wireHead() {
    static const std::string none;
    return currentHead ? *currentHead : none;
}

} // namespace testing_http::detail
