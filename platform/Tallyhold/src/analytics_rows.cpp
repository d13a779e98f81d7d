/*
 * Turns each write into one parameterised SQL statement on the row of a key and day, run through
 * Database::run. Arguments are checked first, so a refused call does not touch the store. The
 * first write of a day inserts the row and later ones update it inside the same statement, which
 * leaves no gap between reading and writing for another process.
 */
#include "analytics_rows.h"

#include <Tallyhold/analytics.h>

#include <cmath>
#include <limits>
#include <string>

namespace Tallyhold::detail {

namespace {

constexpr int64_t kMaximum = std::numeric_limits<int64_t>::max();
constexpr int64_t kMinimum = std::numeric_limits<int64_t>::min();

platform::Status checkKey(std::string_view key) {
    if (key.empty())
        return invalidArgument("an analytics key must not be empty");
    return {};
}

} // namespace

platform::Error invalidArgument(std::string text) {
    return platform::Error::make(kTallyholdErrorDomain, kInvalidArgumentError, std::move(text));
}

platform::Status setScalar(Database &db, std::string_view key, int64_t day, int64_t value) {
    PLATFORM_TRY(checkKey(key));
    return db.run("INSERT INTO scalars (key, day, value) VALUES (?1, ?2, ?3)"
                  " ON CONFLICT (key, day) DO UPDATE SET value = excluded.value",
                  {key, day, value});
}

// With a stored value of kMaximum - 5 and an add of 10, the test compares it with kMaximum - 10,
// finds it greater and stores kMaximum. Negative adds mirror this at kMinimum.
platform::Status addScalar(Database &db, std::string_view key, int64_t day, int64_t value) {
    PLATFORM_TRY(checkKey(key));
    // SQLite turns an integer sum that overflows into a real; the sum saturates instead. Only the
    // branch whose test holds is used, so the limits minus the value never overflow where it counts.
    return db.run("INSERT INTO scalars (key, day, value) VALUES (?1, ?2, ?3)"
                  " ON CONFLICT (key, day) DO UPDATE SET value = CASE"
                  " WHEN ?3 > 0 AND value > ?4 - ?3 THEN ?4"
                  " WHEN ?3 < 0 AND value < ?5 - ?3 THEN ?5"
                  " ELSE value + ?3 END",
                  {key, day, value, kMaximum, kMinimum});
}

// A key without a row that day is no error: the DELETE matches nothing and still succeeds.
platform::Status clearScalar(Database &db, std::string_view key, int64_t day) {
    PLATFORM_TRY(checkKey(key));
    return db.run("DELETE FROM scalars WHERE key = ?1 AND day = ?2", {key, day});
}

platform::Status pushDistributionValue(Database &db, std::string_view key, int64_t day, double value) {
    PLATFORM_TRY(checkKey(key));
    if (!std::isfinite(value))
        return invalidArgument("a distribution value must be finite (key " + std::string(key) + ")");
    // Pushing 3 and then 5 leaves count 2, sum 8, sum of squares 34, min 3 and max 5.
    return db.run("INSERT INTO distributions (key, day, count, sum, sum_of_squares, min, max)"
                  " VALUES (?1, ?2, 1, ?3, ?3 * ?3, ?3, ?3)"
                  " ON CONFLICT (key, day) DO UPDATE SET count = count + 1, sum = sum + ?3,"
                  " sum_of_squares = sum_of_squares + ?3 * ?3, min = min(min, ?3), max = max(max, ?3)",
                  {key, day, value});
}

} // namespace Tallyhold::detail
