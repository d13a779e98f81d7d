/*
 * Turns pins and bookmarks into binary property lists and back, and wraps history items in a list
 * under one key. Decoding goes through a shared helper that refuses bytes not holding a
 * dictionary; encoding gathers the fields in a dictionary first. Empty identifiers and null places
 * are left out of the bytes.
 */
#include <Hendrow/records.h>

#include <foundation/plist.h>

namespace {

std::optional<platform::Value> dictionaryOf(const platform::Data &bytes) {
    auto value = platform::plist::readValue(bytes);
    if (!value.ok() || !value->isDictionary())
        return std::nullopt;
    return *value;
}

// A failed write gives empty bytes, not an error, so callers of data() get no reason.
platform::Data encode(const platform::Value &record) {
    auto bytes = platform::plist::write(record, platform::plist::Format::Binary);
    return bytes.ok() ? std::move(*bytes) : platform::Data();
}

} // namespace

std::optional<HDWPinStorage> HDWPinStorage::initWithData(const platform::Data &bytes) {
    auto value = dictionaryOf(bytes);
    if (!value)
        return std::nullopt;
    // A missing type reads as 0 and does not refuse the pin.
    return HDWPinStorage{(*value)["type"].asInt64().value_or(0), (*value)["identifier"].textOr(),
                         (*value)["droppedPin"]};
}

platform::Data HDWPinStorage::data() const {
    // The type is written even when it is 0, unlike the two optional fields.
    platform::Value record = platform::Value::dictionary({{"type", type}});
    if (!identifier.empty())
        record.set("identifier", identifier);
    if (!droppedPin.isNull())
        record.set("droppedPin", droppedPin);
    return encode(record);
}

std::optional<HDWBookmarkStorage> HDWBookmarkStorage::initWithData(const platform::Data &bytes) {
    auto value = dictionaryOf(bytes);
    if (!value)
        return std::nullopt;
    return HDWBookmarkStorage{(*value)["identifier"].textOr(), (*value)["place"]};
}

platform::Data HDWBookmarkStorage::data() const {
    platform::Value record = platform::Value::dictionary();
    if (!identifier.empty())
        record.set("identifier", identifier);
    if (!place.isNull())
        record.set("place", place);
    return encode(record);
}

platform::Value
HDWPropertyListFromSearchRequestStorageArray(const std::vector<HDWSearchRequestStorage> &items) {
    return platform::Value::dictionary(
        {{"HDWSearchRequests", platform::Value(platform::Value::Array(items.begin(), items.end()))}});
}

std::vector<HDWSearchRequestStorage>
HDWSearchRequestStorageArrayFromPropertyList(const platform::Value &list) {
    std::vector<HDWSearchRequestStorage> items;
    // Entries that are not dictionaries are dropped and the rest keep their order; without an
    // array the result is empty.
    if (const auto *array = list["HDWSearchRequests"].asArray())
        for (const auto &item : *array)
            if (item.isDictionary())
                items.push_back(item);
    return items;
}
