/*
 * Writes predictions and a current location into the device's store, then reads them back through
 * the fetch service and a location manager. The fetch runs once against the store and once with a
 * scripted error. The manager part shows that a queued delivery depends on whether the manager is
 * still updating when the main queue runs.
 */
#include <location/current_location.h>
#include <location/predicted_destinations.h>
#include <location/testing.h>

#include <foundation/files.h>
#include <foundation/plist.h>
#include <testing/device_environment.h>

#include <gtest/gtest.h>

namespace {

struct Heard : location::LocationManagerDelegate {
    std::vector<double> latitudes;
    void locationManagerDidUpdateLocations(location::LocationManager &,
                                           const std::vector<location::Location> &locations) override {
        for (const auto &place : locations)
            latitudes.push_back(place.latitude());
    }
};

// A failed ASSERT returns from this helper only, which is why it returns void; the calling test
// goes on.
void store(const std::string &name, const platform::Value &value) {
    ASSERT_TRUE(platform::files::createFolder(location::kLocationStoreFolder, true).ok());
    ASSERT_TRUE(
        platform::files::writeAtomically(std::string(location::kLocationStoreFolder) + "/" + name,
                                         *platform::plist::write(value, platform::plist::Format::Binary))
            .ok());
}

TEST(PredictedDestinations, TheStoredPredictionsAndLocationAnswerUntilAnErrorIsScripted) {
    testing_support::DeviceEnvironment env;
    location::PredictedLocationOfInterest office{{"Office", platform::Data{'m'}}, 0.75};
    location::PredictedLocationOfInterest park{{"Park", std::nullopt}, 0.2};
    platform::Value list = location::predictionsPropertyList({office, park});
    // A plain string is no dictionary, so reading the list must skip it and still return the two
    // real predictions.
    list.asArray()->push_back(platform::Value("not a prediction"));
    store("Predictions.plist", list);
    location::LocationRecord here;
    here.latitude = 48.1;
    store("Location.plist", location::currentLocationPropertyList(location::Location(here)));

    std::vector<std::string> answers;
    auto fetch = [&] {
        location::PredictedDestinationService::sharedService()
            .fetchNextPredictedLocationsOfInterestFromLocation(
                location::Location(here), 12.0, -1.0, [&](auto predictions, auto error) {
                    // Each prediction becomes its name, a plus when it has a map item, and a
                    // blank, hence "Office+ Park " for the two stored ones.
                    std::string text = error ? "error" : "";
                    for (const auto &prediction : predictions)
                        text += prediction.locationOfInterest.name +
                                (prediction.locationOfInterest.mapItem ? "+" : "") + " ";
                    answers.push_back(text);
                });
        // Running until idle lets the handler finish before the lambda returns, so each call has
        // added its answer by the next step.
        env.runUntilIdle();
    };
    fetch();
    location_controls::setPredictionError(platform::Error("RTErrorDomain", 1));
    fetch();
    EXPECT_EQ(answers, (std::vector<std::string>{"Office+ Park ", "error"}));
    // The fetch that ended in an error is recorded too.
    ASSERT_EQ(location_controls::predictionFetches().size(), 2u);
    EXPECT_EQ(location_controls::predictionFetches()[0].startDate, 12.0);
    EXPECT_EQ(location_controls::predictionFetches()[0].latitude, 48.1);

    // A manager that starts updating hears of the stored location; one that is not updating does not.
    auto manager = location::LocationManager::initWithEffectiveBundleIdentifier("com.corvane.Maps");
    auto heard = std::make_shared<Heard>();
    manager->setDelegate(heard);
    manager->startUpdatingLocation();
    // The start has already queued a delivery, but the stop comes before the queue runs, so the
    // block finds the manager idle and tells nobody.
    manager->stopUpdatingLocation();
    env.runUntilIdle();
    EXPECT_TRUE(heard->latitudes.empty());
    // A second start queues a new delivery, and this time the manager is still updating when it
    // runs.
    manager->startUpdatingLocation();
    env.runUntilIdle();
    EXPECT_EQ(heard->latitudes, (std::vector<double>{48.1}));
}

} // namespace
