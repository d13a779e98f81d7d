// OversizedReplies: a raw loopback HTTP responder for the two replies testing/http cannot make, a
// chunked body that does not end and a declared length far beyond what is sent. The stand-in sends
// a scripted request here with a 307, which resends it unchanged.
//
// Invariants:
// - Listens on 127.0.0.1 only; one request per connection, read whole before the reply starts.
// - Nothing waits on time: an endless body ends when the client goes away, the responder stops, or
//   (a guard for a client that never gives up) after kEndlessBound bytes; a declared-length reply
//   is held until the client goes away or the responder stops.
// - stop() (and the destructor) unblocks every connection and joins every thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace testing_signon {

class OversizedReplies {
public:
    static constexpr uint64_t kEndlessBound = uint64_t{1} << 30;

    // Throws std::runtime_error when no loopback port can be had.
    static std::unique_ptr<OversizedReplies> start();
    ~OversizedReplies();
    OversizedReplies(const OversizedReplies &) = delete;
    OversizedReplies &operator=(const OversizedReplies &) = delete;

    std::string endlessURL() const;
    std::string declaredLengthURL(uint64_t bytes) const;
    void stop();

private:
    OversizedReplies() = default;
    void acceptLoop();
    void serve(int fd);
    void sendEndless(int fd);
    void sendDeclared(int fd, uint64_t bytes);
    bool stopping();

    int listener_ = -1;
    uint16_t port_ = 0;
    std::mutex mutex_;
    bool stopping_ = false;
    std::set<int> open_;
    std::vector<std::thread> connections_;
    std::thread acceptor_;
};

} // namespace testing_signon
