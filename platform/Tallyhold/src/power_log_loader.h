// The loader of the power-log module, and what the test seams do to it.
#pragma once

#include <Tallyhold/power_log_service.h>

#include <foundation/value.h>

#include <optional>
#include <string>
#include <string_view>

namespace Tallyhold::detail {

// The module's entry, loading the module first when it is not loaded yet; null when either fails
// (logged once: a failure is not tried again). Once found, both stay for the life of the process
// (or until resetPowerLogModule).
powerlog::QueryEntry powerLogQueryEntry();

// ---- Test seams ----
// While on, the entry point is looked up under a name the module does not define.
void setPowerLogEntryPointDropped(bool dropped);
// How many times the module file was loaded.
int powerLogModuleLoads();
// Forgets the loaded module (closes it), so the next query loads it again; clears the seams.
void resetPowerLogModule();
// The canned answer of a query (a dictionary or none), when a test set one or controls
// "SafeLogFile" (power_log_canned.cpp).
std::optional<std::optional<platform::Value::Dictionary>>
cannedPowerLogAnswer(std::string_view name, const std::optional<platform::Value::Dictionary> &parameters);
void setCannedPowerLogAnswer(std::string_view name, std::optional<platform::Value::Dictionary> answer);
// How "SafeLogFile" behaves while set: the snapshot written at the requested path or not, and the
// path answered: the requested one, `otherPath`, or none.
struct SafeLogFileControl {
    bool writesSnapshot = true;
    enum class Answer { RequestedPath, OtherPath, None } answer = Answer::RequestedPath;
    std::string otherPath;
};
void setSafeLogFileControl(std::optional<SafeLogFileControl> control);
void clearCannedPowerLogAnswers();

} // namespace Tallyhold::detail
