// The queries the power-log module answers: battery capacity statistics and a copy of the log.
#include <Tallyhold/power_log.h>
#include <Tallyhold/power_log_service.h>

#include "analytics_rows.h"
#include "stores.h"

#include <foundation/device_root.h>
#include <foundation/files.h>
#include <foundation/path.h>

namespace Tallyhold::powerlog::service {

platform::Result<std::optional<platform::Value::Dictionary>> batteryCapacity() {
    PLATFORM_TRY_ASSIGN(std::shared_ptr<detail::Database> db, detail::powerLogStore());
    std::optional<platform::Value::Dictionary> answer;
    PLATFORM_TRY(db->run("SELECT count(*), max(full_charge_capacity), min(full_charge_capacity),"
                         " avg(full_charge_capacity) FROM battery_samples",
                         {}, [&](const detail::Row &row) {
                             if (row.integer(0) == 0)
                                 return;
                             answer = platform::Value::Dictionary{
                                 {"fullChargeCapacityMax", platform::Value(row.integer(1))},
                                 {"fullChargeCapacityMin", platform::Value(row.integer(2))},
                                 {"fullChargeCapacityAvg", platform::Value(row.real(3))},
                             };
                         }));
    return answer;
}

platform::Status writeSafeLogFile(std::string_view devicePath) {
    if (devicePath.empty())
        return detail::invalidArgument("SafeLogFile needs a path");
    // A path that climbs out of the device root (EXDEV) is refused before anything is made.
    PLATFORM_TRY(platform::device::hostPath(devicePath));
    PLATFORM_TRY_ASSIGN(std::shared_ptr<detail::Database> db, detail::powerLogStore());
    // The backup is made in a fresh file beside the store, then moved into place, which never
    // replaces what is there (EEXIST), a link included; so the target is either whole or absent.
    const std::string folder = platform::deletingLastPathComponent(kPowerLogStorePath);
    PLATFORM_TRY_ASSIGN(std::string copy, platform::files::makeUniqueFile(folder + "/powerlog-copy-XXXXXX"));
    platform::Status status = [&]() -> platform::Status {
        PLATFORM_TRY_ASSIGN(std::string host, platform::device::hostPath(copy));
        PLATFORM_TRY(db->backupTo(host));
        return platform::files::moveItem(copy, devicePath);
    }();
    if (!status)
        (void)platform::files::removeItem(copy);
    return status;
}

} // namespace Tallyhold::powerlog::service
