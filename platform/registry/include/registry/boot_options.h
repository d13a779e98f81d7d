// The boot-option store as the registry shows it: the entry "IODeviceTree:/options" (class
// "IODTNVRAM"), whose properties are the options in "/var/db/registry/options.plist". Setting
// "IONVRAM-DELETE-PROPERTY" to an option's name deletes that option, answering the store's kernel
// return (success unless a test scripted another).
#pragma once

#include <registry/return_codes.h>

#include <foundation/result.h>
#include <foundation/value.h>

#include <optional>
#include <string_view>

namespace registry {

inline constexpr const char *kBootOptionsPath = "/var/db/registry/options.plist";
inline constexpr const char *kBootOptionsEntryPath = "IODeviceTree:/options";
inline constexpr const char *kDeletePropertyKey = "IONVRAM-DELETE-PROPERTY";

std::optional<platform::Value> bootOption(std::string_view name);

namespace control {
// Makes the store (and so the entry) exist; `value` none deletes the option.
platform::Status setBootOption(std::string_view name, std::optional<platform::Value> value);
// The answer of the next deletions (kSuccess again to stop).
platform::Status scriptDeleteResult(KernReturn result);
platform::Status removeBootOptions();
} // namespace control

} // namespace registry
