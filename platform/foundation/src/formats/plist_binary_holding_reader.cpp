// The binary property-list reader with one range of the file held apart; see plist_binary_reader.h.
#include "plist_binary_reader.h"

namespace platform::plist::binary {

namespace reading {

// Returns true and moves `bytes` back into `held` if `value` holds the buffer that starts at `bytes`.
bool giveBack(Value &value, const uint8_t *bytes, Data &held) {
    if (Data *data = value.asData(); data && data->data() == bytes) {
        held = std::move(*data);
        return true;
    }
    if (Value::Array *array = value.asArray())
        return std::any_of(array->begin(), array->end(),
                           [&](Value &item) { return giveBack(item, bytes, held); });
    if (Value::Dictionary *dictionary = value.asDictionary())
        return std::any_of(dictionary->begin(), dictionary->end(),
                           [&](auto &entry) { return giveBack(entry.second, bytes, held); });
    return false;
}

} // namespace reading

std::optional<Result<Value>> readHolding(const Data &bytes, Data &held, size_t heldAt) {
    reading::Reader<true> reader(bytes.data(), bytes.size(), held, heldAt);
    Result<Value> value = reader.read();
    if (reader.reachedHeld())
        return std::nullopt;
    return value;
}

} // namespace platform::plist::binary
