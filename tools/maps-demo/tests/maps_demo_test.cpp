// The demo as `make maps-demo` runs it: the wrist's whole road and the paired-sync begin as expected.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <sys/wait.h>

TEST(MapsDemo, TheWholeRoadAndTheBeginGoAsExpected) {
    FILE *p = ::popen("DEVICE_CLOCK= " MAPS_DEMO_PROGRAM " 2>&1", "r");
    ASSERT_TRUE(p);
    std::string out;
    char buffer[1024];
    while (std::fgets(buffer, sizeof buffer, p))
        out += buffer;
    int status = ::pclose(p);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << out;
    for (const char *line :
         {"wrist | tiles: reply - as expected\n", "wrist | message FETCHED_TILE ",
          "wrist | prediction: reply DIRECTIONS_ROUTE_DETAILS as expected\n",
          "wrist | open-url-refused: error FLCServerDomain 5 as expected\n",
          "START_INITIAL_SYNC - answered marker", "phone | cnybegin: begin answered YES",
          "maps app | mapsapp: prepareNavigating "
          "maps:?saddr=Current%20Location&daddr=52.520000,13.410000&dirflg=d\n",
          "maps app | mapsapp: opened maps:?q=cafe\n", "maps road: 21 of 21 as expected\n"})
        EXPECT_NE(out.find(line), std::string::npos) << line << "\n" << out;
}
