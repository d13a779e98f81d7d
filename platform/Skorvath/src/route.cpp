/*
 * Converts route details and route status to binary property lists and back. Reading goes through
 * recordFields, which refuses bytes that are not a dictionary, and then through field helpers that
 * treat a missing field and one of the wrong type alike. Writing builds a dictionary, adds the
 * optional fields that are set and encodes it. A record with fields missing is therefore still
 * accepted, with defaults in their place.
 */
#include <Skorvath/route.h>

#include <Skorvath/directions.h>

#include <foundation/plist.h>

namespace {

std::optional<platform::Value::Dictionary> recordFields(const platform::Data &bytes) {
    auto value = platform::plist::readValue(bytes);
    if (!value || !value->isDictionary())
        return std::nullopt;
    // Copied out, because the dictionary belongs to the local value and ends with it.
    return *value->asDictionary();
}

platform::Data encode(const platform::Value &record) {
    auto bytes = platform::plist::write(record, platform::plist::Format::Binary);
    // A failed write gives empty data, which initWithData is not expected to read back as a
    // record.
    return bytes ? std::move(bytes.value()) : platform::Data{};
}

std::optional<platform::Data> dataField(const platform::Value::Dictionary &fields, const char *key) {
    auto found = fields.find(key);
    if (found == fields.end() || !found->second.isData())
        return std::nullopt;
    return *found->second.asData();
}

// Gives zero for a missing field or one that is not a number. Integers are read with 64 bits and
// narrowed to T, so a stored 4294967300 becomes 4 as an int32_t.
template <typename T> T numberField(const platform::Value::Dictionary &fields, const char *key) {
    auto found = fields.find(key);
    if (found == fields.end())
        return T{};
    if constexpr (std::is_floating_point_v<T>)
        return static_cast<T>(found->second.asDouble().value_or(0));
    else
        return static_cast<T>(found->second.asInt64().value_or(0));
}

// An absent ID leaves the key out, so that reading gives none again and not an ID of zero bytes.
void putRouteID(platform::Value &record, const std::optional<platform::Data> &routeID) {
    if (routeID)
        record.set("routeID", *routeID);
}

} // namespace

std::optional<SKVCompanionRouteDetails> SKVCompanionRouteDetails::initWithData(const platform::Data &bytes) {
    auto fields = recordFields(bytes);
    if (!fields)
        return std::nullopt;
    SKVCompanionRouteDetails details;
    details.routeID = dataField(*fields, "routeID");
    details.originalDuration = numberField<double>(*fields, "originalDuration");
    if (auto name = fields->find("destinationName"); name != fields->end())
        details.destinationName = name->second.textOr();
    details.destination = dataField(*fields, "destination");
    return details;
}

// The destination stays unset here, and data() then leaves its key out.
SKVCompanionRouteDetails SKVCompanionRouteDetails::initWithRoute(const SKVRoute &route,
                                                                 const std::string &destinationName) {
    SKVCompanionRouteDetails details;
    details.routeID = route.routeID;
    details.originalDuration = route.expectedTime;
    details.destinationName = destinationName;
    return details;
}

platform::Data SKVCompanionRouteDetails::data() const {
    // The duration is written even when it is zero; the other fields appear only when they hold
    // something.
    platform::Value record = platform::Value::dictionary({{"originalDuration", originalDuration}});
    putRouteID(record, routeID);
    if (!destinationName.empty())
        record.set("destinationName", destinationName);
    if (destination)
        record.set("destination", *destination);
    return encode(record);
}

// Only unreadable bytes or a value that is no dictionary give none. A dictionary holding just
// stepID 4 gives a status with step 4, zero in the other numbers and no route ID.
std::optional<SKVCompanionRouteStatus> SKVCompanionRouteStatus::initWithData(const platform::Data &bytes) {
    auto fields = recordFields(bytes);
    if (!fields)
        return std::nullopt;
    SKVCompanionRouteStatus status;
    status.routeID = dataField(*fields, "routeID");
    status.stepID = numberField<int32_t>(*fields, "stepID");
    status.effectiveStepID = numberField<int32_t>(*fields, "effectiveStepID");
    status.feedbackType = numberField<int64_t>(*fields, "feedbackType");
    status.timestamp = numberField<double>(*fields, "timestamp");
    status.remainingTime = numberField<double>(*fields, "remainingTime");
    return status;
}

platform::Data SKVCompanionRouteStatus::data() const {
    platform::Value record = platform::Value::dictionary({{"stepID", stepID},
                                                          {"effectiveStepID", effectiveStepID},
                                                          {"feedbackType", feedbackType},
                                                          {"timestamp", timestamp},
                                                          {"remainingTime", remainingTime}});
    putRouteID(record, routeID);
    return encode(record);
}
