/*
 * Reads single values from the framework's preference domain, each with a fallback from the
 * caller.
 */
#include <Skorvath/defaults.h>

#include <foundation/preferences.h>

platform::Value SKVGetDefault(std::string_view key, platform::Value defaultValue) {
    auto value = platform::preferences::copyValue(key, kSKVDefaultsDomain);
    return value ? std::move(*value) : std::move(defaultValue);
}

uint64_t SKVGetDefaultUnsigned(std::string_view key, uint64_t defaultValue) {
    auto value = platform::preferences::copyValue(key, kSKVDefaultsDomain);
    if (!value)
        return defaultValue;
    // A stored value that does not read as unsigned gives the default too.
    return value->asUInt64().value_or(defaultValue);
}
