/*
 * Turns a map item into a binary property list and back, and builds an error from a dictionary.
 * Reading is strict about the fields without which the result has no meaning and fills in defaults
 * for the others.
 */
#include <Skorvath/map_item.h>

#include <foundation/plist.h>

std::optional<SKVMapItemStorage> SKVMapItemStorage::initWithData(const platform::Data &bytes) {
    auto value = platform::plist::readValue(bytes);
    // Only the coordinates are required. A record with a latitude but no longitude gives none,
    // while one with both and nothing else gives an item with muid 0 that is not a placeholder.
    if (!value.ok() || !value->isDictionary() || !(*value)["latitude"].asDouble() ||
        !(*value)["longitude"].asDouble())
        return std::nullopt;
    SKVMapItemStorage item;
    item.name = (*value)["name"].textOr();
    item.latitude = *(*value)["latitude"].asDouble();
    item.longitude = *(*value)["longitude"].asDouble();
    item.muid = (*value)["muid"].asUInt64().value_or(0);
    item.placeholder = (*value)["placeholder"].asBool().value_or(false);
    return item;
}

platform::Data SKVMapItemStorage::data() const {
    auto bytes =
        platform::plist::write(platform::Value::dictionary({{"name", name},
                                                            {"latitude", latitude},
                                                            {"longitude", longitude},
                                                            {"muid", platform::Value::unsignedInteger(muid)},
                                                            {"placeholder", placeholder}}),
                               platform::plist::Format::Binary);
    // A failed write shows only as empty data; there is no error to ask for.
    return bytes.ok() ? std::move(*bytes) : platform::Data();
}

// Domain and code must both be present with the right type, otherwise there is no error object.
// The description is optional, and a missing one is treated like an empty one.
std::optional<platform::Error> SKVErrorFromDictionary(const platform::Value &dictionary) {
    if (!dictionary.isDictionary() || !dictionary["domain"].asText() || !dictionary["code"].asInt64())
        return std::nullopt;
    const std::string description = dictionary["description"].textOr();
    return description.empty()
               ? platform::Error(*dictionary["domain"].asText(), *dictionary["code"].asInt64())
               : platform::Error::make(*dictionary["domain"].asText(), *dictionary["code"].asInt64(),
                                       description);
}
