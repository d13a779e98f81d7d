/*
 * Checks the framework's defaults, log levels, route records and the trimming of loader records.
 * The fixture supplies a device environment whose log can be read back; preferences are set
 * through the platform calls and then seen through the framework's own functions.
 */
#include <Skorvath/defaults.h>
#include <Skorvath/log.h>
#include <Skorvath/route.h>
#include <Skorvath/tile_loader.h>

#include <foundation/preferences.h>
#include <testing/device_environment.h>

#include <gtest/gtest.h>

namespace {

// The test framework builds a new fixture for each test, so each one gets its own environment.
struct SkorvathTest : ::testing::Test {
    testing_support::DeviceEnvironment env;
};

TEST_F(SkorvathTest, DefaultsComeFromTheFrameworkDomainOrTheGivenDefault) {
    EXPECT_EQ(SKVGetDefault("DeviceConnection.MaxExpandedArgumentSize", 16777216), platform::Value(16777216));
    ASSERT_TRUE(platform::preferences::setValue("DeviceConnection.MaxExpandedArgumentSize",
                                                platform::Value(1024), kSKVDefaultsDomain));
    // The stored value now wins over the default passed in.
    EXPECT_EQ(SKVGetDefault("DeviceConnection.MaxExpandedArgumentSize", 16777216), platform::Value(1024));
    EXPECT_EQ(SKVGetDefaultUnsigned("DeviceConnection.MaxExpandedArgumentSize", 7), 1024u);
    // A stored value of the wrong type counts as none for the unsigned getter, which falls back to
    // the 7 given.
    ASSERT_TRUE(platform::preferences::setValue("Odd", platform::Value("text"), kSKVDefaultsDomain));
    EXPECT_EQ(SKVGetDefaultUnsigned("Odd", 7), 7u);
}

// Without a LogLevel setting the level is 6, so Info passes and Debug, which needs 7, does not.
// The setting is read at each call, so the change below takes effect at once.
TEST_F(SkorvathTest, DebugRecordsAreKeptOnlyAtLogLevelSeven) {
    SKVLog("DeviceConnection", platform::log::Level::Info, "Sending message: %@", std::string("PING"));
    SKVLog("DeviceConnection", platform::log::Level::Debug, "Message contents to be sent: %@",
           std::string("secret"));
    EXPECT_TRUE(env.log().contains("Sending message: PING"));
    EXPECT_FALSE(env.log().contains("secret"));

    ASSERT_TRUE(platform::preferences::setValue("LogLevel", platform::Value(7), kSKVDefaultsDomain));
    SKVLog("DeviceConnection", platform::log::Level::Debug, "Message contents to be sent: %@",
           std::string("kept"));
    EXPECT_TRUE(env.log().contains("Message contents to be sent: kept"));
}

TEST_F(SkorvathTest, RouteRecordsRoundTripAndBadBytesAreNone) {
    SKVCompanionRouteDetails details;
    details.routeID = platform::Data{1, 2, 3};
    details.originalDuration = 600;
    details.destinationName = "Office";
    details.destination = platform::Data{9};
    auto details2 = SKVCompanionRouteDetails::initWithData(details.data());
    ASSERT_TRUE(details2);
    EXPECT_EQ(details2->routeID, details.routeID);
    EXPECT_EQ(details2->destinationName, "Office");
    EXPECT_EQ(details2->destination, details.destination);
    EXPECT_EQ(details2->originalDuration, 600);

    // Only some fields are set, so that the absent route ID is checked to come back as none.
    SKVCompanionRouteStatus status;
    status.stepID = 4;
    status.feedbackType = 8;
    status.remainingTime = 12.5;
    auto status2 = SKVCompanionRouteStatus::initWithData(status.data());
    ASSERT_TRUE(status2);
    EXPECT_EQ(status2->stepID, 4);
    EXPECT_EQ(status2->feedbackType, 8);
    EXPECT_EQ(status2->remainingTime, 12.5);
    EXPECT_FALSE(status2->routeID);

    // Two stray letters and empty input both fail to give a dictionary.
    EXPECT_FALSE(SKVCompanionRouteStatus::initWithData(platform::Data{'x', 'y'}));
    EXPECT_FALSE(SKVCompanionRouteDetails::initWithData(platform::Data{}));
}

} // namespace

TEST_F(SkorvathTest, ALongRunningLoaderKeepsOnlyItsLatestRecords) {
    // A loader on the stack will do here because openForClient only records; loadKey would need a
    // shared_ptr owner.
    SKVTileLoader loader("/tiles");
    for (int i = 0; i < 20000; ++i)
        loader.openForClient("client-" + std::to_string(i));
    const auto opens = skorvath_controls::records().opens;
    // From an empty list, 20000 entries cause three trims of 4096, which leaves 20000 - 12288 =
    // 7712, within the bounds.
    EXPECT_GE(opens.size(), 4096u);
    EXPECT_LE(opens.size(), 8192u);
    ASSERT_FALSE(opens.empty());
    EXPECT_EQ(opens.back(), "client-19999");
    // The first entry kept must follow directly on those dropped: with 7712 left it is
    // client-12288. This shows that the oldest entries went and that none is missing in between.
    EXPECT_EQ(opens.front(), "client-" + std::to_string(20000 - opens.size()));
}
