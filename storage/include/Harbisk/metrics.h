// Harbisk's metrics: 64-bit values by key, every key "com.corvane.FileSystemInfo." and a name, and
// the rounding some of them get.
#pragma once

#include <cstdint>
#include <map>
#include <string>

namespace Harbisk {

inline constexpr const char *kMetricPrefix = "com.corvane.FileSystemInfo.";
inline constexpr const char *kActivityName = "com.corvane.harbisk";

using Metrics = std::map<std::string, int64_t>;

inline std::string metricKey(const std::string &name) { return kMetricPrefix + name; }

// x rounded half up to n significant digits: unchanged when it has at most n digits, 0 when it has
// more than n + 9 (or is 0).
int64_t roundToSignificantDigits(uint64_t x, int n);

} // namespace Harbisk
