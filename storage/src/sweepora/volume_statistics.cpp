// The volume statistics routine (see volume_statistics.h).
#include <SweeporaSystemFiles/volume_statistics.h>

#include <SweeporaSystemFiles/service_log.h>

#include <Sweepora/Sweepora.h>
#include <datavolume/statistics.h>

namespace SweeporaSystemFiles {

using namespace platform;
using log::Level;

// Reads the data volume's block counts, turns them into bytes and asks the purgeable-space service
// what it could free there. Unreadable statistics end the routine with no result, while a missing
// itemization only leaves the purgeable part empty.
std::optional<VolumeTotals> volumeStatistics() {
    ServiceLog &log = ServiceLog::shared();
    constexpr const char *kRoutine = "sweepora_volume_statistics";
    auto stats = datavolume::statistics();
    if (!stats.ok()) {
        log.log(Level::Error, kRoutine, "statfs error: %s", stats.error().localizedDescription().c_str());
        return std::nullopt;
    }
    VolumeTotals t;
    // Counts are in blocks, so 1000 blocks of 4096 bytes give 4096000.
    t.total = static_cast<int64_t>(stats->totalBlocks * stats->blockSize);
    t.free = static_cast<int64_t>(stats->freeBlocks * stats->blockSize);
    auto itemized = SweeporaItemize(Value::dictionary({{kSweeporaVolumeKey, kDataVolume}}));
    if (itemized)
        t.purgeable = (*itemized)[kSweeporaTotalAvailableKey].asInt64();
    else
        log.write(Level::Error, kRoutine, "unable to get purgeable space");
    // A missing purgeable value is logged as 0; the error line before it tells the two apart.
    log.log(Level::Notice, kRoutine, "total: %lld, free: %lld, purgeable: %lld",
            static_cast<long long>(t.total), static_cast<long long>(t.free),
            static_cast<long long>(t.purgeable.value_or(0)));
    return t;
}

} // namespace SweeporaSystemFiles
