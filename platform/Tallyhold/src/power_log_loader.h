// The loader of the power-log module, and what the test seams do to it.
#pragma once

#include <Tallyhold/power_log_service.h>

#include <foundation/value.h>

#include <optional>
#include <string_view>

namespace Tallyhold::detail {

// The module's entry, loading the module first when it is not loaded yet; null when either fails
// (logged). Once found, both stay for the life of the process (or until unloadPowerLogModule).
powerlog::QueryEntry powerLogQueryEntry();

// ---- Test seams ----
// While on, the entry point is looked up under a name the module does not define.
void setPowerLogEntryPointDropped(bool dropped);
// How many times the module file was loaded.
int powerLogModuleLoads();
// Forgets the loaded module (closes it), so the next query loads it again; clears the seams.
void resetPowerLogModule();
// The canned answer of a query (a dictionary or none), when a test set one (power_log_canned.cpp).
std::optional<std::optional<platform::Value::Dictionary>> cannedPowerLogAnswer(std::string_view name);
void setCannedPowerLogAnswer(std::string_view name, std::optional<platform::Value::Dictionary> answer);
void clearCannedPowerLogAnswers();

} // namespace Tallyhold::detail
