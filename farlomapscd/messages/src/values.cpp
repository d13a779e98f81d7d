/*
 * Gives three small message values their wire format, merging, comparison and debug text: a key
 * with a typed value, a tile request and a compressed argument. Every field is optional, and only
 * those that are set are sized, written, merged or shown. In each type computeByteSize must match
 * writeTo byte for byte, and readFrom takes back the same field numbers. Copying is a merge in the
 * other direction, so a field not set in the source keeps what the target had.
 */
#include <FLMessages/names.h>
#include <FLMessages/values.h>

#include "wire_fields.h"

namespace fl {

using protobuf::ProtoReader;
using protobuf::ProtoWriter;

// The address tells apart two objects whose contents print the same. Messages and replies use this
// format too.
std::string describeMessage(const char *className, const void *object, const platform::Value &dictionary) {
    return platform::format("<%s: %p> %@", className, object, dictionary);
}

namespace {

// For fields held in std::optional; mergeScalar below does the same for those that keep a `has`
// flag beside the value.
template <typename T> void mergeObject(std::optional<T> &to, const std::optional<T> &from) {
    if (from)
        to = from;
}
// Assigns the whole Scalar, so the flag arrives together with the value.
template <typename T> void mergeScalar(Scalar<T> &to, const Scalar<T> &from) {
    if (from.has)
        to = from;
}
// Absent text leaves the key out of the dictionary, so empty text and no text can be told apart.
void putText(platform::Value &d, const char *key, const std::optional<std::string> &text) {
    if (text)
        d.set(key, *text);
}
void putData(platform::Value &d, const char *key, const std::optional<Bytes> &bytes) {
    if (bytes)
        d.set(key, *bytes);
}

} // namespace

// FLStringToObjectTuple

size_t FLStringToObjectTuple::computeByteSize() const {
    size_t size = 0;
    if (key_)
        size += wire::textSize(1, key_->size());
    if (stringValue_)
        size += wire::textSize(2, stringValue_->size());
    // Strings and bytes have the same shape on the wire, a tag, a length and the content, so
    // textSize serves both.
    if (dataValue_)
        size += wire::textSize(3, dataValue_->size());
    // One byte for the tag and one for the varint, which is 0 or 1.
    if (boolValue_.has)
        size += 2;
    // The varint grows with the value: 5 makes the field 2 bytes long and 300 makes it 3.
    if (intValue_.has)
        size += 1 + protobuf::varintSize(intValue_.value);
    return size;
}

// Nothing here limits a tuple to one value; each one that is set is written. dictionaryValue,
// which reads tuples, settles which one counts.
void FLStringToObjectTuple::writeTo(ProtoWriter &writer) const {
    if (key_)
        writer.writeStringField(1, *key_);
    if (stringValue_)
        writer.writeStringField(2, *stringValue_);
    if (dataValue_)
        writer.writeBytesField(3, *dataValue_);
    if (boolValue_.has)
        writer.writeBoolField(4, boolValue_.value);
    if (intValue_.has)
        writer.writeVarintField(5, intValue_.value);
}

bool FLStringToObjectTuple::readFrom(ProtoReader &reader) {
    return wire::readFields(reader, [&](uint32_t field, uint32_t) -> std::optional<bool> {
        switch (field) {
        case 1:
            return wire::readText(reader, key_);
        case 2:
            return wire::readText(reader, stringValue_);
        case 3:
            return wire::readData(reader, dataValue_);
        case 4:
            return wire::readScalarBool(reader, boolValue_);
        case 5:
            return wire::readScalarUInt64(reader, intValue_);
        // A number this type does not know is left to readFields, while the cases above report
        // whether their own read worked.
        default:
            return std::nullopt;
        }
    });
}

// Each field merges by itself. A tuple with data that receives one with a string ends up holding
// both.
void FLStringToObjectTuple::mergeFrom(const FLStringToObjectTuple &other) {
    mergeObject(key_, other.key_);
    mergeObject(stringValue_, other.stringValue_);
    mergeObject(dataValue_, other.dataValue_);
    mergeScalar(boolValue_, other.boolValue_);
    mergeScalar(intValue_, other.intValue_);
}

void FLStringToObjectTuple::copyTo(FLStringToObjectTuple &other) const { other.mergeFrom(*this); }

bool FLStringToObjectTuple::operator==(const FLStringToObjectTuple &other) const {
    return key_ == other.key_ && stringValue_ == other.stringValue_ && dataValue_ == other.dataValue_ &&
           boolValue_ == other.boolValue_ && intValue_ == other.intValue_;
}

// Unset numbers add 0 to the XOR. Equal hashes don't prove equal tuples; operator== decides that.
size_t FLStringToObjectTuple::hash() const {
    return wire::hashOptional(key_) ^ wire::hashOptional(stringValue_) ^ wire::hashOptional(dataValue_) ^
           (boolValue_.has ? wire::hashInteger(boolValue_.value) : 0) ^
           (intValue_.has ? wire::hashInteger(intValue_.value) : 0);
}

platform::Value FLStringToObjectTuple::dictionaryRepresentation() const {
    platform::Value d = platform::Value::dictionary();
    putText(d, "key", key_);
    putText(d, "stringValue", stringValue_);
    putData(d, "dataValue", dataValue_);
    if (boolValue_.has)
        d.set("boolValue", boolValue_.value);
    // Passed on as unsigned, because a signed number would show values from 2^63 upwards as
    // negative.
    if (intValue_.has)
        d.set("intValue", platform::Value::unsignedInteger(intValue_.value));
    return d;
}

std::string FLStringToObjectTuple::description() const {
    return describeMessage("FLStringToObjectTuple", this, dictionaryRepresentation());
}

// FLTileRequest

size_t FLTileRequest::computeByteSize() const {
    size_t size = 0;
    if (tileKey_)
        size += wire::textSize(1, tileKey_->size());
    if (cachedETag_)
        size += wire::textSize(2, cachedETag_->size());
    return size;
}

// The key goes out as raw bytes and the ETag as a string, in line with how readFrom takes them
// back.
void FLTileRequest::writeTo(ProtoWriter &writer) const {
    if (tileKey_)
        writer.writeBytesField(1, *tileKey_);
    if (cachedETag_)
        writer.writeStringField(2, *cachedETag_);
}

bool FLTileRequest::readFrom(ProtoReader &reader) {
    return wire::readFields(reader, [&](uint32_t field, uint32_t) -> std::optional<bool> {
        switch (field) {
        case 1:
            return wire::readData(reader, tileKey_);
        case 2:
            return wire::readText(reader, cachedETag_);
        default:
            return std::nullopt;
        }
    });
}

// A key that comes without an ETag replaces only the key, and the ETag already here stays.
void FLTileRequest::mergeFrom(const FLTileRequest &other) {
    mergeObject(tileKey_, other.tileKey_);
    mergeObject(cachedETag_, other.cachedETag_);
}

void FLTileRequest::copyTo(FLTileRequest &other) const { other.mergeFrom(*this); }

bool FLTileRequest::operator==(const FLTileRequest &other) const {
    return tileKey_ == other.tileKey_ && cachedETag_ == other.cachedETag_;
}

size_t FLTileRequest::hash() const { return wire::hashOptional(tileKey_) ^ wire::hashOptional(cachedETag_); }

platform::Value FLTileRequest::dictionaryRepresentation() const {
    platform::Value d = platform::Value::dictionary();
    putData(d, "tileKey", tileKey_);
    putText(d, "cachedETag", cachedETag_);
    return d;
}

std::string FLTileRequest::description() const {
    return describeMessage("FLTileRequest", this, dictionaryRepresentation());
}

// FLCompressedArgument

size_t FLCompressedArgument::computeByteSize() const {
    size_t size = 0;
    if (dataValue_)
        size += wire::textSize(1, dataValue_->size());
    if (compressionType_.has)
        size += 1 + protobuf::int32Size(compressionType_.value);
    return size;
}

void FLCompressedArgument::writeTo(ProtoWriter &writer) const {
    if (dataValue_)
        writer.writeBytesField(1, *dataValue_);
    if (compressionType_.has)
        writer.writeInt32Field(2, compressionType_.value);
}

// The compression type is stored without a check. An unsupported number or a missing one shows up
// only when uncompressedArgument tries to expand the data.
bool FLCompressedArgument::readFrom(ProtoReader &reader) {
    return wire::readFields(reader, [&](uint32_t field, uint32_t) -> std::optional<bool> {
        switch (field) {
        case 1:
            return wire::readData(reader, dataValue_);
        case 2:
            return wire::readScalarInt32(reader, compressionType_);
        default:
            return std::nullopt;
        }
    });
}

// Data and type are merged separately, so a source that has only data leaves the type already here
// in force.
void FLCompressedArgument::mergeFrom(const FLCompressedArgument &other) {
    mergeObject(dataValue_, other.dataValue_);
    mergeScalar(compressionType_, other.compressionType_);
}

void FLCompressedArgument::copyTo(FLCompressedArgument &other) const { other.mergeFrom(*this); }

// Compares the packed bytes, not what they expand to: one argument compressed with zlib and again
// with bzip2 gives two unequal values.
bool FLCompressedArgument::operator==(const FLCompressedArgument &other) const {
    return dataValue_ == other.dataValue_ && compressionType_ == other.compressionType_;
}

size_t FLCompressedArgument::hash() const {
    return wire::hashOptional(dataValue_) ^
           (compressionType_.has ? wire::hashInteger(static_cast<uint32_t>(compressionType_.value)) : 0);
}

// The type is shown by name, so 2 appears as BZIP2, while the data stays compressed.
platform::Value FLCompressedArgument::dictionaryRepresentation() const {
    platform::Value d = platform::Value::dictionary();
    putData(d, "dataValue", dataValue_);
    if (compressionType_.has)
        d.set("compressionType", compressionTypeName(compressionType_.value));
    return d;
}

std::string FLCompressedArgument::description() const {
    return describeMessage("FLCompressedArgument", this, dictionaryRepresentation());
}

} // namespace fl
