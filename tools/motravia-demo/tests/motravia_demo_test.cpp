// The demo as `make motravia-demo` runs it: attach while locked, unlock, accept, credentials,
// connect, language change.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <sys/wait.h>

TEST(MotraviaDemo, TheCarIsApprovedStoredConnectedAndTheDaemonEndsCleanly) {
    FILE *p = ::popen(MOTRAVIA_DEMO_PROGRAM " 2>&1", "r");
    // Stops the test here, since fgets must not be given a null stream.
    ASSERT_TRUE(p);
    std::string out;
    char buffer[512];
    while (std::fgets(buffer, sizeof buffer, p))
        out += buffer;
    const int status = ::pclose(p);
    // The exit status below has a meaning only if the process exited and was not ended by a
    // signal.
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << out;
    for (const char *expected : {"Use Motrel with", "pairing status 00 00 00 02", "\"Roadster\" status 2",
                                 "com.corvane.motrel.in-car\" posted", "tagged with the UUID",
                                 "on this device only", "connected over Bluetooth", "every step as expected"})
        EXPECT_NE(out.find(expected), std::string::npos) << expected << "\n" << out;
    // The demo passes this password to motraviactl and prints the reply, so the test fails if any
    // captured output repeats it.
    EXPECT_EQ(out.find("demo-password"), std::string::npos) << "a password was shown";
}
