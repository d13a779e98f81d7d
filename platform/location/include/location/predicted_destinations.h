// The platform's predicted destinations: where the user is likely going next from a location, each
// prediction a location of interest (its name and, when known, its place as the map-data
// framework's encoded map-item storage) with a confidence from 0 to 1. The predictions lie in the
// device root, "<kLocationStoreFolder>/Predictions.plist": an array of dictionaries with "name",
// "confidence" and an optional "mapItem" (bytes).
//
// Invariants: every fetch completes exactly once, on a global queue; a scripted error
// (location_controls) replaces the stored answer.
#pragma once

#include <location/location.h>

#include <foundation/error.h>
#include <foundation/value.h>

#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace location {

inline constexpr const char *kLocationStoreFolder = "/var/mobile/Library/Caches/com.corvane.location";

struct LocationOfInterest {
    std::string name;
    std::optional<platform::Data> mapItem;
};

struct PredictedLocationOfInterest {
    LocationOfInterest locationOfInterest;
    double confidence = 0;
};

// The stored form of a list of predictions, and back (entries that are no prediction are skipped).
platform::Value predictionsPropertyList(const std::vector<PredictedLocationOfInterest> &predictions);
std::vector<PredictedLocationOfInterest> predictionsFromPropertyList(const platform::Value &list);

class PredictedDestinationService {
public:
    using Handler =
        std::function<void(std::vector<PredictedLocationOfInterest>, std::optional<platform::Error>)>;
    static PredictedDestinationService &sharedService();
    // `startDate` in seconds since the reference date, none: now; `timeInterval` -1: any horizon.
    void fetchNextPredictedLocationsOfInterestFromLocation(const Location &from,
                                                           std::optional<double> startDate,
                                                           double timeInterval, Handler handler);
};

} // namespace location

namespace location_controls {

struct PredictionFetch {
    double latitude = 0, longitude = 0;
    std::optional<double> startDate;
    double timeInterval = 0;
};
std::vector<PredictionFetch> predictionFetches();
// Fetches complete with `error` instead of the stored predictions (none: the store again).
void setPredictionError(std::optional<platform::Error> error);
void resetPredictions();

} // namespace location_controls
