// The phone's map data as tests and demos set it up: each writer puts one thing where the
// platform's map-data framework (Skorvath) and location service read it, in the current device
// root. writeDescription writes a whole store from one dictionary (the `mapdata` program's JSON):
//
//   {"tiles": [{"key": "<32 hex digits>", "contents": "text" | "size": n, "etag", "source",
//               "preliminary"}],
//    "tileGroup": {"uniqueIdentifier": "...", "data": "text"},
//    "places": [{"name", "latitude", "longitude", "muid", "placeholder"}],
//    "location": {"latitude", "longitude"},
//    "predictions": [{"name", "confidence", "muid" (a place of "places")}],
//    "routes": [{"muid", "routeID", "name", "expectedTime"}],
//    "country": "DE",
//    "resources": [{"name", "contents", "regional"}]}
//
// Every key is optional; a wrongly shaped entry is an error naming it, written entries stay.
#pragma once

#include <Skorvath/directions.h>
#include <Skorvath/map_item.h>
#include <Skorvath/tile_loader.h>
#include <location/location.h>
#include <location/predicted_destinations.h>

#include <foundation/result.h>
#include <foundation/value.h>

#include <optional>
#include <string>
#include <vector>

namespace mapdata {

struct Tile {
    SKVTileKey key;
    platform::Data contents;
    std::optional<std::string> etag;
    std::optional<uint64_t> source;
    std::optional<bool> preliminary;
};

platform::Status writeTile(const Tile &tile);
platform::Status writeActiveTileGroup(const std::string &uniqueIdentifier, const platform::Data &data);
platform::Status writePlace(const SKVMapItemStorage &place);
platform::Status writeRoute(uint64_t destinationMuid, const SKVRoute &route);
platform::Status writeCountry(const std::string &countryCode);
platform::Status writeResource(const std::string &name, const platform::Data &contents, bool regional);
platform::Status writeCurrentLocation(const location::Location &location);
platform::Status writePredictions(const std::vector<location::PredictedLocationOfInterest> &predictions);

platform::Status writeDescription(const platform::Value &description);

} // namespace mapdata
