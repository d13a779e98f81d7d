/*
 * Stores predictions as a property list and answers fetches from it asynchronously. A fetch first
 * records its arguments and picks up any scripted error under the state's mutex, then completes
 * its handler on a global queue with either that error or the stored list. The location, start
 * date and interval go into the record and do not select among the predictions.
 */
#include <location/predicted_destinations.h>

#include <dispatch/queue.h>
#include <foundation/files.h>
#include <foundation/plist.h>

#include <mutex>

namespace {

struct PredictionState {
    std::mutex mutex;
    std::vector<location_controls::PredictionFetch> fetches;
    // While set, it replaces the stored answer for each new fetch; it is not used up by one.
    std::optional<platform::Error> error;
};

PredictionState &predictionState() {
    static PredictionState shared;
    return shared;
}

std::vector<location::PredictedLocationOfInterest> storedPredictions() {
    auto bytes =
        platform::files::readFile(std::string(location::kLocationStoreFolder) + "/Predictions.plist");
    // A missing or unreadable file, like an unparsable one below, gives an empty list and no error
    // to the handler.
    if (!bytes.ok())
        return {};
    auto list = platform::plist::readValue(*bytes);
    return list.ok() ? location::predictionsFromPropertyList(*list)
                     : std::vector<location::PredictedLocationOfInterest>{};
}

} // namespace

namespace location {

platform::Value predictionsPropertyList(const std::vector<PredictedLocationOfInterest> &predictions) {
    platform::Value::Array list;
    for (const auto &prediction : predictions) {
        auto entry = platform::Value::dictionary(
            {{"name", prediction.locationOfInterest.name}, {"confidence", prediction.confidence}});
        // The key is left out when there is no map item, so that reading the entry back gives none
        // again.
        if (prediction.locationOfInterest.mapItem)
            entry.set("mapItem", *prediction.locationOfInterest.mapItem);
        list.push_back(std::move(entry));
    }
    return platform::Value(std::move(list));
}

std::vector<PredictedLocationOfInterest> predictionsFromPropertyList(const platform::Value &list) {
    std::vector<PredictedLocationOfInterest> predictions;
    if (!list.asArray())
        return predictions;
    for (const auto &entry : *list.asArray()) {
        // Confidence decides whether an entry counts as a prediction; the name and map item are
        // not required.
        if (!entry.isDictionary() || !entry["confidence"].asDouble())
            continue;
        PredictedLocationOfInterest prediction;
        prediction.locationOfInterest.name = entry["name"].textOr();
        if (entry["mapItem"].asData())
            prediction.locationOfInterest.mapItem = *entry["mapItem"].asData();
        prediction.confidence = *entry["confidence"].asDouble();
        predictions.push_back(std::move(prediction));
    }
    return predictions;
}

PredictedDestinationService &PredictedDestinationService::sharedService() {
    static PredictedDestinationService shared;
    return shared;
}

void PredictedDestinationService::fetchNextPredictedLocationsOfInterestFromLocation(
    const Location &from, std::optional<double> startDate, double timeInterval, Handler handler) {
    std::optional<platform::Error> error;
    {
        // One lock covers both steps, so the recorded fetch and the error it will report belong to
        // the same moment. Scripting another error afterwards does not change this fetch.
        std::lock_guard lock(predictionState().mutex);
        predictionState().fetches.push_back({from.latitude(), from.longitude(), startDate, timeInterval});
        error = predictionState().error;
    }
    // The store is read when the block runs, so predictions written after the call can still be in
    // the answer. The handler is called without the mutex and may use the controls.
    platform::Queue::global()->async([error, handler = std::move(handler)] {
        if (error)
            handler({}, error);
        else
            handler(storedPredictions(), std::nullopt);
    });
}

} // namespace location

namespace location_controls {

std::vector<PredictionFetch> predictionFetches() {
    std::lock_guard lock(predictionState().mutex);
    return predictionState().fetches;
}

void setPredictionError(std::optional<platform::Error> error) {
    std::lock_guard lock(predictionState().mutex);
    predictionState().error = std::move(error);
}

void resetPredictions() {
    std::lock_guard lock(predictionState().mutex);
    predictionState().fetches.clear();
    predictionState().error.reset();
}

} // namespace location_controls
