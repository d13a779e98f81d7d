// The location relay: the wrist maps application borrows the phone maps application's location
// authorization, other identifiers are refused, events reach the wrist with the named identifier.
#include "fixture.h"

#include <location/testing.h>

namespace flc_test {
namespace {

// Asks for location updates from the wrist and plays the phone's location service through its test
// controls, then checks what the wrist is sent. Two identifiers matter: requests and relayed
// events carry the wrist's, while the platform manager and the in-use assertion are made under the
// phone's. A start creates or reuses the relay, a stop releases the assertion but keeps the
// manager, and losing the paired device discards the relay altogether.
constexpr const char *kWristMaps = "com.corvane.FarloMaps";
constexpr const char *kPhoneMaps = "com.corvane.Maps";

// Only the latitude varies, so a test can tell locations apart by that one number.
location::Location at(double latitude) {
    location::LocationRecord record;
    record.latitude = latitude;
    record.longitude = 13.4;
    return location::Location(record);
}

class LocationTest : public ServerTest {
protected:
    void SetUp() override {
        ServerTest::SetUp();
        for (int32_t type : {fl::UPDATED_LOCATION, fl::FAILED_TO_UPDATE_LOCATION,
                             fl::DID_PAUSE_LOCATION_UPDATES, fl::DID_RESUME_LOCATION_UPDATES})
            observe(type);
        startServer();
    }
    void start(const std::string &bundle) {
        ask(message(fl::START_LOCATION_UPDATE, {stringArgument(fl::BUNDLE_IDENTIFIER, bundle)}));
    }
    void stop(const std::string &bundle) {
        ask(message(fl::STOP_LOCATION_UPDATE, {stringArgument(fl::BUNDLE_IDENTIFIER, bundle)}));
    }
    // Expects the message to carry the identifier; a message without it would be a null
    // dereference, not a failed expectation.
    static std::string bundleOf(const fl::FLMessage &sent) {
        return *sent.argumentForTag(fl::BUNDLE_IDENTIFIER)->stringValue();
    }
    std::vector<double> latitudesSent() {
        std::vector<double> out;
        // The range is evaluated before the loop variable exists, so "sent" is the fixture's
        // method here and a single message inside the body.
        for (const auto &sent : sent(fl::UPDATED_LOCATION))
            out.push_back(fl::locationValue(*sent->argumentForTag(fl::DATA))->latitude());
        return out;
    }
    // Built from the phone application's identifier, so a match also proves whose authorization
    // the relay uses.
    const std::string assertion_ = std::string(kPhoneMaps) + ": Location in use on paired cuffet";
};

TEST_F(LocationTest, TheWristMapsApplicationUsesThePhoneMapsAuthorizationAndHearsEveryEvent) {
    start(kWristMaps);
    // A repeated start must add nothing: the next two checks still find one manager and one
    // assertion.
    start(kWristMaps);
    EXPECT_EQ(location_controls::records().managers, (std::vector<std::string>{kPhoneMaps}));
    EXPECT_EQ(location_controls::heldAssertions(), (std::vector<std::string>{assertion_}));
    // One delivery of two locations becomes one message holding the first, 52.5. The empty
    // delivery after it sends nothing, so the count of updates stays at one.
    location_controls::deliverLocations(kPhoneMaps, {at(52.5), at(1)});
    location_controls::deliverLocations(kPhoneMaps, {});
    location_controls::fail(kPhoneMaps, platform::Error(location::kLocationErrorDomain, 0));
    location_controls::pause(kPhoneMaps);
    location_controls::resume(kPhoneMaps);
    settle();
    EXPECT_EQ(latitudesSent(), (std::vector<double>{52.5}));
    for (int32_t type : {fl::UPDATED_LOCATION, fl::FAILED_TO_UPDATE_LOCATION, fl::DID_PAUSE_LOCATION_UPDATES,
                         fl::DID_RESUME_LOCATION_UPDATES}) {
        ASSERT_EQ(sent(type).size(), 1u) << type;
        // The events were raised for the phone's identifier, yet the wrist must see the one it
        // asked with.
        EXPECT_EQ(bundleOf(*sent(type)[0]), kWristMaps);
    }
    auto failure = sent(fl::FAILED_TO_UPDATE_LOCATION)[0];
    EXPECT_EQ(failure->arguments()[0].tag(), fl::ERROR);
    EXPECT_EQ(fl::errorValue(failure->arguments()[0])->domain(), location::kLocationErrorDomain);
    // A granted authorization restarts only an updating relay.
    const size_t starts = location_controls::records().starts.size();
    // Of these two changes only the grant starts updates again, hence one more start than before;
    // the denial adds none.
    location_controls::changeAuthorization(kPhoneMaps, location::kAuthorizationAuthorizedWhenInUse);
    location_controls::changeAuthorization(kPhoneMaps, location::kAuthorizationDenied);
    settle();
    EXPECT_EQ(location_controls::records().starts.size(), starts + 1);
    stop(kWristMaps);
    EXPECT_TRUE(location_controls::heldAssertions().empty());
    // After the stop, neither a grant nor a new location has an effect: the start count and the
    // single sent latitude stay as they were.
    location_controls::changeAuthorization(kPhoneMaps, location::kAuthorizationAuthorizedAlways);
    location_controls::deliverLocations(kPhoneMaps, {at(7)});
    settle();
    EXPECT_EQ(location_controls::records().starts.size(), starts + 1);
    EXPECT_EQ(latitudesSent().size(), 1u);
    // The platform manager is made once and kept.
    start(kWristMaps);
    EXPECT_EQ(location_controls::records().managers.size(), 1u);
}

TEST_F(LocationTest, NoOtherIdentifierMayBorrowAnApplicationsAuthorization) {
    start("com.example.Tracker");
    // A start that names no identifier is dropped without a failure message, so the one failure
    // counted below belongs to the named application.
    ask(message(fl::START_LOCATION_UPDATE));
    ASSERT_EQ(sent(fl::FAILED_TO_UPDATE_LOCATION).size(), 1u);
    auto refused = sent(fl::FAILED_TO_UPDATE_LOCATION)[0];
    EXPECT_EQ(bundleOf(*refused), "com.example.Tracker");
    auto error = fl::errorValue(*refused->argumentForTag(fl::ERROR));
    ASSERT_TRUE(error);
    EXPECT_EQ(error->domain(), location::kLocationErrorDomain);
    EXPECT_EQ(error->code(), location::kLocationErrorDenied);
    // The refusal comes before any platform object is made, so no manager or assertion exists even
    // briefly in the records.
    EXPECT_TRUE(location_controls::records().managers.empty());
    EXPECT_TRUE(location_controls::heldAssertions().empty());
}

TEST_F(LocationTest, LosingThePairedDeviceStopsEveryRelayAndTheNextStartMakesANewOne) {
    start(kWristMaps);
    pair_->unlink();
    settle();
    EXPECT_TRUE(location_controls::heldAssertions().empty());
    // The stop is made by the server itself, as the wrist sent no stop request.
    EXPECT_EQ(location_controls::records().stops, (std::vector<std::string>{kPhoneMaps}));
    pair_->relink();
    settle();
    start(kWristMaps);
    // Two managers in total, unlike a plain stop and start, which keeps the first one.
    EXPECT_EQ(location_controls::records().managers.size(), 2u);
    EXPECT_EQ(location_controls::heldAssertions(), (std::vector<std::string>{assertion_}));
}

TEST_F(LocationTest, UnderBackPressureTheNewestWaitingLocationWins) {
    start(kWristMaps);
    pair_->holdResults(Side::Phone, true);
    for (double latitude : {1.0, 2.0, 3.0, 4.0, 5.0}) {
        location_controls::deliverLocations(kPhoneMaps, {at(latitude)});
        // Settling after each delivery makes the server handle the five locations one at a time.
        settle();
    }
    pair_->holdResults(Side::Phone, false);
    settle();
    // With results held, 1 and 2 are already on their way and 3 has to wait. Then 4 replaces 3 and
    // 5 replaces 4, so releasing the results sends only 5.
    EXPECT_EQ(latitudesSent(), (std::vector<double>{1, 2, 5}));
}

} // namespace
} // namespace flc_test
