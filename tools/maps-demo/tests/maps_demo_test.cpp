// The demo as `make maps-demo` runs it: the wrist's whole road and the paired-sync begin as expected;
// with --first-sync, the paired-sync daemon itself runs the maps sync before the wrist's first map.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <sys/wait.h>

namespace {

// The demo's output; `status` its exit status.
std::string runDemo(const std::string &arguments, int &status) {
    // The empty DEVICE_CLOCK applies to this one command, whatever the test's own environment
    // holds. The arguments go to the shell unquoted, so a space in them separates words. Errors
    // join the output, so the searches below and the failure text cover both.
    const std::string command = "DEVICE_CLOCK= " MAPS_DEMO_PROGRAM " " + arguments + " 2>&1";
    FILE *p = ::popen(command.c_str(), "r");
    std::string out;
    // `status` stays as the caller set it; both tests start it at -1, so a demo that could not
    // start fails their exit check.
    if (!p)
        return out;
    char buffer[1024];
    while (std::fgets(buffer, sizeof buffer, p))
        out += buffer;
    // pclose gives a wait status: an exit with 3 becomes 3, an end by signal becomes -1.
    const int raw = ::pclose(p);
    status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
    return out;
}

} // namespace

TEST(MapsDemo, TheWholeRoadAndTheBeginGoAsExpected) {
    int status = -1;
    const std::string out = runDemo("", status);
    EXPECT_EQ(status, 0) << out;
    // Each text is searched for on its own, so the order of the output is not checked.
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

TEST(MapsDemo, TheFirstSyncRunsUnderThePairedSyncDaemonThenTheWristGetsATileAndAPlace) {
    int status = -1;
    const std::string out = runDemo("--first-sync", status);
    EXPECT_EQ(status, 0) << out;
    for (const char *line :
         {"START_INITIAL_SYNC - answered marker", "wrist | wait HENDROW_SYNC: 1 came as expected\n",
          "watch | scheduledActivityChanged:fromActivity:error: \"maps\" null null\n",
          "phone | concordelctl state: 3 Complete\n", "maps sync progress: 0.33 0.66 1.00\n",
          "wrist | wait FETCHED_TILE: 1 came as expected\n", "wrist | places: reply DATA as expected\n",
          "maps road: 9 of 9 as expected\n"})
        EXPECT_NE(out.find(line), std::string::npos) << line << "\n" << out;
    // The plain run expects a begin from cnybegin; here its name must be absent, so the answered
    // START_INITIAL_SYNC above came without it.
    EXPECT_EQ(out.find("cnybegin"), std::string::npos) << out;
}
