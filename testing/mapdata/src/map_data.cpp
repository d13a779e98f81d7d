/*
 * Writes each kind of map data to a file whose path follows from its key, under the resource
 * caches or the location store. The writers build a path and its contents and pass both down to
 * writeBytes, directly or by way of writePlist, and errors come back as the returned status. They
 * share no state in memory and may be called in any order. Writing the same key again replaces the
 * earlier file.
 */
#include <MapData/map_data.h>

#include <Skorvath/resource_folders.h>
#include <location/current_location.h>

#include <foundation/files.h>
#include <foundation/plist.h>

namespace mapdata {

namespace {

platform::Status writeBytes(const std::string &path, const platform::Data &bytes) {
    // The parent folder is everything before the last slash, and it is made first so that a writer
    // also works on an empty device root.
    if (auto made = platform::files::createFolder(path.substr(0, path.rfind('/')), true); !made.ok())
        return made;
    return platform::files::writeAtomically(path, bytes);
}

// A value that cannot be serialised returns its error before the disk is touched, so an existing
// file stays.
platform::Status writePlist(const std::string &path, const platform::Value &value) {
    auto bytes = platform::plist::write(value, platform::plist::Format::Binary);
    if (!bytes.ok())
        return bytes.error();
    return writeBytes(path, *bytes);
}

std::string caches(const std::string &rest) { return SKVResourceCachesDirectory() + "/" + rest; }

} // namespace

platform::Status writeTile(const Tile &tile) {
    const std::string hex = SKVTileKeyHex(tile.key);
    // The contents go to a file named by the key's hex form, and the optional facts to a second
    // file beside it with ".plist" added. If the contents fail, the facts are left alone.
    if (auto written = writeBytes(caches("Tiles/" + hex), tile.contents); !written.ok())
        return written;
    auto facts = platform::Value::dictionary();
    if (tile.etag)
        facts.set("etag", *tile.etag);
    if (tile.source)
        facts.set("source", platform::Value::unsignedInteger(*tile.source));
    if (tile.preliminary)
        facts.set("preliminary", *tile.preliminary);
    // A tile rewritten without facts must not keep the etag or source of its earlier version, so
    // the old facts file is removed instead of being left behind.
    if (facts.asDictionary()->empty())
        return platform::files::removeItem(caches("Tiles/" + hex + ".plist"));
    return writePlist(caches("Tiles/" + hex + ".plist"), facts);
}

platform::Status writeActiveTileGroup(const std::string &uniqueIdentifier, const platform::Data &data) {
    return writePlist(caches("Manifest/ActiveTileGroup.plist"),
                      platform::Value::dictionary({{"uniqueIdentifier", uniqueIdentifier}, {"data", data}}));
}

platform::Status writePlace(const SKVMapItemStorage &place) {
    // The place supplies its own serialised bytes, so they are written as they are and not wrapped
    // in another property list.
    return writeBytes(caches("Places/" + std::to_string(place.muid) + ".plist"), place.data());
}

platform::Status writeRoute(uint64_t destinationMuid, const SKVRoute &route) {
    // The file is named by the destination alone, so there is one route for each destination and a
    // second one replaces the first.
    return writePlist(
        caches("Routes/" + std::to_string(destinationMuid) + ".plist"),
        platform::Value::dictionary(
            {{"routeID", route.routeID}, {"name", route.name}, {"expectedTime", route.expectedTime}}));
}

platform::Status writeCountry(const std::string &countryCode) {
    return writePlist(caches("Country.plist"), platform::Value::dictionary({{"countryCode", countryCode}}));
}

platform::Status writeResource(const std::string &name, const platform::Data &contents, bool regional) {
    // The regional flag picks the folder only, so the same name can exist once as a regional
    // resource and once as a general one.
    return writeBytes((regional ? SKVRegionalResourcesDirectory() : caches("Resources")) + "/" + name,
                      contents);
}

platform::Status writeCurrentLocation(const location::Location &location) {
    // Location files go to the location service's own folder, not to the map caches.
    return writePlist(std::string(location::kLocationStoreFolder) + "/Location.plist",
                      location::currentLocationPropertyList(location));
}

platform::Status writePredictions(const std::vector<location::PredictedLocationOfInterest> &predictions) {
    // The list is stored whole: a call replaces all earlier predictions and adds none to them.
    return writePlist(std::string(location::kLocationStoreFolder) + "/Predictions.plist",
                      location::predictionsPropertyList(predictions));
}

} // namespace mapdata
