// Analytics counters: scalar values and distributions by key, one row per key and day in the
// analytics store under the device root.
//
// Invariants:
// - The day of a write is the platform clock's day (currentDay()), so a virtual clock moves it.
// - A key is stored and matched as given (bound, never spliced into SQL); an empty key is refused.
// - Each call is one statement on the store, so writers in several processes at once lose nothing.
// - A scalar add saturates at the 64-bit limits instead of leaving the integer kind.
// - A distribution keeps count, sum, sum of squares, min and max of the values pushed on a day;
//   non-finite values are refused, so none of them is spoiled.
#pragma once

#include <foundation/result.h>

#include <cstdint>
#include <string_view>

namespace Tallyhold {

inline constexpr const char *kAnalyticsStorePath = "/var/db/tallyhold/analytics.db";
inline constexpr int64_t kSecondsPerDay = 86400;

inline constexpr const char *kTallyholdErrorDomain = "TallyholdErrorDomain";
inline constexpr int64_t kInvalidArgumentError = 1; // an empty key, a non-finite value, a bad path
inline constexpr int64_t kStoreError = 2;           // the SQLite file refused the work (see the text)

// Days since 1 January 1970 on the platform clock: its Unix time divided by 86,400, rounded down.
int64_t currentDay();

} // namespace Tallyhold

// The client calls of the analytics library, on today's row of the key.
platform::Status TYDClientSetValueForScalarKey(std::string_view key, int64_t value);
platform::Status TYDClientAddValueForScalarKey(std::string_view key, int64_t value);
// Removes today's value of the key (a later add starts from 0).
platform::Status TYDClientClearScalarKey(std::string_view key);
// Records one value in the key's distribution.
platform::Status TYDClientPushValueForDistributionKey(std::string_view key, double value);
