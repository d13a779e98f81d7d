/*
 * Builds map items from stored bytes or as the current location, and joins two of them into a
 * directions URL.
 */
#include <maps/map_item.h>

#include <cstdio>

namespace maps {

namespace {

// The fixed text is already percent-encoded. Coordinates get six decimals: 52.5 and 13.25 give
// "52.500000,13.250000".
std::string endpoint(const MapItem &item) {
    if (item.isCurrentLocation())
        return "Current%20Location";
    char text[64];
    std::snprintf(text, sizeof text, "%.6f,%.6f", item.place->latitude, item.place->longitude);
    return text;
}

} // namespace

MapItem mapItemForCurrentLocation() { return MapItem{}; }

std::optional<MapItem> mapItemFromStorage(const platform::Data &bytes) {
    auto place = SKVMapItemStorage::initWithData(bytes);
    if (!place || place->placeholder)
        return std::nullopt;
    return MapItem{std::move(place)};
}

std::optional<std::string> directionsURL(const std::vector<MapItem> &items, DirectionsMode mode) {
    // Order matters: the first item becomes saddr, the second daddr.
    if (items.size() != 2)
        return std::nullopt;
    return "maps:?saddr=" + endpoint(items[0]) + "&daddr=" + endpoint(items[1]) +
           "&dirflg=" + (mode == DirectionsMode::Walking ? "w" : "d");
}

} // namespace maps
