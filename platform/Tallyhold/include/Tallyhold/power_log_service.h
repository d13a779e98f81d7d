// What the power-log module serves, over the power-log store. Programs ask through
// powerlog::query(); the module (modules/powerlog) is the caller of these.
#pragma once

#include <foundation/result.h>
#include <foundation/value.h>

#include <cstdint>
#include <optional>
#include <string_view>

namespace Tallyhold::powerlog {

// The module's entry point, looked up by kPowerLogQueryEntry. `parameters` is null when the query
// has none. True when it wrote an answer.
using QueryEntry = bool (*)(int32_t category, const char *name, const platform::Value *parameters,
                            platform::Value *answer);

namespace service {

// The full-charge capacity statistics of every battery sample (the answer of
// kBatteryQueryForCapacity); none when there is no sample.
platform::Result<std::optional<platform::Value::Dictionary>> batteryCapacity();

// Writes a consistent copy of the power-log store to a new file at a device path. Refused
// (kInvalidArgumentError, or EXDEV/EEXIST in the POSIX domain) when the path leaves the device root
// or the file exists; a failed copy leaves no file behind.
platform::Status writeSafeLogFile(std::string_view devicePath);

} // namespace service

} // namespace Tallyhold::powerlog
