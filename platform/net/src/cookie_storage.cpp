// The cookie store: matching, ordering, replacement and the bounds of the store.
#include <net/cookies.h>

#include "cookie_match.h"

#include <foundation/clock.h>

#include <algorithm>
#include <cctype>

namespace platform::net {
namespace {

// Keeps cookies in memory and picks the ones a request should carry. Response headers come in
// through setCookiesFromResponseHeaders, which parses each Set-Cookie value and hands the result
// to setCookie; cookiesForURL filters with HTTPCookie::matches and sorts, ready for
// requestHeaderFieldsWithCookies. The entry list, creation counter and policy sit behind one
// mutex. Expired entries are dropped when the list is next read or set, not by a timer. The list
// runs from least to most recently set, which eviction relies on.
bool expired(const HTTPCookie &c, Date now) {
    return c.expiresDate && c.expiresDate->secondsSinceReferenceDate <= now.secondsSinceReferenceDate;
}

bool sameCookie(const HTTPCookie &a, const HTTPCookie &b) {
    return a.name == b.name && a.domain == b.domain && a.path == b.path;
}

std::string lowerHost(const URL &url) {
    std::string h = url.host().value_or("");
    std::transform(h.begin(), h.end(), h.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return h;
}

} // namespace

bool HTTPCookie::matches(const URL &url) const {
    const std::string host = lowerHost(url);
    if (host.empty())
        return false;
    // A host-only cookie needs the exact host. The host was lowercased above but the domain is
    // compared as stored, so it must already be lowercase.
    if (hostOnly ? host != domain : !domainMatches(host, domain))
        return false;
    if (secure && url.scheme() != "https")
        return false;
    return pathMatches(url.percentEncodedPath(), path);
}

HeaderFields HTTPCookie::requestHeaderFieldsWithCookies(const std::vector<HTTPCookie> &cookies) {
    if (cookies.empty())
        return {};
    std::string line;
    for (const auto &c : cookies) {
        if (!line.empty())
            line += "; ";
        line += c.name + "=" + c.value;
    }
    return {{"Cookie", line}};
}

HTTPCookieStorage &HTTPCookieStorage::sharedHTTPCookieStorage() {
    static HTTPCookieStorage *shared = new HTTPCookieStorage();
    return *shared;
}

HTTPCookieAcceptPolicy HTTPCookieStorage::cookieAcceptPolicy() const {
    std::lock_guard lock(mutex_);
    return policy_;
}

void HTTPCookieStorage::setCookieAcceptPolicy(HTTPCookieAcceptPolicy p) {
    std::lock_guard lock(mutex_);
    policy_ = p;
}

// The caller must hold mutex_; this takes no lock itself.
void HTTPCookieStorage::dropExpiredLocked() {
    const Date now = Clock::now();
    std::erase_if(entries_, [&](const Entry &e) { return expired(e.cookie, now); });
}

void HTTPCookieStorage::setCookie(HTTPCookie cookie) {
    std::lock_guard lock(mutex_);
    dropExpiredLocked();
    auto it = std::find_if(entries_.begin(), entries_.end(),
                           [&](const Entry &e) { return sameCookie(e.cookie, cookie); });
    // A replacement keeps the old creation time (RFC 6265 5.3 step 11.3).
    const uint64_t created = it != entries_.end() ? it->created : ++counter_;
    // The old creation number has to be read before this erase, which invalidates the iterator.
    if (it != entries_.end())
        entries_.erase(it);
    if (expired(cookie, Clock::now()))
        return; // an expired cookie is how a server deletes one
    auto sameDomain = [&](const Entry &e) { return e.cookie.domain == cookie.domain; };
    // Makes room by dropping the domain's entry nearest the front, the one set longest ago. A
    // replaced cookie has moved to the back, so its old creation number does not count against it.
    if (static_cast<size_t>(std::count_if(entries_.begin(), entries_.end(), sameDomain)) >=
        kMaxCookiesPerDomain)
        entries_.erase(std::find_if(entries_.begin(), entries_.end(), sameDomain));
    if (entries_.size() >= kMaxCookies)
        entries_.erase(entries_.begin());
    entries_.push_back({std::move(cookie), created});
}

void HTTPCookieStorage::deleteCookie(const HTTPCookie &cookie) {
    std::lock_guard lock(mutex_);
    std::erase_if(entries_, [&](const Entry &e) { return sameCookie(e.cookie, cookie); });
}

void HTTPCookieStorage::removeAllCookies() {
    std::lock_guard lock(mutex_);
    entries_.clear();
}

std::vector<HTTPCookie> HTTPCookieStorage::cookies() {
    std::lock_guard lock(mutex_);
    dropExpiredLocked();
    std::vector<HTTPCookie> out;
    for (const auto &e : entries_)
        out.push_back(e.cookie);
    return out;
}

std::vector<HTTPCookie> HTTPCookieStorage::cookiesForURL(const URL &url) {
    std::vector<Entry> matching;
    {
        // Matches are copied out so that the sort runs without the lock.
        std::lock_guard lock(mutex_);
        dropExpiredLocked();
        for (const auto &e : entries_)
            if (e.cookie.matches(url))
                matching.push_back(e);
    }
    std::stable_sort(matching.begin(), matching.end(), [](const Entry &a, const Entry &b) {
        // Longer paths go first: /docs/api (9) precedes /docs (5). Equal lengths fall back to the
        // creation number, so a replaced cookie keeps its place.
        if (a.cookie.path.size() != b.cookie.path.size())
            return a.cookie.path.size() > b.cookie.path.size();
        return a.created < b.created;
    });
    std::vector<HTTPCookie> out;
    for (auto &e : matching)
        out.push_back(std::move(e.cookie));
    return out;
}

void HTTPCookieStorage::setCookiesFromResponseHeaders(const HeaderFields &headers, const URL &url) {
    // The policy is checked only here; a direct setCookie call ignores it. Both calls lock mutex_
    // themselves, so it must not be held here.
    if (cookieAcceptPolicy() == HTTPCookieAcceptPolicy::Never)
        return;
    for (const auto &[name, value] : headers) {
        // The length test comes first because std::equal could read past the 10-character literal
        // for a longer name.
        if (name.size() != 10 || !std::equal(name.begin(), name.end(), "set-cookie", [](char a, char b) {
                return std::tolower(static_cast<unsigned char>(a)) == b;
            }))
            continue;
        if (auto c = parseSetCookie(value, url))
            setCookie(std::move(*c));
    }
}

} // namespace platform::net
