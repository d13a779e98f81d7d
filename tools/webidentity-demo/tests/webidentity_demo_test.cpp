// The demo as `make webidentity-demo` runs it: a fresh root, the sign-in, then the renewal.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <sys/wait.h>

TEST(WebidentityDemo, SignsInThroughTheExtensionAndRenewsWithThePlugIn) {
    char folder[] = "/tmp/webidentity-demo-XXXXXX";
    ASSERT_TRUE(::mkdtemp(folder));
    // The demo runs on the real clock in its own root, as a person starts it.
    const std::string command =
        std::string("env -u DEVICE_CLOCK DEVICE_ROOT=") + folder + " " + WEBIDENTITY_DEMO_PROGRAM + " 2>&1";
    FILE *p = ::popen(command.c_str(), "r");
    ASSERT_TRUE(p);
    std::string out;
    char buffer[512];
    while (std::fgets(buffer, sizeof buffer, p))
        out += buffer;
    const int status = ::pclose(p);
    std::filesystem::remove_all(folder);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << out;
    for (const char *expected :
         {"xpclaunch ready", "quintary-host: completed", "quintary-host: attachment token length 24",
          "quintary-host: attachment refreshToken length 23", "quintary-host: attachment username length 15",
          "renewal result 0"})
        EXPECT_NE(out.find(expected), std::string::npos) << expected << "\n" << out;
    EXPECT_EQ(out.find("ya29.issued-access-token"), std::string::npos) << "no token printed";
}
