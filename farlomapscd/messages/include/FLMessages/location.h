// FLLocation: the location carried inside an argument, a plain value record of sixteen members,
// each with its presence flag, numbered on the wire in the order of the platform's location record.
#pragma once

#include <foundation/value.h>
#include <protobuf/reader.h>
#include <protobuf/writer.h>

#include <cstdint>

namespace fl {

struct FLLocation {
    // Wire field numbers; also the bit of each member's presence flag.
    enum Field : uint32_t {
        Latitude = 1,
        Longitude,
        HorizontalAccuracy,
        Altitude,
        VerticalAccuracy,
        Speed,
        SpeedAccuracy,
        Course,
        CourseAccuracy,
        Timestamp,
        Confidence,
        Lifespan,
        Type,
        RawLatitude,
        RawLongitude,
        RawCourse,
    };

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
    uint32_t presence = 0;

    bool has(Field field) const { return (presence >> field) & 1; }
    void setHas(Field field, bool has) {
        presence = has ? presence | (1u << field) : presence & ~(1u << field);
    }
    void setAllPresent() {
        for (uint32_t f = Latitude; f <= RawCourse; ++f)
            setHas(static_cast<Field>(f), true);
    }

    size_t byteSize() const;
    void writeTo(protobuf::ProtoWriter &writer) const;
    // Reads into this record, so a second occurrence merges into the first.
    bool readFrom(protobuf::ProtoReader &reader);
    // Overwrites with the source's present members.
    void mergeFrom(const FLLocation &other);
    size_t hash() const;
    platform::Value dictionaryRepresentation() const;

    bool operator==(const FLLocation &) const = default;
};

} // namespace fl
