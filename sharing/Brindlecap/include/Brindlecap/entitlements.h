// Entitlement checks of the view service: whether a task (a host's, from its 32-byte audit token, or
// the program's own) holds a boolean entitlement with the value true.
//
// Invariants: an all-zero token makes no task, so it holds nothing; a value of another kind (a
// string "YES", a number, an array) counts as not entitled; failures are logged, never thrown.
#pragma once

#include <security/entitlements.h>

#include <foundation/value.h>

#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace Brindlecap {

using CopyValue = std::function<std::optional<platform::Value>()>;
using MakeTask = std::function<std::shared_ptr<const platform::security::Task>()>;

bool _UITaskHasEntitlement(const std::string &entitlement, const CopyValue &copyValue);
std::optional<platform::Value>
_UICopyValueForEntitlementUsingTaskCreationBlock(const std::string &entitlement, const MakeTask &makeTask);

bool UIAuditTokenTaskHasEntitlement(const platform::security::AuditToken &token,
                                    const std::string &entitlement);
bool UISelfTaskHasEntitlement(const std::string &entitlement);
std::optional<platform::Value>
UICopyValueForEntitlementFromAuditTokenTask(const platform::security::AuditToken &token,
                                            const std::string &entitlement);
std::optional<platform::Value> UICopyValueForEntitlementFromSelf(const std::string &entitlement);

} // namespace Brindlecap
