// Device properties by key ("UniqueDeviceID", "DieId", "DiskUsage", ...), as the device's property
// list under the device root holds them.
//
// Invariants:
// - Read on every call, never cached. A missing list or key gives none; a list that is no property
//   list or whose root is no dictionary gives none and is logged once (fact_file.h).
// - A value passes as it is, whatever its kind: callers check the kind they need.
// - "DiskUsage" comes from the list when the list has it (as it is); otherwise it is measured now:
//   the seven figures below, from statvfs of the device root ("/", the system volume) and of
//   "/private/var" (the data volume). None when either cannot be measured.
// - A test can hold the next query (Tessivo/testing.h); it then answers only once released.
#pragma once

#include <foundation/value.h>

#include <cstdint>
#include <optional>
#include <string_view>

namespace Tessivo {

inline constexpr const char *kDevicePropertiesPath = "/System/Library/Tessivo/DeviceProperties.plist";

inline constexpr const char *kUniqueDeviceIDKey = "UniqueDeviceID";
inline constexpr const char *kDieIdKey = "DieId";               // 64-bit integer
inline constexpr const char *kUniqueChipIDKey = "UniqueChipID"; // 64-bit integer
inline constexpr const char *kDiskUsageKey = "DiskUsage";       // dictionary of the figures below

// The figures of "DiskUsage", in bytes (unsigned 64-bit integers).
inline constexpr const char *kTotalSystemCapacityKey = "TotalSystemCapacity";
inline constexpr const char *kTotalSystemAvailableKey = "TotalSystemAvailable";
inline constexpr const char *kTotalDataCapacityKey = "TotalDataCapacity";
inline constexpr const char *kTotalDataAvailableKey = "TotalDataAvailable"; // free, reserve included
inline constexpr const char *kTotalDiskCapacityKey = "TotalDiskCapacity";
inline constexpr const char *kAmountDataReservedKey = "AmountDataReserved";
inline constexpr const char *kAmountDataAvailableKey = "AmountDataAvailable"; // free to a user

std::optional<platform::Value> deviceProperty(std::string_view key);

// A 64-bit property ("DieId", "UniqueChipID") as an unsigned integer: a signed value is taken as its
// two's complement bits. None when missing or not an integer.
std::optional<uint64_t> uint64Property(std::string_view key);

} // namespace Tessivo
