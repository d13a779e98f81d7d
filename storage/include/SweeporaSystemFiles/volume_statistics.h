// The data volume's totals as the service would report them: total and free bytes of the file
// system of "/private/var/" and the purgeable space the purgeable-space service itemizes for it.
// The service carries the routine; none of its callbacks calls it.
#pragma once

#include <cstdint>
#include <optional>

namespace SweeporaSystemFiles {

inline constexpr const char *kDataVolume = "/private/var/";

struct VolumeTotals {
    int64_t total = 0;
    int64_t free = 0;
    std::optional<int64_t> purgeable; // none when the service itemized nothing
};

// None (and "statfs error: %s" logged) when the file system's statistics cannot be read.
std::optional<VolumeTotals> volumeStatistics();

} // namespace SweeporaSystemFiles
