// Who is on the other end of a connection, as the kernel says at accept: credentials from
// SO_PEERCRED and SO_PEERGROUPS, a pidfd opened at once and kept for the connection's life, the
// executable read through it, and the entitlements recorded for that executable. The 32-byte audit
// token resolves back to an identity only while the very same process lives: a reused pid has a
// different start time and resolves to none.
#pragma once

#include <xpc/descriptor.h>

#include <foundation/result.h>
#include <foundation/value.h>

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <sys/types.h>
#include <vector>

namespace platform::xpc {

// pid u32, uid u32, gid u32, executable device u32, start time u64, executable inode u64 (LE).
struct AuditToken {
    std::array<uint8_t, 32> bytes{};

    pid_t pid() const;
    uid_t uid() const;
    gid_t gid() const;
    uint64_t startTime() const;
    bool operator==(const AuditToken &) const = default;
};

class PeerIdentity {
public:
    pid_t pid = 0;
    uid_t uid = 0;
    gid_t gid = 0;
    std::vector<gid_t> groups;
    std::string executable; // host path of the peer's executable
    AuditToken auditToken;
    Value entitlements;     // dictionary: entitlement name -> raw value
    SharedDescriptor pidfd; // the peer process (none in in-process mode)

    // The raw value recorded for `name`, or none.
    std::optional<Value> entitlement(std::string_view name) const;
    // Only boolean true counts as holding an entitlement.
    bool hasEntitlement(std::string_view name) const;

    // The identity of the process at the other end of a connected Unix socket.
    static Result<PeerIdentity> fromSocket(int fd);
    // The identity of a live process, with its entitlements.
    static Result<PeerIdentity> ofProcess(pid_t pid);
    // This process, as a peer sees it.
    static Result<PeerIdentity> current();
};

// The identity behind a token, or none when that process has ended (even if its pid is in use again).
std::optional<PeerIdentity> identityForAuditToken(const AuditToken &token);
// The entitlement dictionary behind a token, or none (the lookup behind security's entitlement query).
std::optional<Value> entitlementsForAuditToken(const AuditToken &token);

// The entitlements recorded for an executable in "<root>/etc/xpc/entitlements.plist" (an empty
// dictionary for an unknown executable, or when the table is writable by anyone but its owner).
Value entitlementsForExecutable(const std::string &executable);

} // namespace platform::xpc
