// The writes of the analytics store on the row of a given key and day: what the client calls do to
// today's row, and what the test seams do to any day's.
#pragma once

#include "database.h"

#include <foundation/result.h>

#include <cstdint>
#include <string_view>

namespace Tallyhold::detail {

platform::Status setScalar(Database &db, std::string_view key, int64_t day, int64_t value);
platform::Status addScalar(Database &db, std::string_view key, int64_t day, int64_t value);
platform::Status clearScalar(Database &db, std::string_view key, int64_t day);
platform::Status pushDistributionValue(Database &db, std::string_view key, int64_t day, double value);

platform::Error invalidArgument(std::string text);

} // namespace Tallyhold::detail
