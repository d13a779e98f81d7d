// The map-data framework's defaults: values of the preference domain "com.corvane.SKV".
#pragma once

#include <foundation/value.h>

#include <cstdint>
#include <string_view>

inline constexpr const char *kSKVDefaultsDomain = "com.corvane.SKV";
// Whether map labels are shown in the device's language; synced to the paired wrist device.
inline constexpr const char *SKVMapLocalizeLabelsKey = "SKVMapLocalizeLabels";

// The domain's value for `key`, or `defaultValue` when it has none.
platform::Value SKVGetDefault(std::string_view key, platform::Value defaultValue);
// The same, read as an unsigned integer; a value of another kind counts as absent.
uint64_t SKVGetDefaultUnsigned(std::string_view key, uint64_t defaultValue);
