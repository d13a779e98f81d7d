/*
 * Sizes, writes, reads, merges, hashes and describes a location by walking one table of its
 * fields. Each row ties a wire field number to a name and a member pointer, so number, name and
 * type are decided in one place for all methods. Presence bits decide which fields are written,
 * merged and shown.
 */
#include <FLMessages/location.h>

#include "wire_fields.h"

#include <array>

namespace fl {

namespace {

// Exactly one of the two member pointers is set, and that choice also picks the wire form: an
// 8-byte double or a varint.
struct Member {
    FLLocation::Field field;
    const char *name;
    double FLLocation::*real; // nullptr: one of the two 32-bit integers
    int32_t FLLocation::*integer;
};

// Rows must follow the field numbers from 1 upwards without gaps, because readFrom finds a row by
// position. A swapped pair would store values in the wrong members.
constexpr std::array<Member, 16> kMembers = {{
    {FLLocation::Latitude, "latitude", &FLLocation::latitude, nullptr},
    {FLLocation::Longitude, "longitude", &FLLocation::longitude, nullptr},
    {FLLocation::HorizontalAccuracy, "horizontalAccuracy", &FLLocation::horizontalAccuracy, nullptr},
    {FLLocation::Altitude, "altitude", &FLLocation::altitude, nullptr},
    {FLLocation::VerticalAccuracy, "verticalAccuracy", &FLLocation::verticalAccuracy, nullptr},
    {FLLocation::Speed, "speed", &FLLocation::speed, nullptr},
    {FLLocation::SpeedAccuracy, "speedAccuracy", &FLLocation::speedAccuracy, nullptr},
    {FLLocation::Course, "course", &FLLocation::course, nullptr},
    {FLLocation::CourseAccuracy, "courseAccuracy", &FLLocation::courseAccuracy, nullptr},
    {FLLocation::Timestamp, "timestamp", &FLLocation::timestamp, nullptr},
    {FLLocation::Confidence, "confidence", nullptr, &FLLocation::confidence},
    {FLLocation::Lifespan, "lifespan", &FLLocation::lifespan, nullptr},
    {FLLocation::Type, "type", nullptr, &FLLocation::type},
    {FLLocation::RawLatitude, "rawLatitude", &FLLocation::rawLatitude, nullptr},
    {FLLocation::RawLongitude, "rawLongitude", &FLLocation::rawLongitude, nullptr},
    {FLLocation::RawCourse, "rawCourse", &FLLocation::rawCourse, nullptr},
}};

} // namespace

// Has to add up to exactly what writeTo emits, so both walk the same rows with the same presence
// test.
size_t FLLocation::byteSize() const {
    size_t size = 0;
    for (const Member &m : kMembers) {
        if (has(m.field))
            size += protobuf::tagSize(m.field) + (m.real ? 8 : protobuf::int32Size(this->*m.integer));
    }
    return size;
}

void FLLocation::writeTo(protobuf::ProtoWriter &writer) const {
    for (const Member &m : kMembers) {
        if (!has(m.field))
            continue;
        if (m.real)
            writer.writeDoubleField(m.field, this->*m.real);
        else
            writer.writeInt32Field(m.field, this->*m.integer);
    }
}

bool FLLocation::readFrom(protobuf::ProtoReader &reader) {
    return wire::readFields(reader, [&](uint32_t field, uint32_t) -> std::optional<bool> {
        // The range check guards the index below: field 11, for example, is row 10, confidence. A
        // number outside the table gives nullopt, which leaves the field to readFields.
        if (field < Latitude || field > RawCourse)
            return std::nullopt;
        const Member &m = kMembers[field - 1];
        setHas(m.field, true);
        return m.real ? reader.readDouble(this->*m.real) : reader.readInt32(this->*m.integer);
    });
}

// Only fields present in `other` overwrite; the rest keep their value and their presence bit.
void FLLocation::mergeFrom(const FLLocation &other) {
    for (const Member &m : kMembers) {
        if (!other.has(m.field))
            continue;
        if (m.real)
            this->*m.real = other.*m.real;
        else
            this->*m.integer = other.*m.integer;
        setHas(m.field, true);
    }
}

size_t FLLocation::hash() const {
    // Starting from the presence bits keeps an absent field apart from one that is present with
    // the value 0.
    size_t h = presence;
    for (const Member &m : kMembers)
        h ^=
            m.real ? wire::hashOf(this->*m.real) : wire::hashInteger(static_cast<uint32_t>(this->*m.integer));
    return h;
}

platform::Value FLLocation::dictionaryRepresentation() const {
    platform::Value dictionary = platform::Value::dictionary();
    for (const Member &m : kMembers) {
        if (has(m.field))
            dictionary.set(m.name,
                           m.real ? platform::Value(this->*m.real) : platform::Value(this->*m.integer));
    }
    return dictionary;
}

} // namespace fl
