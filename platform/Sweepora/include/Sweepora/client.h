// The purgeable-space service, asking side: what the platform would ask a registered program, made
// callable by tools and tests. Each call waits for the program's answer; calls from several threads
// run at the same time (a cancel reaches a purge in progress).
//
// Invariants: a program that ended (or was killed) fails the call it was answering with
// kSweeporaInterruptedError; the next call starts it again through the launcher.
#pragma once

#include <foundation/result.h>

#include <xpc/connection.h>

#include <cstdint>
#include <mutex>
#include <string>

namespace Sweepora {

inline constexpr const char *kSweeporaErrorDomain = "SweeporaErrorDomain";
inline constexpr int64_t kSweeporaInterruptedError = 1; // the program ended before it answered
inline constexpr int64_t kSweeporaUnavailableError = 2; // nothing serves the name
inline constexpr int64_t kSweeporaBadReplyError = 3;    // an answer without a byte count

class Client {
public:
    // `name`: the name the program registered ("com.corvane.mobile.sweepora_system_files").
    explicit Client(std::string name);
    ~Client();
    Client(const Client &) = delete;
    Client &operator=(const Client &) = delete;

    platform::Result<int64_t> purgeable(int32_t urgency);
    platform::Result<int64_t> purge(int64_t amount, int32_t urgency);
    platform::Status cancel();

private:
    platform::Result<platform::xpc::Message> ask(const platform::xpc::Message &request);

    std::string name_;
    std::mutex mutex_;
    platform::xpc::ConnectionRef connection_;
};

} // namespace Sweepora
