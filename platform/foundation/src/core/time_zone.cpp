// Time zones by name or fixed offset, resolved through ICU's zone database.
#include <foundation/date_format.h>

#include <unicode/timezone.h>

#include <cstdio>
#include <cstdlib>
#include <memory>

namespace platform {

namespace {

// Makes time zones from names or fixed offsets and finds their distance from GMT through ICU.
// named builds an ICU zone just to check the name, and secondsFromGMT builds one again from name_
// on each call. fromSecondsFromGMT writes the offset as a custom zone ID that ICU can parse.
std::unique_ptr<icu::TimeZone> icuZone(std::string_view name) {
    return std::unique_ptr<icu::TimeZone>(icu::TimeZone::createTimeZone(
        icu::UnicodeString::fromUTF8(icu::StringPiece(name.data(), static_cast<int32_t>(name.size())))));
}

} // namespace

std::optional<TimeZone> TimeZone::named(std::string_view name) {
    auto zone = icuZone(name);
    icu::UnicodeString id;
    if (zone)
        zone->getID(id);
    // ICU answers an unknown name with a zone that carries the unknown-zone ID, not with null, so
    // the ID has to be tested.
    if (!zone || id == icu::UnicodeString(UCAL_UNKNOWN_ZONE_ID))
        return std::nullopt;
    return TimeZone(std::string(name));
}

TimeZone TimeZone::utc() { return TimeZone("UTC"); }

TimeZone TimeZone::fromSecondsFromGMT(int seconds) {
    if (seconds == 0)
        return TimeZone("GMT");
    int magnitude = std::abs(seconds);
    char buf[32];
    // Seconds are written only when needed: 19800 gives "GMT+0530" and -3661 gives "GMT-01:01:01".
    if (magnitude % 60)
        std::snprintf(buf, sizeof buf, "GMT%c%02d:%02d:%02d", seconds < 0 ? '-' : '+', magnitude / 3600,
                      magnitude / 60 % 60, magnitude % 60);
    else
        std::snprintf(buf, sizeof buf, "GMT%c%02d%02d", seconds < 0 ? '-' : '+', magnitude / 3600,
                      magnitude / 60 % 60);
    return TimeZone(buf);
}

int TimeZone::secondsFromGMT(Date at) const {
    auto zone = icuZone(name_);
    if (!zone)
        return 0;
    int32_t raw = 0, dst = 0;
    UErrorCode status = U_ZERO_ERROR;
    // ICU counts in milliseconds, and false marks the time as UTC, not local time. The daylight
    // saving part comes separately and must be added.
    zone->getOffset(at.unixSeconds() * 1000.0, false, raw, dst, status);
    return U_SUCCESS(status) ? (raw + dst) / 1000 : 0;
}

} // namespace platform
