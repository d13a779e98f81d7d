// Portal JSON readers (see json_values.h).
#include <PlumoraData/json_values.h>

#include "json_by_id.h"
#include "records_by_id.h"

#include <foundation/text.h>

#include <algorithm>
#include <cmath>

// Reads typed values out of parsed portal JSON, where absent or unsuitable input comes back as an
// empty optional, a null pointer or a default instead of an error. Several readers that take an
// object and a key just look the value up and pass it to the reader that takes a pointer, so a
// null pointer is ordinary input there. Dates go through a quick hand-written parser first and
// then a shared formatter. Arrays of records are indexed by integer id, with the order of first
// appearance kept beside the elements.
bool PLRJSONIsNull(const platform::Value *value) { return !value || value->isNull(); }

std::optional<platform::Value> PLRJSONNonNull(const platform::Value *value) {
    if (PLRJSONIsNull(value))
        return std::nullopt;
    return *value;
}

std::string PLRJSONStringOrEmpty(const platform::Value *value) {
    return value && value->isText() ? *value->asText() : std::string();
}

std::optional<bool> PLRJSONBool(const platform::Value *value) {
    if (!value)
        return std::nullopt;
    if (value->isBoolean())
        return value->asBool();
    // Any number other than zero is true, so 0.5 and -1 both count as YES.
    if (value->isNumber())
        return value->asDouble().value_or(0) != 0;
    if (value->isText())
        return platform::textBoolValue(*value->asText());
    return std::nullopt;
}

// Only a value with no readable answer becomes true; an explicit false stays false.
bool PLRJSONBoolOrYes(const platform::Value *value) { return PLRJSONBool(value).value_or(true); }

const platform::DateFormatter &PLRJSONDateFormatter() {
    // Never destroyed: imports on the private queue may still parse while the process exits.
    static const platform::DateFormatter &formatter = *[] {
        // The quoted 'Z' is matched as a plain letter and sets no zone, so the zero offset given
        // here is what makes the time UTC. The POSIX locale keeps the user's regional settings out
        // of the parsing.
        auto f = platform::DateFormatter::withPattern("yyyy-MM-dd'T'HH:mm:ss'Z'", platform::Locale::posix(),
                                                      platform::TimeZone::fromSecondsFromGMT(0));
        return new platform::DateFormatter(std::move(f).value());
    }();
    return formatter;
}

namespace {

// Days from 1970-01-01 to a date of the Gregorian calendar.
int64_t daysFromCivil(int64_t y, int64_t m, int64_t d) {
    // Years are counted from March, so January and February belong to the year before and a leap
    // day falls at the very end.
    y -= m <= 2;
    // Division truncates toward zero, so negative years are shifted by 399 first to round down to
    // the right 400-year era.
    const int64_t era = (y >= 0 ? y : y - 399) / 400;
    const int64_t yoe = y - era * 400;
    // Months run from 0 for March to 11 for February, and the fraction gives the days before the
    // month: for April, (153 * 1 + 2) / 5 = 31.
    const int64_t doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    const int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    // An era has 146097 days, and 719468 is the distance from 0000-03-01 to 1970-01-01. For
    // 1970-01-01 the era is 4 and the day within it 135080, so 584388 + 135080 - 719468 = 0.
    return era * 146097 + doe - 719468;
}

// The portal's own form, "2026-12-27T10:00:00Z", read by hand: the formatter gives the same for it
// (its calendar is Gregorian from 1583 on) at many times the cost, and an import reads one or two per
// record. None for anything else, which the formatter then judges.
std::optional<platform::Date> portalTimestamp(std::string_view t) {
    // The length is tested first, which makes the fixed positions read here and below valid.
    if (t.size() != 20 || t[4] != '-' || t[7] != '-' || t[10] != 'T' || t[13] != ':' || t[16] != ':' ||
        t[19] != 'Z')
        return std::nullopt;
    auto number = [&](size_t at, size_t width) {
        int value = 0;
        for (size_t i = at; i < at + width; ++i) {
            // The -1 needs no test of its own, because each range check below rejects it.
            if (t[i] < '0' || t[i] > '9')
                return -1;
            value = value * 10 + (t[i] - '0');
        }
        return value;
    };
    const int year = number(0, 4), month = number(5, 2), day = number(8, 2);
    const int hour = number(11, 2), minute = number(14, 2), second = number(17, 2);
    // Rejected here does not mean invalid: a year before 1600 or a second of 60 still goes to the
    // formatter.
    if (year < 1600 || month < 1 || month > 12 || day < 1 || hour < 0 || hour > 23 || minute < 0 ||
        minute > 59 || second < 0 || second > 59)
        return std::nullopt;
    static constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
    // The month has passed its range check by now, so the index stays within the table. 2024-02-29
    // passes with 28 + 1 days, while 2026-02-29 does not.
    if (day > kDays[month - 1] + (month == 2 && leap))
        return std::nullopt;
    const int64_t seconds = daysFromCivil(year, month, day) * 86400 + hour * 3600 + minute * 60 + second;
    return platform::Date::fromUnixSeconds(static_cast<double>(seconds));
}

} // namespace

std::optional<platform::Date> PLRJSONDateFromString(const platform::Value *value) {
    if (!value || !value->isText())
        return std::nullopt;
    if (auto date = portalTimestamp(*value->asText()))
        return date;
    return PLRJSONDateFormatter().date(*value->asText());
}

std::optional<int64_t> PLRJSONInteger(const platform::Value *value) {
    if (!value)
        return std::nullopt;
    if (value->isInteger())
        return value->asInt64();
    if (value->kind() == platform::Value::Kind::Real) {
        double d = *value->asDouble();
        // Only whole numbers pass: 3.0 gives 3, while 3.5 gives none. The bound lies below 2^63,
        // about 9.22e18, so the cast cannot overflow.
        if (std::isfinite(d) && d == std::floor(d) && std::fabs(d) < 9.0e18)
            return static_cast<int64_t>(d);
        return std::nullopt;
    }
    if (value->isText())
        return platform::parseInt64(platform::trimWhitespace(*value->asText()));
    return std::nullopt;
}

std::optional<int64_t> PLRJSONIdentifier(const platform::Value &object) {
    const platform::Value *id = object.isDictionary() ? object.find("id") : nullptr;
    // Stricter than PLRJSONInteger: an id written as text, such as "7", is not converted, and its
    // record is skipped by the indexing below.
    if (!id || !id->isInteger())
        return std::nullopt;
    return id->asInt64();
}

plr_detail::JSONElementsByID plr_detail::jsonElementsByID(const platform::Value &array) {
    JSONElementsByID result;
    if (!array.isArray())
        return result;
    result.order.reserve(array.size());
    result.elements.reserve(array.size());
    RecordsByID<size_t> places;
    places.reserve(array.size());
    for (const auto &element : *array.asArray()) {
        auto id = PLRJSONIdentifier(element);
        if (!id)
            continue;
        // The map stores each id's place, not its element, so a repeat can replace the element
        // without moving it. Ids 5, 7, 5 give the order 5, 7 with the third and second elements
        // beside them.
        if (places.emplace(*id, result.order.size())) {
            result.order.push_back(*id);
            result.elements.push_back(&element);
        } else {
            result.elements[*places.find(*id)] = &element;
        }
    }
    return result;
}

PLRJSONByID PLRJSONDictionaryByID(const platform::Value &array) {
    plr_detail::JSONElementsByID byID = plr_detail::jsonElementsByID(array);
    PLRJSONByID result;
    result.elements.reserve(byID.order.size());
    for (size_t i = 0; i < byID.order.size(); ++i)
        result.elements.emplace(byID.order[i], byID.elements[i]);
    // Moved only after the loop, which still reads the ids from it.
    result.order = std::move(byID.order);
    return result;
}

std::optional<std::string> PLRJSONText(const platform::Value &object, std::string_view key) {
    const platform::Value *v = object.find(key);
    if (!v || !v->isText())
        return std::nullopt;
    return *v->asText();
}

std::optional<int64_t> PLRJSONInteger(const platform::Value &object, std::string_view key) {
    return PLRJSONInteger(object.find(key));
}

// More lenient than PLRJSONInteger: fractions are cut off, booleans become 1 or 0, and unreadable
// text gives 0. None is left for a missing key or a value of another kind.
std::optional<int64_t> PLRJSONIntegerValue(const platform::Value &object, std::string_view key) {
    const platform::Value *v = object.find(key);
    if (!v)
        return std::nullopt;
    if (v->isInteger())
        return v->asInt64();
    if (v->kind() == platform::Value::Kind::Real) {
        double d = std::trunc(*v->asDouble());
        // NaN has to leave before the clamp, which would pass it through to a cast with no defined
        // result. Infinities are fine, since the clamp brings them to the limit.
        if (std::isnan(d))
            return 0;
        constexpr double kLimit = 9.2e18; // beyond it the value saturates
        return static_cast<int64_t>(std::clamp(d, -kLimit, kLimit));
    }
    if (v->isBoolean())
        return v->asBool().value_or(false) ? 1 : 0;
    if (!v->isText())
        return std::nullopt;
    const std::string trimmed = platform::trimWhitespace(*v->asText());
    std::string_view text = trimmed;
    size_t end = 0;
    if (end < text.size() && (text[end] == '-' || text[end] == '+'))
        ++end;
    while (end < text.size() && end < 19 && text[end] >= '0' && text[end] <= '9')
        ++end;
    // Only an optional sign and the digits after it are handed on, so "12 px" is cut to "12". A
    // slice that does not parse counts as 0, not as none.
    return platform::parseInt64(text.substr(0, end)).value_or(0);
}

std::optional<double> PLRJSONNumber(const platform::Value &object, std::string_view key) {
    const platform::Value *v = object.find(key);
    if (!v)
        return std::nullopt;
    if (v->isNumber())
        return v->asDouble();
    if (v->isText())
        return platform::parseDouble(platform::trimWhitespace(*v->asText()));
    return std::nullopt;
}

std::optional<bool> PLRJSONBool(const platform::Value &object, std::string_view key) {
    return PLRJSONBool(object.find(key));
}

const platform::Value *PLRJSONArray(const platform::Value &object, std::string_view key) {
    const platform::Value *v = object.find(key);
    // A value of the wrong type looks the same as a missing key, so callers need one null test.
    // The pointer refers to data held by `object` and must not outlive it.
    return v && v->isArray() ? v : nullptr;
}

const platform::Value *PLRJSONObject(const platform::Value &object, std::string_view key) {
    const platform::Value *v = object.find(key);
    return v && v->isDictionary() ? v : nullptr;
}
