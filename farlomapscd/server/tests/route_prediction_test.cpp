// FETCH_ROUTE_PRESCIA: the current location, the first prediction from there when it qualifies, its
// waypoint and the first route to it, each failure answered once with its error.
#include "fixture.h"

#include <Skorvath/directions.h>
#include <Skorvath/resource_folders.h>
#include <Skorvath/route.h>
#include <foundation/plist.h>
#include <location/current_location.h>
#include <location/predicted_destinations.h>

namespace flc_test {
namespace {

// The folder is created first, as a test root may not have it yet. The path needs a folder part:
// without a slash the whole path would be taken as the folder. A failed ASSERT here leaves this
// helper and marks the test failed, but the caller carries on.
void writePlist(const std::string &path, const platform::Value &value) {
    auto bytes = platform::plist::write(value, platform::plist::Format::Binary);
    ASSERT_TRUE(bytes.ok());
    ASSERT_TRUE(platform::files::createFolder(path.substr(0, path.rfind('/')), true).ok());
    ASSERT_TRUE(platform::files::writeAtomically(path, *bytes).ok());
}

// The identifier 11 ties this place to the stored route Routes/11.plist, and the name differs from
// the prediction's "Office" so that a test can tell which of the two was used.
SKVMapItemStorage work() {
    SKVMapItemStorage item;
    item.name = "Work";
    item.latitude = 52.52;
    item.longitude = 13.41;
    item.muid = 11;
    return item;
}

class RoutePredictionTest : public ServerTest {
protected:
    // Location, stored route and prediction are all in place before the server starts, so each
    // test begins with a request that would succeed and then takes away what it needs to.
    void SetUp() override {
        ServerTest::SetUp();
        location::LocationRecord here;
        here.latitude = 52.5;
        here.longitude = 13.4;
        writePlist(std::string(location::kLocationStoreFolder) + "/Location.plist",
                   location::currentLocationPropertyList(location::Location(here)));
        writePlist(SKVResourceCachesDirectory() + "/Routes/11.plist",
                   platform::Value::dictionary(
                       {{"routeID", platform::Data{'r', '1'}}, {"name", "A100"}, {"expectedTime", 900.0}}));
        predict(0.7, true);
        startServer();
    }
    // Overwrites the predictions file, so the latest call alone counts. Without a place the
    // prediction keeps its name but has no map item to route to.
    void predict(double confidence, bool withPlace) {
        location::PredictedLocationOfInterest prediction;
        prediction.locationOfInterest.name = "Office";
        if (withPlace)
            prediction.locationOfInterest.mapItem = work().data();
        prediction.confidence = confidence;
        writePlist(std::string(location::kLocationStoreFolder) + "/Predictions.plist",
                   location::predictionsPropertyList({prediction}));
    }
    Answer fetch() { return ask(message(fl::FETCH_ROUTE_PRESCIA)); }
};

TEST_F(RoutePredictionTest, AQualifyingPredictionIsAnsweredWithTheFirstRouteToItsPlace) {
    Answer answer = fetch();
    ASSERT_TRUE(answer.reply);
    ASSERT_EQ(answer.reply->arguments().size(), 1u);
    const fl::FLArgument *argument = answer.reply->argumentForTag(fl::DIRECTIONS_ROUTE_DETAILS);
    ASSERT_TRUE(argument && argument->dataValue());
    auto details = SKVCompanionRouteDetails::initWithData(
        platform::Data(argument->dataValue()->begin(), argument->dataValue()->end()));
    ASSERT_TRUE(details);
    // The identifier and the 900 seconds come from the stored route's routeID and expectedTime,
    // whereas the destination name is the prediction's "Office", not the map item's "Work".
    EXPECT_EQ(details->routeID, (platform::Data{'r', '1'}));
    EXPECT_EQ(details->originalDuration, 900.0);
    EXPECT_EQ(details->destinationName, "Office");
    ASSERT_TRUE(details->destination);
    EXPECT_EQ(SKVMapItemStorage::initWithData(*details->destination)->muid, 11u);

    // One fetch is made, from the latitude of the stored location, with no start date.
    auto fetches = location_controls::predictionFetches();
    ASSERT_EQ(fetches.size(), 1u);
    EXPECT_EQ(fetches[0].latitude, 52.5);
    EXPECT_FALSE(fetches[0].startDate);
    EXPECT_EQ(fetches[0].timeInterval, -1.0);
    auto directions = skorvath_controls::directionsRecords();
    EXPECT_EQ(directions.requests, (std::vector<std::string>{"0/3 max 1: current -> muid 11"}));
    ASSERT_EQ(directions.attributes.size(), 1u);
    const SKVRouteAttributes &asked = directions.attributes[0];
    EXPECT_TRUE(asked.includeTrafficAlongRoute && asked.includeHistoricTravelTime &&
                asked.includeZilchPoints);
    EXPECT_EQ(asked.basicPointsToBeIncluded, 0);
    EXPECT_EQ(asked.timePointType, 5);
    // The location manager made for the request is also stopped, so the lookup does not go on
    // after the answer.
    EXPECT_EQ(location_controls::records().managers, (std::vector<std::string>{"com.corvane.Maps"}));
    EXPECT_EQ(location_controls::records().stops, (std::vector<std::string>{"com.corvane.Maps"}));
}

TEST_F(RoutePredictionTest, EveryFailingStepAnswersOnceWithItsErrorAndAsksNothingFurther) {
    const platform::Error noRoute(kSKVErrorDomain, kSKVErrorNoRoute);
    const platform::Error serviceDown("RTErrorDomain", 7);
    const platform::Error offline("SKVErrorDomain", -9);
    struct Case {
        const char *name;
        std::function<void()> arrange;
        platform::Error expected;
        // How far the chain must get: 0 and 0 when it ends at the prediction, 1 and 0 when the
        // waypoint fails, 1 and 1 when the directions were asked for. A step running after a
        // failure would raise one of these counts.
        size_t waypoints, requests;
    };
    // 0.69 falls just short where the 0.7 of the other cases qualifies. A prediction that cannot
    // be used gives the server's own error, while errors from the location, waypoint and
    // directions services are passed on unchanged.
    const Case cases[] = {
        {"confidence 0.69", [this] { predict(0.69, true); }, flc::serverError(flc::kNoDirectionsURL), 0, 0},
        {"no place", [this] { predict(0.9, false); }, flc::serverError(flc::kNoDirectionsURL), 0, 0},
        {"no prediction",
         [] {
             writePlist(std::string(location::kLocationStoreFolder) + "/Predictions.plist",
                        platform::Value(platform::Value::Array{}));
         },
         flc::serverError(flc::kNoDirectionsURL), 0, 0},
        {"prediction error", [&] { location_controls::setPredictionError(serviceDown); }, serviceDown, 0, 0},
        {"waypoint error", [&] { skorvath_controls::setWaypointError(offline); }, offline, 1, 0},
        {"directions error", [&] { skorvath_controls::setDirectionsError(offline); }, offline, 1, 1},
        {"no stored route",
         [] {
             ASSERT_TRUE(platform::files::removeItem(SKVResourceCachesDirectory() + "/Routes/11.plist").ok());
         },
         noRoute, 1, 1},
    };
    for (const Case &item : cases) {
        SCOPED_TRACE(item.name);
        // The counts below are per case, and an error set by one case must not reach the next, so
        // both sets of controls are reset first. The case is arranged after the good prediction is
        // written, because it may overwrite it, as 0.69 does.
        skorvath::testing::reset();
        location_controls::resetPredictions();
        predict(0.7, true);
        item.arrange();
        Answer answer = fetch();
        ASSERT_TRUE(answer.reply);
        EXPECT_EQ(answer.calls, 1);
        EXPECT_EQ(replyError(*answer.reply), item.expected);
        EXPECT_EQ(skorvath_controls::directionsRecords().waypointResolutions.size(), item.waypoints);
        EXPECT_EQ(skorvath_controls::directionsRecords().requests.size(), item.requests);
    }
}

TEST_F(RoutePredictionTest, WithoutALocationTheLocationErrorIsAnsweredAndNothingPredicted) {
    ASSERT_TRUE(
        platform::files::removeItem(std::string(location::kLocationStoreFolder) + "/Location.plist").ok());
    // Sent by hand instead of through fetch(), because the test has to look at the answer while it
    // is still outstanding. The callback shares ownership of the answer, so it has somewhere to
    // write however late it runs.
    auto answer = std::make_shared<Answer>();
    wrist_->sendMessage(std::make_shared<fl::FLMessage>(message(fl::FETCH_ROUTE_PRESCIA)), std::nullopt,
                        [answer](fl::ReplyPtr reply, std::optional<platform::Error>) {
                            answer->reply = std::move(reply);
                            ++answer->calls;
                        });
    settle();
    // With no stored location the request stays open instead of failing at once; the answer comes
    // when the location manager reports its error.
    EXPECT_FALSE(answer->reply);
    const platform::Error denied(location::kLocationErrorDomain, location::kLocationErrorDenied);
    location_controls::fail(flc::kMapsApplicationIdentifier, denied);
    settle();
    ASSERT_TRUE(answer->reply);
    EXPECT_EQ(answer->calls, 1);
    EXPECT_EQ(replyError(*answer->reply), denied);
    // The failure ends the chain at its first step, so no prediction was asked for.
    EXPECT_TRUE(location_controls::predictionFetches().empty());
}

} // namespace
} // namespace flc_test
