/*
 * Drives two managers with different identifiers through scripted events and checks which
 * delegates hear them, then follows two equal assertions to their end. Events are queued, so
 * nothing is heard until the environment runs until idle.
 */
#include <location/testing.h>

#include <testing/device_environment.h>

#include <gtest/gtest.h>

namespace {

struct Heard : location::LocationManagerDelegate {
    std::vector<std::string> events;
    void locationManagerDidUpdateLocations(location::LocationManager &,
                                           const std::vector<location::Location> &locations) override {
        events.push_back("locations " + std::to_string(locations.size()));
    }
    void locationManagerDidChangeAuthorizationStatus(location::LocationManager &, int32_t status) override {
        events.push_back("authorization " + std::to_string(status));
    }
};

TEST(LocationManager, ScriptedEventsReachOnlyUpdatingManagersOfTheirIdentifierAndAssertionsEnd) {
    testing_support::DeviceEnvironment env;
    auto manager = location::LocationManager::initWithEffectiveBundleIdentifier("com.corvane.Maps");
    auto other = location::LocationManager::initWithEffectiveBundleIdentifier("com.example.Other");
    auto heard = std::make_shared<Heard>(), otherHeard = std::make_shared<Heard>();
    manager->setDelegate(heard);
    other->setDelegate(otherHeard);
    // No manager is updating yet, so this delivery is dropped at once, while the authorization
    // change on the next line goes through.
    location_controls::deliverLocations("com.corvane.Maps", {location::Location()});
    location_controls::changeAuthorization("com.corvane.Maps", 3);
    manager->startUpdatingLocation();
    other->startUpdatingLocation();
    location_controls::deliverLocations("com.corvane.Maps", {location::Location(), location::Location()});
    env.runUntilIdle();
    // Starting would also deliver a stored location, so this exact list relies on the fresh
    // environment having none.
    EXPECT_EQ(heard->events, (std::vector<std::string>{"authorization 3", "locations 2"}));
    EXPECT_TRUE(otherHeard->events.empty());
    {
        auto held = location::InUseAssertion::take("com.corvane.Maps", "why");
        auto again = location::InUseAssertion::take("com.corvane.Maps", "why");
        EXPECT_EQ(location_controls::heldAssertions().size(), 2u);
        held->invalidate();
        // The repeated call must change nothing: the entry left over belongs to "again", which has
        // the same text.
        held->invalidate();
        EXPECT_EQ(location_controls::heldAssertions(), (std::vector<std::string>{"com.corvane.Maps: why"}));
    }
    // Leaving the scope destroyed "again", and its destructor removed the last entry.
    EXPECT_TRUE(location_controls::heldAssertions().empty());
}

} // namespace
