// The protocol's enumerations and how the system prints them; a value outside a table prints as
// "(unknown: %i)" and is otherwise passed through unchanged.
#pragma once

#include <cstdint>
#include <string>

namespace fl {

// Gives the numbers by which messages, their arguments and compressed payloads are identified on
// the wire, so an existing value can't change without breaking the other end. The enumerations are
// unscoped with a 32-bit signed base, which lets them convert straight to the plain `int32_t`
// fields of the wire classes. Those fields, and the naming functions below, take raw integers so
// that numbers without an enumerator can still be carried and printed.
enum FLMessageType : int32_t {
    FETCH_TILES = 1,
    CANCEL_TILES = 2,
    REPORT_CORRUPT_TILE = 3,
    FETCHED_TILE = 4,
    START_INITIAL_SYNC = 50,
    FETCH_CURRENT_COUNTRY_CODE = 51,
    CHECKIN_WITH_TILE_GROUP = 100,
    FORCE_UPDATE_MANIFEST = 101,
    DID_CHANGE_ACTIVE_TILE_GROUP = 102,
    FETCH_RESOURCE = 103,
    START_LOCATION_UPDATE = 200,
    STOP_LOCATION_UPDATE = 201,
    UPDATED_LOCATION = 202,
    FAILED_TO_UPDATE_LOCATION = 203,
    DID_PAUSE_LOCATION_UPDATES = 204,
    DID_RESUME_LOCATION_UPDATES = 205,
    UPDATE_NAV_ROUTE_DETAILS = 300,
    UPDATE_NAV_ROUTE_STATUS = 301,
    START_NAV = 302,
    STOP_NAV = 303,
    PREVIEW_NAV = 304,
    CLEAR_NAV_PREVIEW = 305,
    SET_WANTS_ALL_NAV_STATUS_UPDATES = 306,
    DISMISS_NAV_SAFETY_ALERT = 307,
    OPEN_URL = 401,
    PLACE_DATA_MUID_LOOKUP = 500,
    FETCH_ROUTE_PRESCIA = 600,
    PING = 1000,
};

// Tags are numbered apart from message types: 200 is `TILE_GROUP_IDENTIFIER` here but
// `START_LOCATION_UPDATE` as a type. The enumerator names do share the namespace, so a new one
// must not repeat a name from another enumeration.
enum FLArgumentTag : int32_t {
    DATA = 1,
    USER_INFO = 2,
    ERROR = 3,
    BUNDLE_IDENTIFIER = 4,
    FLAG = 5,
    TILE_KEY = 100,
    ETAG = 101,
    TILE_REQUESTS = 102,
    REQUEST_IDENTIFIER = 103,
    TILE_GROUP_IDENTIFIER = 200,
    CURRENT_RESOURCES = 201,
    BUNDLED_RESOURCES_IN_FRAMEWORK = 202,
    RESOURCE_NAME = 205,
    RESOURCE_IS_REGIONAL = 206,
    URL = 302,
    DIRECTIONS_TRANSPORT_TYPE = 400,
    DIRECTIONS_ROUTE_DETAILS = 401,
    DIRECTIONS_ROUTE_STATUS = 402,
    DIRECTIONS_SAFETY_WARNING_TYPE = 403,
    DIRECTIONS_SOURCE = 404,
    DIRECTIONS_DESTINATION = 405,
    DIRECTIONS_ROUTE_CONTEXT = 406,
    MUIDs = 500,
    TRAITS = 501,
    PING_REQUIRE_MAPS_RUNNING = 1000,
};

// Selects the codec in compression.cpp; a value added here compresses and expands to none until it
// has a branch there.
enum FLCompressionType : int32_t {
    ZLIB = 1,
    BZIP2 = 2,
};

std::string messageTypeName(int32_t type);
std::string argumentTagName(int32_t tag);
std::string compressionTypeName(int32_t type);

} // namespace fl
