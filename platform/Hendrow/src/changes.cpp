/*
 * Builds dictionaries of one key: pins go in as encoded bytes, in the order given, a history item
 * as it is.
 */
#include <Hendrow/changes.h>

platform::Value HDWPinsChange(const std::vector<HDWPinStorage> &pins) {
    platform::Value::Array encoded;
    for (const auto &pin : pins)
        encoded.emplace_back(pin.data());
    return platform::Value::dictionary({{kHDWPinsKey, platform::Value(std::move(encoded))}});
}

platform::Value HDWHistoryItemChange(const HDWSearchRequestStorage &item) {
    return platform::Value::dictionary({{kHDWHistoryItemKey, item}});
}
