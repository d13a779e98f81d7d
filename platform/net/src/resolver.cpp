// The test switches and the resolver. Names under ".invalid" never exist (RFC 6761), so they fail
// with -1003 without asking the system resolver.
#include "resolver.h"

#include <net/network_testing.h>
#include <net/url_error.h>

#include <arpa/inet.h>
#include <netdb.h>
#include <sys/socket.h>

#include <algorithm>
#include <atomic>
#include <map>
#include <mutex>
#include <optional>

namespace platform::net {
namespace {

// Both maps are keyed by lowercase names. Lookups also strip IPv6 brackets but the writers do not,
// so an IPv6 host has to be mapped without brackets.
struct HostTable {
    std::mutex mutex;
    std::map<std::string, std::optional<std::string>> names; // none: resolving fails
    std::map<std::string, int> ports;                        // connections go to this port instead
};

HostTable &table() {
    static HostTable *t = new HostTable();
    return *t;
}

std::atomic<bool> offline{false};

std::string lower(std::string s) {
    std::transform(s.begin(), s.end(), s.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return s;
}

std::string unbracketed(const std::string &host) {
    // The length test leaves "[]" as it is instead of turning it into an empty host.
    if (host.size() > 2 && host.front() == '[' && host.back() == ']')
        return host.substr(1, host.size() - 2);
    return host;
}

} // namespace

namespace network_testing {

void setOffline(bool on) { offline = on; }
bool isOffline() { return offline; }

void mapHost(std::string name, std::string address) {
    std::lock_guard lock(table().mutex);
    name = lower(std::move(name));
    // Drops a port left by an earlier mapping, so connections use the URL's port again. It must
    // come before the next line, which moves name away.
    table().ports.erase(name);
    table().names[std::move(name)] = std::move(address);
}

void mapHost(std::string name, std::string address, uint16_t port) {
    std::lock_guard lock(table().mutex);
    name = lower(std::move(name));
    table().ports[name] = port;
    table().names[std::move(name)] = std::move(address);
}

void failResolving(std::string name) {
    std::lock_guard lock(table().mutex);
    name = lower(std::move(name));
    table().ports.erase(name);
    table().names[std::move(name)] = std::nullopt;
}

void resetHosts() {
    std::lock_guard lock(table().mutex);
    table().names.clear();
    table().ports.clear();
    // The offline switch is reset here too, so one call restores normal resolving.
    offline = false;
}

} // namespace network_testing

namespace detail {

// Judges the text of the host only, without resolving: a name mapped to a loopback address does
// not count as loopback.
bool isLoopbackHost(const std::string &rawHost) {
    const std::string host = lower(unbracketed(rawHost));
    if (host == "localhost" || host == "::1")
        return true;
    in_addr a{};
    return inet_pton(AF_INET, host.c_str(), &a) == 1 && (ntohl(a.s_addr) >> 24) == 127;
}

std::optional<int> mappedPort(const std::string &rawHost) {
    std::lock_guard lock(table().mutex);
    if (auto it = table().ports.find(lower(unbracketed(rawHost))); it != table().ports.end())
        return it->second;
    return std::nullopt;
}

// Tries the cheapest and most specific answers first: offline switch, test table, numeric literal,
// localhost, the reserved name, and only then the system resolver, which may block.
Result<std::string> resolveHost(const std::string &rawHost, const std::string &url) {
    if (offline)
        return urlError(URLErrorNotConnectedToInternet, url);
    const std::string host = lower(unbracketed(rawHost));
    {
        std::lock_guard lock(table().mutex);
        // Consulted before literals are parsed, so a test can redirect a numeric address or
        // localhost as well.
        if (auto it = table().names.find(host); it != table().names.end()) {
            if (!it->second)
                return urlError(URLErrorDNSLookupFailed, url, "resolver failure");
            return *it->second;
        }
    }
    in_addr a4{};
    in6_addr a6{};
    if (inet_pton(AF_INET, host.c_str(), &a4) == 1 || inet_pton(AF_INET6, host.c_str(), &a6) == 1)
        return host;
    if (host == "localhost")
        return std::string("127.0.0.1");
    // The leading dot matters: "a.invalid" matches, "notinvalid" does not.
    if (host == "invalid" || host.ends_with(".invalid"))
        return urlError(URLErrorCannotFindHost, url);

    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    // Without a socket type getaddrinfo would list each address once per type. Only the first
    // result is used below.
    hints.ai_socktype = SOCK_STREAM;
    addrinfo *found = nullptr;
    int rc = getaddrinfo(host.c_str(), nullptr, &hints, &found);
    // These two codes mean the name has no address; every other failure is reported as a lookup
    // failure.
    if (rc == EAI_NONAME || rc == EAI_NODATA)
        return urlError(URLErrorCannotFindHost, url);
    if (rc != 0 || !found)
        return urlError(URLErrorDNSLookupFailed, url, gai_strerror(rc));
    // INET6_ADDRSTRLEN also has room for IPv4 text. The address must be copied out before
    // freeaddrinfo releases the list that addr points into.
    char text[INET6_ADDRSTRLEN] = {};
    const void *addr =
        found->ai_family == AF_INET
            ? static_cast<const void *>(&reinterpret_cast<sockaddr_in *>(found->ai_addr)->sin_addr)
            : static_cast<const void *>(&reinterpret_cast<sockaddr_in6 *>(found->ai_addr)->sin6_addr);
    inet_ntop(found->ai_family, addr, text, sizeof text);
    freeaddrinfo(found);
    return std::string(text);
}

} // namespace detail
} // namespace platform::net
