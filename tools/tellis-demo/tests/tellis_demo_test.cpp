// The demo as `make tellis-demo` runs it: two paired roots, both daemons, the wrist peer's echo.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <sys/wait.h>

TEST(TellisDemo, TheWakeMessageIsEchoedAndTheWristIsTheConnectedDefaultDevice) {
    FILE *p = ::popen(TELLIS_DEMO_PROGRAM " 2>&1", "r");
    ASSERT_TRUE(p);
    std::string out;
    char buffer[512];
    while (std::fgets(buffer, sizeof buffer, p))
        out += buffer;
    int status = ::pclose(p);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << out;
    EXPECT_NE(out.find("incomingResponseIdentifier: "), std::string::npos) << out;
    EXPECT_NE(out.find("\"echo\":true"), std::string::npos) << out;
    EXPECT_NE(out.find("default-paired connected nearby"), std::string::npos) << out;
}
