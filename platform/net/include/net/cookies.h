// Cookies and the cookie store: our own RFC 6265 engine, not libcurl's.
//
// Invariants:
// - The shared store is one per process and lives in memory only; expiry is read on the platform
//   clock, so a virtual advance expires cookies.
// - A stored cookie is unique by (name, domain, path); a later one replaces it.
// - The Set-Cookie parser bounds what it accepts (line, name and value sizes; cookies per domain and
//   in all), so outside input cannot grow the store without limit.
#pragma once

#include <foundation/url.h>
#include <foundation/value.h>

#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace platform::net {

using HeaderFields = std::vector<std::pair<std::string, std::string>>;

struct HTTPCookie {
    std::string name;
    std::string value;
    std::string domain; // without a leading dot; host-only when hostOnly is set
    std::string path = "/";
    std::optional<Date> expiresDate; // none: a session-only cookie
    bool secure = false;
    bool HTTPOnly = false;
    bool hostOnly = true;

    bool isSessionOnly() const { return !expiresDate; }
    bool matches(const URL &url) const;

    // "Cookie" header field for the cookies, in the order given; empty for none. The cookies need
    // not be stored.
    static HeaderFields requestHeaderFieldsWithCookies(const std::vector<HTTPCookie> &cookies);
};

// One Set-Cookie field value as received from `url`; none when malformed, oversized or when its
// Domain attribute does not domain-match the URL's host.
std::optional<HTTPCookie> parseSetCookie(std::string_view field, const URL &url);

enum class HTTPCookieAcceptPolicy { Always = 0, Never = 1, OnlyFromMainDocumentDomain = 2 };

class HTTPCookieStorage {
public:
    static constexpr size_t kMaxCookies = 3000;
    static constexpr size_t kMaxCookiesPerDomain = 50;

    static HTTPCookieStorage &sharedHTTPCookieStorage();
    HTTPCookieStorage() = default;

    HTTPCookieAcceptPolicy cookieAcceptPolicy() const;
    void setCookieAcceptPolicy(HTTPCookieAcceptPolicy p);

    void setCookie(HTTPCookie cookie);
    void deleteCookie(const HTTPCookie &cookie);
    void removeAllCookies();
    // Unexpired cookies, expired ones dropped on the way.
    std::vector<HTTPCookie> cookies();
    // Cookies to send to `url`: longer paths first, then older first (RFC 6265 5.4).
    std::vector<HTTPCookie> cookiesForURL(const URL &url);
    // Stores the Set-Cookie fields of a response from `url` (subject to the accept policy).
    void setCookiesFromResponseHeaders(const HeaderFields &headers, const URL &url);

private:
    struct Entry {
        HTTPCookie cookie;
        uint64_t created;
    };
    void dropExpiredLocked();

    mutable std::mutex mutex_;
    std::vector<Entry> entries_;
    uint64_t counter_ = 0;
    HTTPCookieAcceptPolicy policy_ = HTTPCookieAcceptPolicy::Always;
};

} // namespace platform::net
