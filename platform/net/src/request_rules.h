// The rules every hop follows, shared by sessions and run-loop connections.
//
// Invariant: prepareExchange refuses, before any connection, what may not be sent: an unsupported
// scheme (-1002), no host (-1000), plain http beyond loopback (-1022), a body file that cannot be
// read (-1100), an in-memory body over the limit (-1103), and a name that does not resolve.
#pragma once

#include "exchange.h"

#include <net/cookies.h>
#include <net/url_request.h>

#include <foundation/result.h>

#include <memory>
#include <optional>

namespace platform::net::detail {

inline constexpr int kMaxRedirects = 16;

struct HopSettings {
    HeaderFields additionalHeaders;
    HTTPCookieStorage *cookies = nullptr; // null: cookies neither sent nor stored
    size_t maximumBodyLength = size_t(64) << 20;
    size_t maximumReplyLength = size_t(64) << 20; // 0: no cap
    Duration requestTimeout = seconds(60);
    MonotonicTime resourceDeadline = kForever;
};

std::string wireURL(const URL &u);
bool isRedirectStatus(int status);
Status checkRequest(const URLRequest &request, size_t maxBody, const std::string &url);
HeaderFields headersFor(const URLRequest &request, const HopSettings &settings);
// The request a redirect reply leads to, or none when it names no usable Location.
std::optional<URLRequest> redirectRequest(const URLRequest &from, const HTTPURLResponse &reply);
Result<std::shared_ptr<Exchange>> prepareExchange(const URLRequest &request, const HopSettings &settings);

} // namespace platform::net::detail
