// The store from one dictionary (map_data.h), entry by entry.
#include <MapData/map_data.h>

#include <cctype>
#include <cstdio>
#include <functional>
#include <map>

namespace mapdata {

namespace {

using platform::Value;

// Every shape error shares one domain and code, so only the text says which entry was at fault.
platform::Status malformed(const std::string &what) {
    return platform::Error::make("MapDataErrorDomain", 1, "map data: malformed " + what);
}

// The text's bytes are taken as they are, without decoding; an absent or non-text key gives empty
// data, not an error.
platform::Data textBytes(const Value &entry, const char *key) {
    const std::string text = entry[key].textOr();
    return platform::Data(text.begin(), text.end());
}

std::optional<SKVMapItemStorage> placeOf(const Value &entry) {
    // The muid and both coordinates are required. The name defaults to empty and placeholder to
    // false.
    if (!entry.isDictionary() || !entry["muid"].asUInt64() || !entry["latitude"].asDouble() ||
        !entry["longitude"].asDouble())
        return std::nullopt;
    SKVMapItemStorage place;
    place.name = entry["name"].textOr();
    place.latitude = *entry["latitude"].asDouble();
    place.longitude = *entry["longitude"].asDouble();
    place.muid = *entry["muid"].asUInt64();
    place.placeholder = entry["placeholder"].asBool().value_or(false);
    return place;
}

// A tile key from its hex form, none for text that is no key's.
std::optional<SKVTileKey> keyOf(const std::string &hex) {
    // The exact length is checked first, so that the loop can read two characters at every step
    // without running past the end.
    if (hex.size() != 2 * kSKVTileKeySize)
        return std::nullopt;
    SKVTileKey key;
    for (size_t at = 0; at < hex.size(); at += 2) {
        unsigned byte = 0;
        // sscanf alone is too lenient: %2x skips leading blanks and accepts a sign, so "+a" would
        // pass as a byte. Both characters must therefore be hex digits themselves, and "0a" gives
        // 10.
        if (std::sscanf(hex.c_str() + at, "%2x", &byte) != 1 ||
            !std::isxdigit(static_cast<unsigned char>(hex[at])) ||
            !std::isxdigit(static_cast<unsigned char>(hex[at + 1])))
            return std::nullopt;
        key.push_back(static_cast<uint8_t>(byte));
    }
    return key;
}

std::optional<Tile> tileOf(const Value &entry) {
    // An entry that is not a dictionary and one with a bad key both end up without a key and are
    // refused together.
    auto key = entry.isDictionary() ? keyOf(entry["key"].textOr()) : std::nullopt;
    if (!key)
        return std::nullopt;
    Tile tile;
    tile.key = std::move(*key);
    // A size wins over contents and fills the tile with that many 't' bytes, so 3 gives "ttt". A
    // size of 0 still counts as given and makes an empty tile.
    tile.contents = entry["size"].asUInt64() ? platform::Data(*entry["size"].asUInt64(), 't')
                                             : textBytes(entry, "contents");
    if (entry["etag"].asText())
        tile.etag = *entry["etag"].asText();
    // Absent keys stay unset and do not become 0 or false, because writeTile records only the
    // facts that are present.
    tile.source = entry["source"].asUInt64();
    tile.preliminary = entry["preliminary"].asBool();
    return tile;
}

// Each entry of the array under `key` through `write`, the first failure answered.
platform::Status eachEntry(const Value &description, const char *key,
                           const std::function<platform::Status(const Value &)> &write) {
    const Value &list = description[key];
    // A list that is absent is fine and writes nothing, but one that is present must be an array.
    if (list.isNull())
        return {};
    if (!list.asArray())
        return malformed(key);
    for (const Value &entry : *list.asArray())
        if (auto written = write(entry); !written.ok())
            return written;
    return {};
}

} // namespace

platform::Status writeDescription(const Value &description) {
    if (!description.isDictionary())
        return malformed("description");
    // Filled by the "places" list and read by the predictions further down, which refer to a place
    // by its muid.
    std::map<uint64_t, SKVMapItemStorage> places;
    // The lists are written in the order of this table, whatever the order of keys in the
    // description. Predictions are handled after it, so they can name any place of the same
    // description.
    const std::pair<const char *, std::function<platform::Status(const Value &)>> lists[] = {
        {"tiles",
         [](const Value &entry) {
             auto tile = tileOf(entry);
             return tile ? writeTile(*tile) : malformed("tile");
         }},
        {"places",
         [&](const Value &entry) {
             auto place = placeOf(entry);
             if (!place)
                 return malformed("place");
             // For a repeated muid the later entry wins, both here and in the file that writePlace
             // replaces.
             places[place->muid] = *place;
             return writePlace(*place);
         }},
        {"routes",
         [](const Value &entry) {
             // The routeID must be text, though it is stored as bytes. The muid is not checked
             // against the places, so a route may lead to one that is not described.
             if (!entry.isDictionary() || !entry["muid"].asUInt64() || !entry["routeID"].asText())
                 return malformed("route");
             return writeRoute(*entry["muid"].asUInt64(),
                               SKVRoute{textBytes(entry, "routeID"), entry["name"].textOr(),
                                        entry["expectedTime"].asDouble().value_or(0)});
         }},
        {"resources",
         [](const Value &entry) {
             if (!entry.isDictionary() || entry["name"].textOr().empty())
                 return malformed("resource");
             return writeResource(entry["name"].textOr(), textBytes(entry, "contents"),
                                  entry["regional"].asBool().value_or(false));
         }},
    };
    // The first failure ends the whole run: later lists, and everything after this loop, are not
    // written.
    for (const auto &[key, write] : lists)
        if (auto written = eachEntry(description, key, write); !written.ok())
            return written;
    std::vector<location::PredictedLocationOfInterest> predictions;
    // Predictions share one file, so they are gathered first and written once. One malformed entry
    // therefore means that none of them is written, unlike the lists above.
    auto predicted = eachEntry(description, "predictions", [&](const Value &entry) -> platform::Status {
        if (!entry.isDictionary() || !entry["confidence"].asDouble())
            return malformed("prediction");
        location::PredictedLocationOfInterest prediction{{entry["name"].textOr(), std::nullopt},
                                                         *entry["confidence"].asDouble()};
        // A muid that matches no described place is not an error; the prediction keeps its name
        // and goes without a map item.
        if (auto muid = entry["muid"].asUInt64(); muid && places.count(*muid))
            prediction.locationOfInterest.mapItem = places[*muid].data();
        predictions.push_back(std::move(prediction));
        return {};
    });
    if (!predicted.ok())
        return predicted;
    // An absent or empty list leaves a predictions file from an earlier run in place.
    if (!predictions.empty())
        if (auto written = writePredictions(predictions); !written.ok())
            return written;
    if (const Value &group = description["tileGroup"]; !group.isNull()) {
        if (!group["uniqueIdentifier"].asText())
            return malformed("tileGroup");
        if (auto written =
                writeActiveTileGroup(*group["uniqueIdentifier"].asText(), textBytes(group, "data"));
            !written.ok())
            return written;
    }
    if (const Value &here = description["location"]; !here.isNull()) {
        // Both coordinates must be present; a location with only one is refused before anything of
        // it is written.
        if (!here["latitude"].asDouble() || !here["longitude"].asDouble())
            return malformed("location");
        location::LocationRecord record;
        record.latitude = *here["latitude"].asDouble();
        record.longitude = *here["longitude"].asDouble();
        // The description has no key for the accuracy, so every location written here gets the
        // same one.
        record.horizontalAccuracy = 5;
        if (auto written = writeCurrentLocation(location::Location(record)); !written.ok())
            return written;
    }
    if (const Value &country = description["country"]; !country.isNull()) {
        if (!country.asText())
            return malformed("country");
        // The country is the last step, so its own status is the answer for the whole description.
        return writeCountry(*country.asText());
    }
    return {};
}

} // namespace mapdata
