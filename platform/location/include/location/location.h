// The platform's location object and its flat record: a leading 32-bit field, the sixteen values
// a location carries (in this order), then fields that only the platform itself reads.
#pragma once

#include <cstdint>
#include <string>

namespace location {

struct LocationRecord {
    int32_t suitability = 0; // leading field
    double latitude = 0;
    double longitude = 0;
    double horizontalAccuracy = 0;
    double altitude = 0;
    double verticalAccuracy = 0;
    double speed = 0;
    double speedAccuracy = 0;
    double course = 0;
    double courseAccuracy = 0;
    double timestamp = 0;
    int32_t confidence = 0;
    double lifespan = 0;
    int32_t type = 0;
    double rawLatitude = 0;
    double rawLongitude = 0;
    double rawCourse = 0;
    int32_t floor = 0; // trailing fields
    double integrity = 0;

    bool operator==(const LocationRecord &) const = default;
};

class Location {
public:
    Location() = default;
    explicit Location(const LocationRecord &record) : record_(record) {}

    const LocationRecord &record() const { return record_; }
    double latitude() const { return record_.latitude; }
    double longitude() const { return record_.longitude; }
    double timestamp() const { return record_.timestamp; }

    // "<+latitude,+longitude> +/- accuracy m" for logs.
    std::string description() const;

    bool operator==(const Location &) const = default;

private:
    LocationRecord record_;
};

} // namespace location
