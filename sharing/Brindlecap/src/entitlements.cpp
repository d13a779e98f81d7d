// Entitlement checks through the security library's tasks.
#include <Brindlecap/entitlements.h>

#include <foundation/log.h>

namespace Brindlecap {

namespace {

void log(const std::string &text) {
    platform::log::toSystemLog(platform::log::Level::Error, "Brindlecap", text);
}

} // namespace

// Grants only on a boolean true: a missing value, a failed lookup or a string such as "true" gives
// false. The entitlement's name reaches the lookup through `copyValue`.
bool _UITaskHasEntitlement(const std::string &, const CopyValue &copyValue) {
    auto value = copyValue();
    return value && value->isBoolean() && *value->asBool();
}

// The task comes from a callback so that the audit-token and self lookups share one path for
// failures; no task means a log line and no value.
std::optional<platform::Value>
_UICopyValueForEntitlementUsingTaskCreationBlock(const std::string &entitlement, const MakeTask &makeTask) {
    auto task = makeTask();
    if (!task) {
        log("Unable to create security task for checking entitlement " + entitlement);
        return std::nullopt;
    }
    platform::Error error;
    auto value = task->copyValueForEntitlement(entitlement, &error);
    // An error is recognised by its non-empty domain. Logging it does not alter the result:
    // whatever the lookup returned is passed on.
    if (!error.domain().empty())
        log("Unable to get entitlements for client task. Error: " + error.description());
    return value;
}

std::optional<platform::Value>
UICopyValueForEntitlementFromAuditTokenTask(const platform::security::AuditToken &token,
                                            const std::string &entitlement) {
    return _UICopyValueForEntitlementUsingTaskCreationBlock(
        entitlement, [&] { return platform::security::Task::createFromAuditToken(token); });
}

std::optional<platform::Value> UICopyValueForEntitlementFromSelf(const std::string &entitlement) {
    return _UICopyValueForEntitlementUsingTaskCreationBlock(
        entitlement, [] { return platform::security::Task::createForSelf(); });
}

bool UIAuditTokenTaskHasEntitlement(const platform::security::AuditToken &token,
                                    const std::string &entitlement) {
    // The lambda borrows `token` and `entitlement`, which works because `_UITaskHasEntitlement`
    // calls it before returning.
    return _UITaskHasEntitlement(
        entitlement, [&] { return UICopyValueForEntitlementFromAuditTokenTask(token, entitlement); });
}

bool UISelfTaskHasEntitlement(const std::string &entitlement) {
    return _UITaskHasEntitlement(entitlement, [&] { return UICopyValueForEntitlementFromSelf(entitlement); });
}

} // namespace Brindlecap
