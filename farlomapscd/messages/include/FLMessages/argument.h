// FLArgument: one tagged value of a message or reply. Which value fields a tag uses is the
// argument operations' business (extras.h); this class is the wire form and object model.
#pragma once

#include <FLMessages/location.h>
#include <FLMessages/values.h>

namespace fl {

// Holds the different kinds of payload side by side instead of in a union, so the class itself
// doesn't stop several being set at once. Presence is kept in four ways: a flag inside each
// `Scalar`, an engaged optional, a list that isn't empty, and a separate flag beside the location
// record. The accessors change these members directly, and the wire, merge, copy, compare and
// print operations each walk the same members by hand. A new field therefore has to be added to
// every one of those operations.
class FLArgument : public protobuf::ProtoMessage {
public:
    FL_SCALAR_FIELD(int32_t, tag, Tag)
    FL_OBJECT_FIELD(std::string, stringValue, StringValue)
    FL_SCALAR_FIELD(uint64_t, intValue, IntValue)
    FL_SCALAR_FIELD(bool, boolValue, BoolValue)
    FL_OBJECT_FIELD(Bytes, dataValue, DataValue)
    FL_LIST_FIELD(FLStringToObjectTuple, stringToObjectMaps, StringToObjectMaps, stringToObjectMap,
                  StringToObjectMap)
    FL_LIST_FIELD(std::string, stringListValues, StringListValues, stringListValue, StringListValue)
    FL_LIST_FIELD(uint64_t, unsignedIntListValues, UnsignedIntListValues, unsignedIntListValue,
                  UnsignedIntListValue)
    FL_LIST_FIELD(Bytes, dataListValues, DataListValues, dataListValue, DataListValue)
    FL_LIST_FIELD(FLTileRequest, tileRequestValues, TileRequestValues, tileRequestValue, TileRequestValue)

    const FLLocation &locationValue() const { return locationValue_; }
    // Writing through this reference leaves the presence flag alone; a location filled in this way
    // is serialised only once `setHasLocationValue(true)` is called.
    FLLocation &locationValue() { return locationValue_; }
    void setLocationValue(const FLLocation &location) {
        locationValue_ = location;
        hasLocationValue_ = true;
    }
    bool hasLocationValue() const { return hasLocationValue_; }
    // Clearing the flag keeps the record, so setting it again brings the old members back.
    void setHasLocationValue(bool has) { hasLocationValue_ = has; }

    // Replaces the list with a copy of `count` values, so the caller keeps its buffer; a count of
    // 0 empties the list.
    void setUnsignedIntListValues(const uint64_t *values, size_t count) {
        unsignedIntListValues_.assign(values, values + count);
    }

    // The expansion ends in a public section, so the members below need their own `private:`.
    FL_MESSAGE_OPERATIONS(FLArgument)

private:
    Scalar<int32_t> tag_;
    std::optional<std::string> stringValue_;
    Scalar<uint64_t> intValue_;
    Scalar<bool> boolValue_;
    std::optional<Bytes> dataValue_;
    std::vector<FLStringToObjectTuple> stringToObjectMaps_;
    std::vector<std::string> stringListValues_;
    FLLocation locationValue_;
    // Decides whether `locationValue_` counts: without it the record is neither written, compared,
    // hashed nor printed.
    bool hasLocationValue_ = false;
    std::vector<uint64_t> unsignedIntListValues_;
    std::vector<Bytes> dataListValues_;
    std::vector<FLTileRequest> tileRequestValues_;
};

} // namespace fl
