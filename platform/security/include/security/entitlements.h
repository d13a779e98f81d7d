// Entitlement queries: a task for a peer (from its 32-byte audit token) or for the program itself, and
// the raw value of one of its entitlements.
//
// Where entitlements come from is an EntitlementSource: the messaging layer registers the one that
// knows its peers. Until one is registered (and in tests) a table answers: the dictionary in
// "<device root>/etc/xpc/entitlements.plist", keyed by executable path (host path, or device path
// under the root), each value the entitlements dictionary of that executable. The default source reads
// the process identifier from word 5 of the audit token (eight 32-bit words in host order).
//
// Invariants: an all-zero token, or one naming no process, makes no task; a value is handed back raw
// (callers decide what counts: the programs count only a boolean true).
#pragma once

#include <foundation/error.h>
#include <foundation/value.h>

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace platform::security {

using AuditToken = std::array<uint8_t, 32>;

class EntitlementSource {
public:
    virtual ~EntitlementSource() = default;
    // The entitlements of the process the token names; none when it names no process.
    virtual std::optional<Value::Dictionary> entitlementsForAuditToken(const AuditToken &token) = 0;
    // The entitlements of the calling process.
    virtual std::optional<Value::Dictionary> entitlementsForSelf() = 0;
};

// Replaces the source (none restores the table source).
void setEntitlementSource(std::shared_ptr<EntitlementSource> source);

// The table source over "<device root>/etc/xpc/entitlements.plist".
std::shared_ptr<EntitlementSource> makeEntitlementTableSource();

class Task {
public:
    // None for an all-zero token or a token naming no process.
    static std::shared_ptr<const Task> createFromAuditToken(const AuditToken &token);
    static std::shared_ptr<const Task> createForSelf();

    // The entitlement's value, or none when the task does not hold it. `error` (optional) is left
    // untouched on success and when the entitlement is simply absent.
    std::optional<Value> copyValueForEntitlement(std::string_view entitlement, Error *error = nullptr) const;

    explicit Task(Value::Dictionary entitlements) : entitlements_(std::move(entitlements)) {}

private:
    Value::Dictionary entitlements_;
};

// The process's audit token layout used by the default source: word 5 is the process identifier.
AuditToken auditTokenForProcess(int32_t pid);

} // namespace platform::security
