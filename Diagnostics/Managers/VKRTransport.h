// What carries the client's requests: the platform's URL loading by default, an in-process fake in
// tests and fuzzing (DiagnosticsManagers/testing.h).
//
// Invariants: every started exchange ends in exactly one completion, on a queue of the transport's
// and never inside start(); cancelling ends unfinished exchanges with the platform's -999.
#pragma once

#include <net/url_request.h>

#include <foundation/error.h>

#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace Diagnostics {

// The largest reply body the client takes (a longer one ends the transfer with the URL error -1130).
inline constexpr size_t kVKRMaximumReplyLength = size_t(16) << 20;

class VKRTransport {
public:
    using Completion = std::function<void(
        const platform::Data &body, const std::shared_ptr<const platform::net::HTTPURLResponse> &response,
        const std::optional<platform::Error> &error)>;
    virtual ~VKRTransport() = default;

    // `device` tags the exchange for cancelDevice (empty: no device).
    virtual void start(platform::net::URLRequest request, std::string device, Completion completion) = 0;
    virtual void cancelAll() = 0;
    virtual void cancelDevice(const std::string &device) = 0;
    // Runs `block` where completions run (for an exchange that ends before anything is sent).
    virtual void deliver(std::function<void()> block) = 0;
};

// The URL-loading transport: one session without cookies, replies capped at kVKRMaximumReplyLength.
std::shared_ptr<VKRTransport> VKRMakeURLSessionTransport();

} // namespace Diagnostics
