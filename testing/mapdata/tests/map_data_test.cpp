// A described store is what the map-data framework and the location service then read.
#include <MapData/map_data.h>

#include <Skorvath/directions.h>
#include <Skorvath/lookups.h>
#include <Skorvath/manifest.h>
#include <Skorvath/testing.h>
#include <location/current_location.h>
#include <location/testing.h>

#include <foundation/json.h>
#include <testing/device_environment.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <mutex>

namespace {

// env is built before each test body, and its runUntilIdle is what lets the tests wait for
// asynchronous answers.
struct MapDataTest : ::testing::Test {
    testing_support::DeviceEnvironment env;
};

// One description fills the store, then tile, tile group and location are read back through the
// frameworks' own interfaces, followed by three services that answer later. The MUID 11 ties the
// place, the prediction and the route together.
TEST_F(MapDataTest, ADescribedStoreIsWhatTheFrameworksRead) {
    auto description = platform::json::read(R"({
        "tiles": [{"key": "0101010101010101010101010101010a", "contents": "tile", "etag": "e1", "source": 3,
                   "preliminary": true}],
        "tileGroup": {"uniqueIdentifier": "g7", "data": "group"},
        "places": [{"name": "Office", "latitude": 52.52, "longitude": 13.41, "muid": 11}],
        "location": {"latitude": 52.5, "longitude": 13.4},
        "predictions": [{"name": "Office", "confidence": 0.8, "muid": 11}],
        "routes": [{"muid": 11, "routeID": "r1", "name": "A100", "expectedTime": 900}],
        "country": "DE",
        "resources": [{"name": "style.dat", "contents": "style"}]})");
    ASSERT_TRUE(description.ok());
    ASSERT_TRUE(mapdata::writeDescription(*description).ok());

    // Sixteen bytes of 1 with the last set to 10 (0x0a) spell the description's key, fifteen times
    // "01" and then "0a".
    SKVTileKey key(16, 1);
    key[15] = 10;
    std::vector<std::string> loaded;
    // The callback writes to loaded by reference, so the queue has to run idle before the vector
    // is read or goes out of scope.
    SKVTileLoader::modernLoader()->loadKey(key, 1, "c", 3, platform::Queue::global(), nullptr,
                                           [&](const SKVTileKey &, auto data, auto error, auto info) {
                                               loaded.push_back(std::string(data->begin(), data->end()));
                                               loaded.push_back((*info)[SKVTileLoadResultETagKey].textOr());
                                               (void)error;
                                           });
    env.runUntilIdle();
    // Comparing the whole vector also shows that the callback ran exactly once, since a second
    // call would add two more strings.
    EXPECT_EQ(loaded, (std::vector<std::string>{"tile", "e1"}));
    SKVResourceManifestManager manager{SKVResourceManifestConfiguration()};
    EXPECT_EQ(manager.activeTileGroup()->uniqueIdentifier, "g7");
    EXPECT_EQ(location::storedCurrentLocation()->latitude(), 52.5);

    // The three answer on the global queue, maybe at once.
    std::mutex mutex;
    std::vector<std::string> answers;
    // The lock keeps concurrent push_backs apart; mutex and answers are locals held by reference,
    // so all three callbacks must be done before the test body ends.
    auto answer = [&](std::string text) {
        std::lock_guard lock(mutex);
        answers.push_back(std::move(text));
    };
    SKVMapService::sharedService().ticketForMUIDs({11}, true, std::nullopt).submit([&](auto items, auto) {
        answer(items.at(0).name);
    });
    location::PredictedDestinationService::sharedService().fetchNextPredictedLocationsOfInterestFromLocation(
        location::Location(), std::nullopt, -1, [&](auto predictions, auto) {
            // The predicted location carries its map item in encoded form, so it is decoded before
            // the name can be compared.
            answer(SKVMapItemStorage::initWithData(*predictions.at(0).locationOfInterest.mapItem)->name);
        });
    // The country is read back from the shared configuration inside the callback, that is, once
    // the update has finished.
    SKVCountryConfiguration::sharedConfiguration().updateCountryConfiguration(
        [&](bool) { answer(SKVCountryConfiguration::sharedConfiguration().countryCode()); });
    env.runUntilIdle();
    // The order of arrival is not fixed, so the answers are sorted first. "Office" is expected
    // twice: once from the MUID lookup and once from the prediction.
    std::sort(answers.begin(), answers.end());
    EXPECT_EQ(answers, (std::vector<std::string>{"DE", "Office", "Office"}));
}

TEST_F(MapDataTest, AWronglyShapedEntryIsAnErrorNamingIt) {
    // Each row pairs a description with a word its error must contain. The rows cover a two-digit
    // key, a key of full length with non-hex digits, a place without coordinates, an object where
    // a list belongs, a number as country, and a list at the top level.
    const char *cases[][2] = {
        {R"({"tiles": [{"key": "01"}]})", "tile"},
        {R"({"tiles": [{"key": "zz01010101010101010101010101010a"}]})", "tile"},
        {R"({"places": [{"name": "x"}]})", "place"},
        {R"({"routes": {"muid": 1}})", "routes"},
        {R"({"country": 49})", "country"},
        {R"([])", "description"},
    };
    for (const auto &[text, named] : cases) {
        // Every text is valid JSON, so the parse result can be dereferenced and the failure under
        // test comes from writeDescription.
        auto written = mapdata::writeDescription(*platform::json::read(text));
        ASSERT_FALSE(written.ok()) << text;
        EXPECT_NE(written.error().localizedDescription().find(named), std::string::npos) << text;
    }
}

} // namespace
