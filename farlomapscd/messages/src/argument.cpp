/*
 * Implements the wire form, merging, copying, comparison and printing of an argument, one member
 * after another in field order. Serialising depends on `computeByteSize` and `writeTo` agreeing
 * exactly on which fields are present and how long each one is. Reading adds to what the object
 * already holds, so list elements are appended to existing ones. `copyTo` is built on `mergeFrom`,
 * and equality and the hash use the same presence rules so that absent values don't count.
 */
#include <FLMessages/argument.h>
#include <FLMessages/names.h>

#include "wire_fields.h"

namespace fl {

using protobuf::ProtoReader;
using protobuf::ProtoWriter;

namespace {

template <typename T> void append(std::vector<T> &to, const std::vector<T> &from) {
    to.insert(to.end(), from.begin(), from.end());
}

template <typename M> platform::Value dictionaries(const std::vector<M> &list) {
    platform::Value::Array array;
    for (const M &m : list)
        array.push_back(m.dictionaryRepresentation());
    return platform::Value(std::move(array));
}

template <typename T> platform::Value values(const std::vector<T> &list) {
    platform::Value::Array array;
    for (const T &v : list) {
        // Unsigned elements go through `unsignedInteger`, as the single `intValue` does, so both
        // print the same way.
        if constexpr (std::is_same_v<T, uint64_t>)
            array.push_back(platform::Value::unsignedInteger(v));
        else
            array.push_back(platform::Value(v));
    }
    return platform::Value(std::move(array));
}

// A packed run of varints, or one unpacked varint.
bool readUnsignedList(ProtoReader &reader, uint32_t tag, std::vector<uint64_t> &list) {
    // The wire type, not the field number, tells the two encodings apart. Bytes 58 01 are one
    // unpacked 1; 5A 03 01 96 01 is a packed run of three bytes holding 1 and 150.
    if (protobuf::wireType(tag) != protobuf::WireType::LengthDelimited)
        return reader.readVarint64(list.emplace_back());
    uint64_t length = 0;
    const uint8_t *saved = nullptr;
    // The limit confines the loop to this run; `saved` keeps the enclosing end so that the fields
    // after the run can be read again.
    if (!reader.readVarint64(length) || !reader.pushLimit(length, saved))
        return false;
    while (!reader.atEnd()) {
        // The element is added before its varint is read, so a failure leaves an extra element
        // behind and the caller has to treat the whole read as failed.
        if (!reader.readVarint64(list.emplace_back()))
            return false;
    }
    reader.popLimit(saved);
    return true;
}

} // namespace

// Must mirror `writeTo` condition by condition, since the size is worked out separately from the
// writing. The `1 +` terms are the field key, which fits one byte for field numbers up to 15; the
// highest here is 13. A tag of 5 with a boolean takes 2 + 2 = 4 bytes.
size_t FLArgument::computeByteSize() const {
    size_t size = 0;
    if (tag_.has)
        size += 1 + protobuf::int32Size(tag_.value);
    if (stringValue_)
        size += wire::textSize(2, stringValue_->size());
    if (intValue_.has)
        size += 1 + protobuf::varintSize(intValue_.value);
    if (boolValue_.has)
        size += 2;
    if (dataValue_)
        size += wire::textSize(5, dataValue_->size());
    size += wire::elementsSize(6, stringToObjectMaps_);
    // Empty strings count as elements too; skipping them would change the list's length and
    // indexes at the other end.
    for (const std::string &s : stringListValues_)
        size += wire::textSize(7, s.size());
    if (hasLocationValue_)
        size += 1 + protobuf::lengthDelimitedSize(locationValue_.byteSize());
    for (uint64_t v : unsignedIntListValues_)
        size += 1 + protobuf::varintSize(v);
    for (const Bytes &b : dataListValues_)
        size += wire::textSize(12, b.size());
    size += wire::elementsSize(13, tileRequestValues_);
    return size;
}

void FLArgument::writeTo(ProtoWriter &writer) const {
    if (tag_.has)
        writer.writeInt32Field(1, tag_.value);
    if (stringValue_)
        writer.writeStringField(2, *stringValue_);
    if (intValue_.has)
        writer.writeVarintField(3, intValue_.value);
    if (boolValue_.has)
        writer.writeBoolField(4, boolValue_.value);
    if (dataValue_)
        writer.writeBytesField(5, *dataValue_);
    wire::writeElements(writer, 6, stringToObjectMaps_);
    for (const std::string &s : stringListValues_)
        writer.writeStringField(7, s);
    if (hasLocationValue_) {
        // The length goes out ahead of the record, so `byteSize` must give exactly the number of
        // bytes the record's `writeTo` then produces.
        writer.writeLengthDelimitedHeader(8, locationValue_.byteSize());
        locationValue_.writeTo(writer);
    }
    // Written unpacked, with a key before each value; `readUnsignedList` accepts this form as well
    // as the packed one.
    for (uint64_t v : unsignedIntListValues_)
        writer.writeVarintField(11, v);
    for (const Bytes &b : dataListValues_)
        writer.writeBytesField(12, b);
    wire::writeElements(writer, 13, tileRequestValues_);
}

// Dispatches on the field number and lets each case consume its own value. Nothing is cleared
// first, so reading into a used argument adds to its lists.
bool FLArgument::readFrom(ProtoReader &reader) {
    return wire::readFields(reader, [&](uint32_t field, uint32_t tag) -> std::optional<bool> {
        switch (field) {
        case 1:
            return wire::readScalarInt32(reader, tag_);
        case 2:
            return wire::readText(reader, stringValue_);
        case 3:
            return wire::readScalarUInt64(reader, intValue_);
        case 4:
            return wire::readScalarBool(reader, boolValue_);
        case 5:
            return wire::readData(reader, dataValue_);
        case 6:
            return wire::readElement(reader, stringToObjectMaps_);
        case 7:
            return wire::readTextElement(reader, stringListValues_);
        case 8: {
            // The flag first, then the record read in place: a second occurrence merges.
            hasLocationValue_ = true;
            uint64_t length = 0;
            const uint8_t *saved = nullptr;
            if (!reader.readVarint64(length) || !reader.pushLimit(length, saved))
                return false;
            const bool ok = locationValue_.readFrom(reader);
            // The outer limit is restored even when the record failed to parse, before the result
            // is passed on.
            reader.popLimit(saved);
            return ok;
        }
        case 11:
            return readUnsignedList(reader, tag, unsignedIntListValues_);
        case 12:
            return reader.readBytes(dataListValues_.emplace_back());
        case 13:
            return wire::readElement(reader, tileRequestValues_);
        default:
            // No value means the field isn't one of ours, which is different from false, a known
            // field that failed to read. Numbers 9 and 10 end up here too.
            return std::nullopt;
        }
    });
}

void FLArgument::mergeFrom(const FLArgument &other) {
    if (other.tag_.has)
        tag_ = other.tag_;
    if (other.stringValue_)
        stringValue_ = other.stringValue_;
    if (other.intValue_.has)
        intValue_ = other.intValue_;
    if (other.boolValue_.has)
        boolValue_ = other.boolValue_;
    if (other.dataValue_)
        dataValue_ = other.dataValue_;
    append(stringToObjectMaps_, other.stringToObjectMaps_);
    append(stringListValues_, other.stringListValues_);
    // Replaces the whole record, including members the source lacks, unlike a repeated location on
    // the wire, which merges member by member.
    if (other.hasLocationValue_)
        setLocationValue(other.locationValue_);
    append(unsignedIntListValues_, other.unsignedIntListValues_);
    append(dataListValues_, other.dataListValues_);
    append(tileRequestValues_, other.tileRequestValues_);
}

void FLArgument::copyTo(FLArgument &other) const {
    auto replace = [](auto &to, const auto &from) {
        if (!from.empty())
            to = from;
    };
    // `mergeFrom` would append the lists, so it gets a copy with the lists emptied, and the lists
    // are then replaced separately. Copying {1, 2} onto {9} gives {1, 2}, where a merge would give
    // {9, 1, 2}; an empty source list leaves {9}. A new list member must be cleared here and
    // replaced below.
    FLArgument scalars = *this;
    scalars.stringToObjectMaps_.clear();
    scalars.stringListValues_.clear();
    scalars.unsignedIntListValues_.clear();
    scalars.dataListValues_.clear();
    scalars.tileRequestValues_.clear();
    other.mergeFrom(scalars);
    replace(other.stringToObjectMaps_, stringToObjectMaps_);
    replace(other.stringListValues_, stringListValues_);
    replace(other.unsignedIntListValues_, unsignedIntListValues_);
    replace(other.dataListValues_, dataListValues_);
    replace(other.tileRequestValues_, tileRequestValues_);
}

// The record is compared only when both sides have a location, so values left behind a cleared
// flag don't make two arguments differ.
bool FLArgument::operator==(const FLArgument &other) const {
    return tag_ == other.tag_ && stringValue_ == other.stringValue_ && intValue_ == other.intValue_ &&
           boolValue_ == other.boolValue_ && dataValue_ == other.dataValue_ &&
           stringToObjectMaps_ == other.stringToObjectMaps_ && stringListValues_ == other.stringListValues_ &&
           hasLocationValue_ == other.hasLocationValue_ &&
           (!hasLocationValue_ || locationValue_ == other.locationValue_) &&
           unsignedIntListValues_ == other.unsignedIntListValues_ &&
           dataListValues_ == other.dataListValues_ && tileRequestValues_ == other.tileRequestValues_;
}

// Absent members contribute 0, in step with equality, which ignores their leftover values. The tag
// is cast to 32 unsigned bits first, so -1 is hashed as 4294967295 and not sign-extended to 64
// bits.
size_t FLArgument::hash() const {
    return (tag_.has ? wire::hashInteger(static_cast<uint32_t>(tag_.value)) : 0) ^
           wire::hashOptional(stringValue_) ^ (intValue_.has ? wire::hashInteger(intValue_.value) : 0) ^
           (boolValue_.has ? wire::hashInteger(boolValue_.value) : 0) ^ wire::hashOptional(dataValue_) ^
           wire::hashList(stringToObjectMaps_) ^ wire::hashList(stringListValues_) ^
           (hasLocationValue_ ? locationValue_.hash() : 0) ^ wire::hashList(unsignedIntListValues_) ^
           wire::hashList(dataListValues_) ^ wire::hashList(tileRequestValues_);
}

// Only present members and non-empty lists get a key, and list keys are singular. The tag appears
// by name, not number.
platform::Value FLArgument::dictionaryRepresentation() const {
    platform::Value d = platform::Value::dictionary();
    if (tag_.has)
        d.set("tag", argumentTagName(tag_.value));
    if (stringValue_)
        d.set("stringValue", *stringValue_);
    if (intValue_.has)
        d.set("intValue", platform::Value::unsignedInteger(intValue_.value));
    if (boolValue_.has)
        d.set("boolValue", boolValue_.value);
    if (dataValue_)
        d.set("dataValue", *dataValue_);
    if (!stringToObjectMaps_.empty())
        d.set("stringToObjectMap", dictionaries(stringToObjectMaps_));
    if (!stringListValues_.empty())
        d.set("stringListValue", values(stringListValues_));
    if (hasLocationValue_)
        d.set("locationValue", locationValue_.dictionaryRepresentation());
    if (!unsignedIntListValues_.empty())
        d.set("unsignedIntListValue", values(unsignedIntListValues_));
    if (!dataListValues_.empty())
        d.set("dataListValue", values(dataListValues_));
    if (!tileRequestValues_.empty())
        d.set("tileRequestValue", dictionaries(tileRequestValues_));
    return d;
}

std::string FLArgument::description() const {
    return describeMessage("FLArgument", this, dictionaryRepresentation());
}

} // namespace fl
