// The demo as `make tessovar-demo` runs it: a phone and two wrists, the relay, the proxy, a computer.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <sys/wait.h>

TEST(TessovarDemo, TheComputerListsReadsAndFollowsTheWristAndTheProxyIdlesOut) {
    FILE *p = ::popen(TESSOVAR_DEMO_PROGRAM " 2>&1", "r");
    ASSERT_TRUE(p);
    std::string out;
    char buffer[512];
    while (std::fgets(buffer, sizeof buffer, p))
        out += buffer;
    const int status = ::pclose(p);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << out;
    for (const char *expected :
         {"\"PairedDevicesArray\":[", "00008030-DEMO-WRIST-000A", "00008030-DEMO-WRIST-000B",
          "\"SerialNumber\":\"DEMOWRISTA1\"", "\"BatteryCurrentCapacity\":76", "\"Command\":\"PellitAttach\"",
          "\"Command\":\"PellitDetach\"", "exited with status 0"})
        EXPECT_NE(out.find(expected), std::string::npos) << expected << "\n" << out;
}
