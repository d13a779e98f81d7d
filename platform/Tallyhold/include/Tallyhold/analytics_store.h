// Reading the analytics store: the scalar and distribution rows whose key matches a prefix, over a
// range of days.
//
// Invariants:
// - A prefix matches keys that begin with it, case-sensitively; each "*" in it stands for any run of
//   characters (none included). Every other character, "%", "_", "\" and "'" among them, matches
//   only itself.
// - Rows come ordered by key, then day; both ends of the day range are included.
#pragma once

#include <Tallyhold/analytics.h>

#include <foundation/result.h>

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace Tallyhold {

namespace detail {
class Database;
}

struct ScalarRow {
    std::string key;
    int64_t day = 0;
    int64_t value = 0;
};

struct DistributionRow {
    std::string key;
    int64_t day = 0;
    int64_t count = 0;
    double sum = 0;
    double sumOfSquares = 0;
    double min = 0;
    double max = 0;

    double average() const { return count > 0 ? sum / static_cast<double>(count) : 0; }
    // The root mean square of the values.
    double rss() const;
};

class AnalyticsStore {
public:
    // Opens the store at a device path (made when missing).
    static platform::Result<AnalyticsStore> open(std::string_view devicePath = kAnalyticsStorePath);

    // Today's day number (currentDay()).
    int64_t currentDay() const;

    platform::Result<std::vector<ScalarRow>> scalarRows(std::string_view keyPrefix, int64_t firstDay,
                                                        int64_t lastDay) const;
    platform::Result<std::vector<DistributionRow>> distributionRows(std::string_view keyPrefix,
                                                                    int64_t firstDay, int64_t lastDay) const;

private:
    explicit AnalyticsStore(std::shared_ptr<detail::Database> db) : db_(std::move(db)) {}
    std::shared_ptr<detail::Database> db_;
};

} // namespace Tallyhold
