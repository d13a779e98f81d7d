// The power log: registered events written to the power-log store, and queries answered by the
// power-log module.
//
// Invariants:
// - The module is loaded from kPowerLogModulePath under the device root at the first query, never
//   earlier, and its entry point is looked up by name then; once both are found they are kept for
//   the life of the process. A module that cannot be loaded, or lacks its entry point, is tried
//   once per process: that query logs one error line, and it and every later query answer none;
//   nothing is called through a missing entry.
// - A query answers a dictionary or none; an answer of another kind counts as none.
#pragma once

#include <foundation/result.h>
#include <foundation/value.h>

#include <cstdint>
#include <optional>
#include <string_view>

namespace Tallyhold::powerlog {

inline constexpr const char *kPowerLogStorePath = "/var/db/tallyhold/powerlog.db";
inline constexpr const char *kPowerLogModulePath = "/usr/lib/tallyhold/powerlog.so";
inline constexpr const char *kPowerLogQueryEntry = "TallyholdPowerLogQuery";

// The category of the battery and log queries.
inline constexpr int32_t kPowerLogQueryCategory = 32;
// No parameters; answers {"fullChargeCapacityMax", "fullChargeCapacityMin" (integers),
// "fullChargeCapacityAvg" (real)} over the battery samples, none without samples.
inline constexpr const char *kBatteryQueryForCapacity = "BatteryQueryForCapacity";
// Parameters {"path": a device path}; writes a copy of the power log to a new file there and answers
// {"path": that path}. A path that leaves the device root, or names a file that exists, answers none.
inline constexpr const char *kSafeLogFile = "SafeLogFile";
inline constexpr const char *kPathKey = "path";

// Logs a registered event of a client (a number the power log assigns) with its payload.
platform::Status logRegisteredEvent(int32_t client, std::string_view eventName,
                                    const platform::Value::Dictionary &payload);

std::optional<platform::Value::Dictionary>
query(int32_t category, std::string_view name,
      const std::optional<platform::Value::Dictionary> &parameters = std::nullopt);

} // namespace Tallyhold::powerlog
