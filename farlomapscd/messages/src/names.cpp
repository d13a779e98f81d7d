/*
 * Turns the numbers of message types, argument tags and compression types into names for logs and
 * debug dictionaries. Each public function searches its own table through one shared lookup, and a
 * number without an entry gives a text that contains the number.
 */
#include <FLMessages/names.h>

#include <foundation/format.h>

#include <algorithm>
#include <array>
#include <span>
#include <utility>

namespace fl {

namespace {

using Name = std::pair<int32_t, const char *>;

// Searches from the front, so a table needs no sorting and may have gaps. Compression type 3,
// which has no entry, gives "(unknown: 3)".
std::string lookUp(std::span<const Name> names, int32_t value) {
    auto found = std::find_if(names.begin(), names.end(), [&](const Name &n) { return n.first == value; });
    if (found != names.end())
        return found->second;
    return platform::format("(unknown: %i)", value);
}

// Every row spells out Name so that std::array can deduce both the element type and the length; a
// new entry needs only its own row.
constexpr std::array kMessageTypes = {
    Name{1, "FETCH_TILES"},
    Name{2, "CANCEL_TILES"},
    Name{3, "REPORT_CORRUPT_TILE"},
    Name{4, "FETCHED_TILE"},
    Name{50, "START_INITIAL_SYNC"},
    Name{51, "FETCH_CURRENT_COUNTRY_CODE"},
    Name{100, "CHECKIN_WITH_TILE_GROUP"},
    Name{101, "FORCE_UPDATE_MANIFEST"},
    Name{102, "DID_CHANGE_ACTIVE_TILE_GROUP"},
    Name{103, "FETCH_RESOURCE"},
    Name{200, "START_LOCATION_UPDATE"},
    Name{201, "STOP_LOCATION_UPDATE"},
    Name{202, "UPDATED_LOCATION"},
    Name{203, "FAILED_TO_UPDATE_LOCATION"},
    Name{204, "DID_PAUSE_LOCATION_UPDATES"},
    Name{205, "DID_RESUME_LOCATION_UPDATES"},
    Name{300, "UPDATE_NAV_ROUTE_DETAILS"},
    Name{301, "UPDATE_NAV_ROUTE_STATUS"},
    Name{302, "START_NAV"},
    Name{303, "STOP_NAV"},
    Name{304, "PREVIEW_NAV"},
    Name{305, "CLEAR_NAV_PREVIEW"},
    Name{306, "SET_WANTS_ALL_NAV_STATUS_UPDATES"},
    Name{307, "DISMISS_NAV_SAFETY_ALERT"},
    Name{401, "OPEN_URL"},
    Name{500, "PLACE_DATA_MUID_LOOKUP"},
    Name{600, "FETCH_ROUTE_PRESCIA"},
    Name{1000, "PING"},
};

// These numbers overlap with the message types: 100 is TILE_KEY here but CHECKIN_WITH_TILE_GROUP
// above. A number therefore means nothing without knowing which function it belongs to.
constexpr std::array kArgumentTags = {
    Name{1, "DATA"},
    Name{2, "USER_INFO"},
    Name{3, "ERROR"},
    Name{4, "BUNDLE_IDENTIFIER"},
    Name{5, "FLAG"},
    Name{100, "TILE_KEY"},
    Name{101, "ETAG"},
    Name{102, "TILE_REQUESTS"},
    Name{103, "REQUEST_IDENTIFIER"},
    Name{200, "TILE_GROUP_IDENTIFIER"},
    Name{201, "CURRENT_RESOURCES"},
    Name{202, "BUNDLED_RESOURCES_IN_FRAMEWORK"},
    Name{205, "RESOURCE_NAME"},
    Name{206, "RESOURCE_IS_REGIONAL"},
    Name{302, "URL"},
    Name{400, "DIRECTIONS_TRANSPORT_TYPE"},
    Name{401, "DIRECTIONS_ROUTE_DETAILS"},
    Name{402, "DIRECTIONS_ROUTE_STATUS"},
    Name{403, "DIRECTIONS_SAFETY_WARNING_TYPE"},
    Name{404, "DIRECTIONS_SOURCE"},
    Name{405, "DIRECTIONS_DESTINATION"},
    Name{406, "DIRECTIONS_ROUTE_CONTEXT"},
    Name{500, "MUIDs"},
    Name{501, "TRAITS"},
    Name{1000, "PING_REQUIRE_MAPS_RUNNING"},
};

// Covers the two types the compressor supports, so a type shown as unknown is also one that can't
// be expanded.
constexpr std::array kCompressionTypes = {Name{1, "ZLIB"}, Name{2, "BZIP2"}};

} // namespace

std::string messageTypeName(int32_t type) { return lookUp(kMessageTypes, type); }
std::string argumentTagName(int32_t tag) { return lookUp(kArgumentTags, tag); }
std::string compressionTypeName(int32_t type) { return lookUp(kCompressionTypes, type); }

} // namespace fl
