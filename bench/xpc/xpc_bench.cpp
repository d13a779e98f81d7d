// Compares a connection and listener (in-process mode: a socket pair, the full frame and property-
// list codec, queues and reply matching) with a bare echo over a socket pair that moves the same
// 24-byte headers and equal-sized bodies but does no encoding, no queueing and no matching. The two
// take turns, several times, and each side's median is compared. Growth: our round trips ten times
// over, in every other turn.
#include <xpc/connection.h>
#include <xpc/frame.h>
#include <xpc/in_process.h>
#include <xpc/listener.h>

#include <foundation/clock.h>

#include "../bench_timing.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <sys/resource.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <vector>

using namespace platform;
using namespace platform::xpc;

namespace {

constexpr int kTurns = 5;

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

// A bare echo over a framed socket pair: reads a header and a body, writes them back.
class PlainEcho {
public:
    explicit PlainEcho(size_t bodySize) : body_(bodySize, 7) {
        ::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds_);
        echo_ = std::thread([fd = fds_[1]] {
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
    }
    ~PlainEcho() {
        ::shutdown(fds_[0], SHUT_RDWR);
        echo_.join();
        ::close(fds_[0]);
        ::close(fds_[1]);
    }
    // Seconds for `rounds` echoes.
    double run(int rounds) {
        MonotonicTime start = Clock::monotonic();
        for (int i = 0; i < rounds; ++i) {
            FrameHeader h{static_cast<uint32_t>(body_.size()), kFrameWantsReply, ++sequence_, 0};
            auto out = encodeHeader(h);
            writeAll(fds_[0], out.data(), out.size());
            writeAll(fds_[0], body_.data(), body_.size());
            uint8_t header[kFrameHeaderSize];
            readAll(fds_[0], header, sizeof(header));
            back_.resize(decodeHeader(header).bodyLength);
            readAll(fds_[0], back_.data(), back_.size());
        }
        return toSeconds(Clock::monotonic() - start);
    }

private:
    int fds_[2] = {-1, -1};
    std::thread echo_;
    std::vector<uint8_t> body_, back_;
    uint64_t sequence_ = 0;
};

// A listener that answers every request with the request, and a connection to it.
class MessagingEcho {
public:
    explicit MessagingEcho(ListenerSettings settings = {}) {
        listener_ = Listener::create("bench.echo", Queue::serial("bench.listener"), settings).value();
        listener_->setEventHandler([](const ListenerEvent &event) {
            if (!event.connection)
                return;
            std::weak_ptr<Connection> weak = event.connection;
            event.connection->setEventHandler([weak](const Event &e) {
                // The request's own dictionary is the reply: an echo copies nothing of its own.
                if (auto peer = weak.lock(); peer && e.message())
                    (void)peer->reply(*e.message(), *e.message());
            });
            event.connection->resume();
        });
        listener_->resume();
        connection_ = Connection::create("bench.echo");
        connection_->setEventHandler([](const Event &) {});
        connection_->resume();
        (void)connection_->sendWithReplySync(Message()); // connect and start the queues
    }
    ~MessagingEcho() {
        connection_->cancel();
        listener_->cancel();
    }
    // Opens `count` more clients that connect and then stay idle.
    void addIdleClients(size_t count) {
        for (size_t i = 0; i < count; ++i) {
            auto idle = Connection::create("bench.echo");
            idle->setEventHandler([](const Event &) {});
            idle->resume();
            (void)idle->sendWithReplySync(Message());
            idle_.push_back(std::move(idle));
        }
    }
    double run(const Message &request, int rounds) {
        MonotonicTime start = Clock::monotonic();
        for (int i = 0; i < rounds; ++i)
            if (!connection_->sendWithReplySync(request).message())
                std::fprintf(stderr, "bench xpc: lost a reply\n");
        return toSeconds(Clock::monotonic() - start);
    }

private:
    ListenerRef listener_;
    ConnectionRef connection_;
    std::vector<ConnectionRef> idle_;
};

size_t threadCount() {
    FILE *status = std::fopen("/proc/self/status", "r");
    char line[256];
    size_t threads = 0;
    while (status && std::fgets(line, sizeof(line), status))
        if (std::strncmp(line, "Threads:", 8) == 0)
            threads = std::strtoul(line + 8, nullptr, 10);
    if (status)
        std::fclose(status);
    return threads;
}

struct Times {
    double ours;
    double plain;
};

// The two sides take turns, so a change in the machine's load meets both; the median of each. With
// `tenfold`, our side also runs ten times the round trips in some of the turns (their median).
Times compare(const Message &request, int rounds, double *tenfold = nullptr) {
    size_t bodySize = encodeBody(request, kLargestMaximumBody).value().size();
    MessagingEcho messaging;
    PlainEcho plain(bodySize);
    (void)messaging.run(request, rounds / 10 + 1); // warm both up
    (void)plain.run(rounds / 10 + 1);
    std::vector<double> ours, theirs, ten;
    for (int turn = 0; turn < kTurns; ++turn) {
        ours.push_back(messaging.run(request, rounds));
        theirs.push_back(plain.run(rounds));
        if (tenfold && turn % 2 == 0)
            ten.push_back(messaging.run(request, 10 * rounds));
    }
    if (tenfold)
        *tenfold = bench::median(ten);
    return {bench::median(ours), bench::median(theirs)};
}

} // namespace

int main() {
    // Two thousand clients and their peers need more descriptors than the usual soft limit.
    rlimit files{};
    if (::getrlimit(RLIMIT_NOFILE, &files) == 0 && files.rlim_cur < files.rlim_max) {
        files.rlim_cur = files.rlim_max;
        (void)::setrlimit(RLIMIT_NOFILE, &files);
    }
    InProcess::enable();
    constexpr int kRoundTrips = 4000;
    Message small;
    small.setString("command", "ping").setInt64("sequence", 42).setUInt64("flags", 3);
    size_t smallBody = encodeBody(small).value().size();
    double tenfold = 0;
    Times smallTimes = compare(small, kRoundTrips, &tenfold);
    std::printf(
        "bench xpc_roundtrip: ratio %.3f (ours %.0f/s, plain socket %.0f/s, body %zu bytes, median of "
        "%d; 10\u00d7: %.0f/s), growth %.1f\u00d7 for 10\u00d7 work\n",
        smallTimes.plain / smallTimes.ours, kRoundTrips / smallTimes.ours, kRoundTrips / smallTimes.plain,
        smallBody, kTurns, 10 * kRoundTrips / tenfold, tenfold / smallTimes.ours);

    // Idle clients cost no thread, and round trips keep their pace among them.
    {
        ListenerSettings raised;
        raised.maximumConnectionsPerUser = 4096;
        MessagingEcho echo(raised);
        std::vector<std::pair<size_t, size_t>> threads;
        double fewRate = 0, manyRate = 0;
        size_t open = 1;
        for (size_t target : {size_t(10), size_t(100), size_t(500), size_t(2000)}) {
            echo.addIdleClients(target - open);
            open = target;
            (void)echo.run(small, kRoundTrips / 10); // settle
            threads.emplace_back(target, threadCount());
            std::vector<double> times;
            for (int turn = 0; turn < kTurns; ++turn)
                times.push_back(echo.run(small, kRoundTrips));
            const double rate = kRoundTrips / bench::median(times);
            if (target == 10)
                fewRate = rate;
            manyRate = rate;
        }
        std::string counts;
        for (const auto &[connections, count] : threads)
            counts +=
                (counts.empty() ? "" : ", ") + std::to_string(count) + " at " + std::to_string(connections);
        std::printf(
            "bench xpc_connections: ratio %.3f (round trips %.0f/s among 2000 idle connections, %.0f/s "
            "among 10; threads %s)\n",
            manyRate / fewRate, manyRate, fewRate, counts.c_str());
    }

    constexpr int kBulk = 60;
    Message bulk;
    bulk.setData("payload", Data(1 << 20, 0x5a));
    size_t bulkBody = encodeBody(bulk, kLargestMaximumBody).value().size();
    Times bulkTimes = compare(bulk, kBulk);
    double megabytes = 2.0 * kBulk * static_cast<double>(bulkBody) / (1 << 20);
    std::printf("bench xpc_1mib: ratio %.3f (ours %.0f MB/s, plain socket %.0f MB/s, both directions, median "
                "of %d)\n",
                bulkTimes.plain / bulkTimes.ours, megabytes / bulkTimes.ours, megabytes / bulkTimes.plain,
                kTurns);
    return 0;
}
