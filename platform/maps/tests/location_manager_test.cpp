/*
 * Runs three updates in turn against one manager, ending them by location, failure and cancel.
 * Their shared handler appends to one list, so a repeated or late answer would show up as an extra
 * entry.
 */
#include <maps/location_manager.h>

#include <location/location_manager.h>
#include <location/testing.h>
#include <testing/device_environment.h>

#include <gtest/gtest.h>

namespace {

TEST(MapsLocationManager, ASingleUpdateAnswersOnceWithTheFirstLocationOrFailureAndStops) {
    testing_support::DeviceEnvironment env;
    auto manager = maps::MapsLocationManager::initWithEffectiveBundleIdentifier("com.corvane.Maps");
    std::vector<std::string> answers;
    auto handler = [&](std::optional<location::Location> place, std::optional<platform::Error> error) {
        // Records a location as its whole-number latitude, 1 becoming "1", and a failure as its
        // domain; without a location, an error must be present.
        answers.push_back(place ? std::to_string(static_cast<int>(place->latitude())) : error->domain());
    };
    auto located = manager->singleLocationUpdateWithHandler(handler);
    located->start();
    location::LocationRecord first, second;
    first.latitude = 1;
    second.latitude = 2;
    location_controls::deliverLocations("com.corvane.Maps", {location::Location(first)});
    // Comes after the update has answered, so "2" must not appear in the answers.
    location_controls::deliverLocations("com.corvane.Maps", {location::Location(second)});
    env.runUntilIdle();
    auto failed = manager->singleLocationUpdateWithHandler(handler);
    failed->start();
    location_controls::fail("com.corvane.Maps", platform::Error(location::kLocationErrorDomain, 1));
    location_controls::fail("com.corvane.Maps", platform::Error(location::kLocationErrorDomain, 1));
    env.runUntilIdle();
    auto cancelled = manager->singleLocationUpdateWithHandler(handler);
    cancelled->start();
    cancelled->cancel();
    // The cancelled update must ignore this location.
    location_controls::deliverLocations("com.corvane.Maps", {location::Location(first)});
    env.runUntilIdle();
    EXPECT_EQ(answers, (std::vector<std::string>{"1", location::kLocationErrorDomain}));
    EXPECT_EQ(location_controls::records().starts.size(), 3u);
    // Cancelling stops the platform manager too, hence three stops for two answers.
    EXPECT_EQ(location_controls::records().stops.size(), 3u);
}

} // namespace
