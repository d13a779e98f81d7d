/*
 * Answers prefix queries over the analytics tables. Opening yields a store around a shared
 * database connection, which copies of the store share too. Each query turns its prefix into a
 * LIKE pattern, binds it with the day range, and copies every row into a vector as the statement
 * steps; if the statement fails, the caller gets the error and no partial rows.
 */
#include <Tallyhold/analytics_store.h>

#include "database.h"
#include "stores.h"

#include <cmath>

namespace Tallyhold {

namespace {

// The LIKE pattern of a key prefix: "*" becomes the wildcard "%", the characters LIKE would read
// ("%", "_" and the escape "\") are escaped, and a final "%" makes it a prefix.
std::string prefixPattern(std::string_view prefix) {
    // For example, a*b_ becomes a%b\_%, and an empty prefix becomes %, which matches every key.
    std::string pattern;
    pattern.reserve(prefix.size() + 1);
    for (char c : prefix) {
        if (c == '*') {
            pattern += '%';
            continue;
        }
        if (c == '%' || c == '_' || c == '\\')
            pattern += '\\';
        pattern += c;
    }
    pattern += '%';
    return pattern;
}

} // namespace

// For the values 3 and 5 this is the root of 34 / 2, about 4.12; an empty row gives 0 instead of
// dividing by zero.
double DistributionRow::rss() const {
    return count > 0 ? std::sqrt(sumOfSquares / static_cast<double>(count)) : 0;
}

platform::Result<AnalyticsStore> AnalyticsStore::open(std::string_view devicePath) {
    PLATFORM_TRY_ASSIGN(std::shared_ptr<detail::Database> db,
                        detail::openStore(detail::StoreKind::Analytics, devicePath));
    return AnalyticsStore(std::move(db));
}

int64_t AnalyticsStore::currentDay() const { return Tallyhold::currentDay(); }

platform::Result<std::vector<ScalarRow>> AnalyticsStore::scalarRows(std::string_view keyPrefix,
                                                                    int64_t firstDay, int64_t lastDay) const {
    std::vector<ScalarRow> rows;
    std::string pattern = prefixPattern(keyPrefix);
    PLATFORM_TRY(db_->run("SELECT key, day, value FROM scalars WHERE key LIKE ?1 ESCAPE '\\'"
                          " AND day BETWEEN ?2 AND ?3 ORDER BY key, day",
                          {pattern, firstDay, lastDay}, [&](const detail::Row &row) {
                              rows.push_back({row.text(0), row.integer(1), row.integer(2)});
                          }));
    return rows;
}

platform::Result<std::vector<DistributionRow>>
AnalyticsStore::distributionRows(std::string_view keyPrefix, int64_t firstDay, int64_t lastDay) const {
    std::vector<DistributionRow> rows;
    std::string pattern = prefixPattern(keyPrefix);
    PLATFORM_TRY(db_->run("SELECT key, day, count, sum, sum_of_squares, min, max FROM distributions"
                          " WHERE key LIKE ?1 ESCAPE '\\' AND day BETWEEN ?2 AND ?3 ORDER BY key, day",
                          {pattern, firstDay, lastDay}, [&](const detail::Row &row) {
                              // Filled by position, so the SELECT's columns must keep the order of
                              // the struct's fields.
                              rows.push_back({row.text(0), row.integer(1), row.integer(2), row.real(3),
                                              row.real(4), row.real(5), row.real(6)});
                          }));
    return rows;
}

} // namespace Tallyhold
