// The daemon as its launcher starts it, with the map-data framework's navigation source on the
// phone: a restarted wrist maps application (a new sender) is sent the route again.
#include "process_fixture.h"

namespace {

using namespace flc_process_test;

TEST_F(ServerProcessTest, ARestartedWristApplicationIsSentTheMapDataFrameworksRouteAgain) {
    ASSERT_TRUE(flwire_testing::entitleForMapsProxy(devices_, Device::Wrist, "wrist-maps", {kHDWService}));
    ASSERT_TRUE(flwire_testing::entitle(devices_, Device::Phone, "mapsnav",
                                        Value::dictionary({{kSKVCompanionNavigationService, true}})));
    const char *route = "message UPDATE_NAV_ROUTE_DETAILS "
                        "DIRECTIONS_ROUTE_DETAILS,DIRECTIONS_ROUTE_STATUS,DIRECTIONS_ROUTE_CONTEXT\n";
    {
        flwire_testing::WristPeer first(devices_, "wrist-maps", {"--script", "-"});
        for (const char *line : {R"(send ping {"type": 1000} => reply DATA)",
                                 "wait 1 UPDATE_NAV_ROUTE_DETAILS", "wait 1 UPDATE_NAV_ROUTE_STATUS"})
            first.send(line);
        first.finish();
        ASSERT_TRUE(first.waitFor("ping: reply DATA as expected", 1, 0.5)) << first.output() << phoneLog();
        // The second status changes no manoeuvre and stays on the phone.
        std::string navigated;
        EXPECT_EQ(devices_.run(Device::Phone, "mapsnav",
                               {"details R1 600 1 1 ctx", "status 1 1", "status 2 3"}, &navigated),
                  0)
            << navigated << phoneLog();
        EXPECT_EQ(first.exitStatus(0.5), 0) << first.output() << phoneLog();
        EXPECT_EQ(flwire_testing::countOf(first.output(), route), 1u) << first.output();
        EXPECT_EQ(flwire_testing::countOf(first.output(), "message UPDATE_NAV_ROUTE_STATUS"), 1u)
            << first.output();
    }
    // A new process is a new sender: its first payload has the phone send the route again, with
    // the status last sent, and nothing else.
    flwire_testing::WristPeer second(devices_, "wrist-maps", {"--script", "-"});
    for (const char *line : {R"(send ping {"type": 1000} => reply DATA)", "wait 1 UPDATE_NAV_ROUTE_DETAILS"})
        second.send(line);
    second.finish();
    EXPECT_EQ(second.exitStatus(0.5), 0) << second.output() << phoneLog();
    EXPECT_EQ(flwire_testing::countOf(second.output(), route), 1u) << second.output();
    EXPECT_EQ(flwire_testing::countOf(second.output(), "message UPDATE_NAV_ROUTE_STATUS"), 0u)
        << second.output();
    EXPECT_EQ(flwire_testing::countOf(phoneLog(), "Receiver process UUID changed"), 2u) << phoneLog();
}

} // namespace
