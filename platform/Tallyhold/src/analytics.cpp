// The analytics client calls: today's row of a key in the store of the current device root.
#include <Tallyhold/analytics.h>

#include "analytics_rows.h"
#include "stores.h"

#include <foundation/clock.h>
#include <foundation/logger.h>

#include <cmath>

namespace Tallyhold {

int64_t currentDay() {
    return static_cast<int64_t>(
        std::floor(platform::Clock::now().unixSeconds() / static_cast<double>(kSecondsPerDay)));
}

} // namespace Tallyhold

namespace {

using Tallyhold::detail::Database;

// Runs a write on today's row; a failure is logged as well as answered, since most callers report
// and move on.
template <typename Write>
platform::Status writeToday(std::string_view call, std::string_view key, Write write) {
    platform::Status status = [&]() -> platform::Status {
        PLATFORM_TRY_ASSIGN(std::shared_ptr<Database> db, Tallyhold::detail::analyticsStore());
        return write(*db, Tallyhold::currentDay());
    }();
    if (!status) {
        static const auto *logger = new platform::Logger("Tallyhold", "analytics");
        logger->error(std::string(call) + " \"" + std::string(key) + "\": " + status.error().description());
    }
    return status;
}

} // namespace

platform::Status TYDClientSetValueForScalarKey(std::string_view key, int64_t value) {
    return writeToday("TYDClientSetValueForScalarKey", key, [&](Database &db, int64_t day) {
        return Tallyhold::detail::setScalar(db, key, day, value);
    });
}

platform::Status TYDClientAddValueForScalarKey(std::string_view key, int64_t value) {
    return writeToday("TYDClientAddValueForScalarKey", key, [&](Database &db, int64_t day) {
        return Tallyhold::detail::addScalar(db, key, day, value);
    });
}

platform::Status TYDClientClearScalarKey(std::string_view key) {
    return writeToday("TYDClientClearScalarKey", key, [&](Database &db, int64_t day) {
        return Tallyhold::detail::clearScalar(db, key, day);
    });
}

platform::Status TYDClientPushValueForDistributionKey(std::string_view key, double value) {
    return writeToday("TYDClientPushValueForDistributionKey", key, [&](Database &db, int64_t day) {
        return Tallyhold::detail::pushDistributionValue(db, key, day, value);
    });
}
