// Property-list date text on the proleptic Gregorian calendar of <chrono>.
#include "plist_date_text.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>

namespace platform::formats {
namespace {

using namespace std::chrono;

// Held as an integer so that parsing subtracts whole seconds exactly and converts to double once,
// at the end.
constexpr int64_t kReferenceToUnixEpoch = static_cast<int64_t>(Date::kReferenceToUnixEpoch);

// Reads exactly `width` decimal digits at text[pos].
std::optional<int> digits(std::string_view text, size_t pos, size_t width) {
    if (pos + width > text.size())
        return std::nullopt;
    int n = 0;
    for (size_t i = pos; i < pos + width; ++i) {
        if (text[i] < '0' || text[i] > '9')
            return std::nullopt;
        n = n * 10 + (text[i] - '0');
    }
    return n;
}

} // namespace

std::string formatPlistDate(Date date) {
    // Flooring moves dates before the reference date back, not toward zero: -0.5 becomes -1, the
    // start of the second that holds it.
    double unix = std::floor(date.secondsSinceReferenceDate) + static_cast<double>(kReferenceToUnixEpoch);
    // Beyond a few hundred million years the calendar types overflow; such dates are clamped.
    unix = std::clamp(unix, -1e16, 1e16);
    sys_seconds t{seconds{static_cast<int64_t>(unix)}};
    // Rounding down to the day keeps the remainder between 0 and 86399 before 1970 too: -1 gives
    // day -1 and 23:59:59.
    sys_days day = floor<days>(t);
    year_month_day ymd{day};
    hh_mm_ss<seconds> time{t - day};
    char buffer[64];
    std::snprintf(buffer, sizeof buffer, "%04d-%02u-%02uT%02d:%02d:%02dZ", static_cast<int>(ymd.year()),
                  static_cast<unsigned>(ymd.month()), static_cast<unsigned>(ymd.day()),
                  static_cast<int>(time.hours().count()), static_cast<int>(time.minutes().count()),
                  static_cast<int>(time.seconds().count()));
    return buffer;
}

std::optional<Date> parsePlistDate(std::string_view text) {
    // The length is tested first, which makes each fixed index here and below valid.
    if (text.size() != 20 || text[4] != '-' || text[7] != '-' || text[10] != 'T' || text[13] != ':' ||
        text[16] != ':' || text[19] != 'Z')
        return std::nullopt;
    auto y = digits(text, 0, 4), mo = digits(text, 5, 2), d = digits(text, 8, 2);
    auto h = digits(text, 11, 2), mi = digits(text, 14, 2), s = digits(text, 17, 2);
    // No lower bounds are needed, since digits cannot yield a negative; a leap second written as
    // 60 is refused.
    if (!y || !mo || !d || !h || !mi || !s || *h > 23 || *mi > 59 || *s > 59)
        return std::nullopt;
    year_month_day ymd{year{*y}, month{static_cast<unsigned>(*mo)}, day{static_cast<unsigned>(*d)}};
    // Month and day ranges are settled here with the length of the month, so 2023-02-29 and month
    // 00 both fail.
    if (!ymd.ok())
        return std::nullopt;
    int64_t unix = sys_days{ymd}.time_since_epoch().count() * 86400 + *h * 3600 + *mi * 60 + *s;
    return Date{static_cast<double>(unix - kReferenceToUnixEpoch)};
}

} // namespace platform::formats
