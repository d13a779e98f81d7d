// The host-connection relay that `brevockd` runs: it accepts computers on "/run/brevock/host.sock"
// (0600, in a 0700 folder), admits a host whose identifier "/var/db/brevock/TrustedHosts.plist"
// lists (a property-list array of identifier strings), reads its one request
// {"Request": "StartService", "Service", "HostID", "ClientName"} and hands the socket with the
// check-in information {"ClientName", "HostID"} to that service over local messaging, which starts
// the service on demand.
//
// Invariants: the relay reads exactly the request's frame, so what the host sends after it reaches
// the service untouched; a refused host gets one {"Error": code} and a close; the relay keeps no
// copy of a socket it handed over.
#pragma once

#include <foundation/clock.h>
#include <foundation/result.h>

#include <memory>
#include <string>

namespace Brevock {

inline constexpr const char *kHostSocketPath = "/run/brevock/host.sock";
inline constexpr const char *kTrustedHostsPath = "/var/db/brevock/TrustedHosts.plist";

// The host's request.
inline constexpr const char *kRequestKey = "Request";
inline constexpr const char *kStartServiceRequest = "StartService";
inline constexpr const char *kServiceKey = "Service";
inline constexpr const char *kErrorKey = "Error";
// The relay's error codes.
inline constexpr const char *kHostNotTrustedError = "HostNotTrusted";
inline constexpr const char *kInvalidRequestError = "InvalidRequest";
inline constexpr const char *kServiceUnavailableError = "ServiceUnavailable";

// How long the relay waits for a host's request, and for a service to take a hand-over.
inline const platform::Duration kRequestTimeout = platform::seconds(10);

// Whether the trusted-host list of the current device root names `hostID`.
bool isTrustedHost(const std::string &hostID);

class Relay {
public:
    static platform::Result<std::unique_ptr<Relay>> start();
    ~Relay();
    Relay(const Relay &) = delete;
    Relay &operator=(const Relay &) = delete;

    struct State;
    explicit Relay(std::shared_ptr<State> state);

private:
    std::shared_ptr<State> state_;
};

} // namespace Brevock
