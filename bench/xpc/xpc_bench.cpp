// Compares a connection and listener (in-process mode: a socket pair, the full frame and property-
// list codec, queues and reply matching) with a bare echo over a socket pair that moves the same
// 24-byte headers and equal-sized bodies but does no encoding, no queueing and no matching.
#include <xpc/connection.h>
#include <xpc/frame.h>
#include <xpc/in_process.h>
#include <xpc/listener.h>

#include <foundation/clock.h>

#include <cstdio>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

using namespace platform;
using namespace platform::xpc;

namespace {

bool readAll(int fd, uint8_t *p, size_t n) {
    while (n > 0) {
        ssize_t got = ::read(fd, p, n);
        if (got <= 0)
            return false;
        p += got;
        n -= static_cast<size_t>(got);
    }
    return true;
}

bool writeAll(int fd, const uint8_t *p, size_t n) {
    while (n > 0) {
        ssize_t put = ::write(fd, p, n);
        if (put <= 0)
            return false;
        p += put;
        n -= static_cast<size_t>(put);
    }
    return true;
}

// Seconds for `rounds` echoes of a body of `bodySize` bytes over a bare framed socket pair.
double baseline(size_t bodySize, int rounds) {
    int fds[2];
    ::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds);
    std::thread echo([fd = fds[1]] {
        std::vector<uint8_t> buffer;
        uint8_t header[kFrameHeaderSize];
        while (readAll(fd, header, sizeof(header))) {
            FrameHeader h = decodeHeader(header);
            buffer.resize(h.bodyLength);
            if (!readAll(fd, buffer.data(), buffer.size()))
                break;
            h.flags = kFrameIsReply;
            auto out = encodeHeader(h);
            writeAll(fd, out.data(), out.size());
            writeAll(fd, buffer.data(), buffer.size());
        }
    });
    std::vector<uint8_t> body(bodySize, 7), back;
    MonotonicTime start = Clock::monotonic();
    for (int i = 0; i < rounds; ++i) {
        FrameHeader h{static_cast<uint32_t>(bodySize), kFrameWantsReply, static_cast<uint64_t>(i + 1), 0};
        auto out = encodeHeader(h);
        writeAll(fds[0], out.data(), out.size());
        writeAll(fds[0], body.data(), body.size());
        uint8_t header[kFrameHeaderSize];
        readAll(fds[0], header, sizeof(header));
        back.resize(decodeHeader(header).bodyLength);
        readAll(fds[0], back.data(), back.size());
    }
    double elapsed = toSeconds(Clock::monotonic() - start);
    ::shutdown(fds[0], SHUT_RDWR);
    echo.join();
    ::close(fds[0]);
    ::close(fds[1]);
    return elapsed;
}

double ours(const Message &request, int rounds, size_t &bodySize) {
    bodySize = encodeBody(request, kLargestMaximumBody).value().size();
    auto listener = Listener::create("bench.echo", Queue::serial("bench.listener")).value();
    listener->setEventHandler([](const ListenerEvent &event) {
        if (!event.connection)
            return;
        std::weak_ptr<Connection> weak = event.connection;
        event.connection->setEventHandler([weak](const Event &e) {
            if (auto peer = weak.lock(); peer && e.message())
                (void)peer->reply(*e.message(), Message(e.message()->value()));
        });
        event.connection->resume();
    });
    listener->resume();
    auto connection = Connection::create("bench.echo");
    connection->setEventHandler([](const Event &) {});
    connection->resume();
    (void)connection->sendWithReplySync(request); // warm up: connect and start the queues
    MonotonicTime start = Clock::monotonic();
    for (int i = 0; i < rounds; ++i)
        if (!connection->sendWithReplySync(request).message())
            std::fprintf(stderr, "bench xpc: lost a reply\n");
    double elapsed = toSeconds(Clock::monotonic() - start);
    connection->cancel();
    listener->cancel();
    return elapsed;
}

} // namespace

int main() {
    InProcess::enable();
    constexpr int kRoundTrips = 20000;
    Message small;
    small.setString("command", "ping").setInt64("sequence", 42).setUInt64("flags", 3);
    size_t smallBody = 0;
    double oursSmall = ours(small, kRoundTrips, smallBody);
    double baseSmall = baseline(smallBody, kRoundTrips);
    std::printf("bench xpc_roundtrip: ratio %.3f (ours %.0f/s, plain socket %.0f/s, body %zu bytes)\n",
                baseSmall / oursSmall, kRoundTrips / oursSmall, kRoundTrips / baseSmall, smallBody);

    constexpr int kBulk = 300;
    Message bulk;
    bulk.setData("payload", Data(1 << 20, 0x5a));
    size_t bulkBody = 0;
    double oursBulk = ours(bulk, kBulk, bulkBody);
    double baseBulk = baseline(bulkBody, kBulk);
    double megabytes = 2.0 * kBulk * static_cast<double>(bulkBody) / (1 << 20);
    std::printf("bench xpc_1mib: ratio %.3f (ours %.0f MB/s, plain socket %.0f MB/s, both directions)\n",
                baseBulk / oursBulk, megabytes / oursBulk, megabytes / baseBulk);
    return 0;
}
