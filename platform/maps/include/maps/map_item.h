// The maps framework's map items and their directions URL: "maps:?saddr=<source>&daddr=<destination>
// &dirflg=<w|d>", a coordinate as "<latitude>,<longitude>" and the current location as
// "Current%20Location".
#pragma once

#include <Skorvath/map_item.h>

#include <optional>
#include <string>
#include <vector>

namespace maps {

enum class DirectionsMode { Driving, Walking };

struct MapItem {
    std::optional<SKVMapItemStorage> place; // none: the current location
    bool isCurrentLocation() const { return !place; }
};

MapItem mapItemForCurrentLocation();
// None for bytes that are no map-item storage, or a placeholder that names no place.
std::optional<MapItem> mapItemFromStorage(const platform::Data &bytes);
// None unless there are exactly a source and a destination.
std::optional<std::string> directionsURL(const std::vector<MapItem> &items, DirectionsMode mode);

} // namespace maps
