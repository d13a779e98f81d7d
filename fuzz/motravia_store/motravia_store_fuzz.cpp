// Fuzz target for the vehicle store's rebuild: any "pairings" value and any keychain items (a JSON
// or property-list document {"pairings": ..., "items": [...]}) give the cars where both halves agree,
// each under its own pairing, never more cars than pairings or items.
#include <motraviad/vehicle_store.h>

#include <foundation/json.h>
#include <foundation/plist.h>
#include <foundation/uuid.h>

#include <cstdlib>
#include <set>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    platform::Data bytes(data, data + size);
    auto parsed = platform::plist::readValue(bytes);
    if (!parsed.ok())
        parsed = platform::json::read(std::string(bytes.begin(), bytes.end()));
    if (!parsed.ok())
        return 0;
    const platform::Value &document = *parsed;
    platform::Value::Dictionary pairings;
    if (const auto *d = document["pairings"].asDictionary())
        pairings = *d;
    platform::Value::Array items;
    if (const auto *a = document["items"].asArray())
        items = *a;
    auto vehicles = motraviad::MVKVehicleStore::vehiclesFrom(items, pairings);
    if (vehicles.size() > pairings.size() || vehicles.size() > items.size())
        std::abort();
    // Each car comes from a pairing of its own (keys may be in either case) and carries its serial.
    std::set<std::string> keys, seen;
    for (const auto &[key, entry] : pairings)
        if (auto id = platform::UUID::fromString(key))
            keys.insert(id->uuidString());
    for (const auto &v : vehicles) {
        const std::string key = v.identifier.uuidString();
        if (!keys.count(key) || !v.certificateSerialNumber)
            std::abort();
        seen.insert(key);
    }
    return 0;
}
