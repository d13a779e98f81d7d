// The companion route records the phone's navigation hands to the wrist device, encoded as binary
// property lists. initWithData gives none for bytes that are not such a record.
#pragma once

#include <foundation/value.h>

#include <cstdint>
#include <optional>
#include <string>

struct SKVRoute;

class SKVCompanionRouteDetails {
public:
    static std::optional<SKVCompanionRouteDetails> initWithData(const platform::Data &bytes);
    // The details the wrist shows of a computed route, under the name it goes to.
    static SKVCompanionRouteDetails initWithRoute(const SKVRoute &route, const std::string &destinationName);
    platform::Data data() const;

    std::optional<platform::Data> routeID;
    double originalDuration = 0;
    std::string destinationName;
    // The destination's map-item storage.
    std::optional<platform::Data> destination;
};

class SKVCompanionRouteStatus {
public:
    static std::optional<SKVCompanionRouteStatus> initWithData(const platform::Data &bytes);
    platform::Data data() const;

    std::optional<platform::Data> routeID;
    int32_t stepID = 0;
    int32_t effectiveStepID = 0;
    int64_t feedbackType = 0;
    double timestamp = 0;
    double remainingTime = 0;
};
