// The small wire messages an argument holds: dictionary entries, tile requests, and an argument
// travelling compressed.
#pragma once

#include <FLMessages/accessors.h>

#include <foundation/value.h>
#include <protobuf/message.h>

#include <optional>
#include <string>

namespace fl {

using Bytes = std::vector<uint8_t>;

// Every wire class's log form: its default description, a blank and its dictionary.
std::string describeMessage(const char *className, const void *object, const platform::Value &dictionary);

// One entry of a dictionary-valued argument; one of the value fields is used.
class FLStringToObjectTuple : public protobuf::ProtoMessage {
public:
    FL_OBJECT_FIELD(std::string, key, Key)
    FL_OBJECT_FIELD(std::string, stringValue, StringValue)
    FL_OBJECT_FIELD(Bytes, dataValue, DataValue)
    FL_SCALAR_FIELD(bool, boolValue, BoolValue)
    FL_SCALAR_FIELD(uint64_t, intValue, IntValue)

    FL_MESSAGE_OPERATIONS(FLStringToObjectTuple)

private:
    std::optional<std::string> key_;
    std::optional<std::string> stringValue_;
    std::optional<Bytes> dataValue_;
    Scalar<bool> boolValue_;
    Scalar<uint64_t> intValue_;
};

// One tile the wrist device wants.
class FLTileRequest : public protobuf::ProtoRequest {
public:
    FL_OBJECT_FIELD(Bytes, tileKey, TileKey)
    FL_OBJECT_FIELD(std::string, cachedETag, CachedETag)

    FL_MESSAGE_OPERATIONS(FLTileRequest)

private:
    std::optional<Bytes> tileKey_;
    std::optional<std::string> cachedETag_;
};

// One serialised FLArgument, compressed.
class FLCompressedArgument : public protobuf::ProtoMessage {
public:
    FL_OBJECT_FIELD(Bytes, dataValue, DataValue)
    FL_SCALAR_FIELD(int32_t, compressionType, CompressionType)

    FL_MESSAGE_OPERATIONS(FLCompressedArgument)

private:
    std::optional<Bytes> dataValue_;
    Scalar<int32_t> compressionType_;
};

} // namespace fl
