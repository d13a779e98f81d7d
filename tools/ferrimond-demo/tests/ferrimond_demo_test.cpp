// The demo as `make demo-ferrimond` runs it: two paired roots on the demo's virtual clock, a hang
// report carried to the phone, a tasking installed on the wrist, a local client's request answered.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <sys/wait.h>

TEST(FerrimondDemo, TheReportTheTaskingAndTheLocalRequestAllComeThrough) {
    FILE *p = ::popen("DEVICE_CLOCK= " FERRIMOND_DEMO_PROGRAM " 2>&1", "r");
    ASSERT_TRUE(p);
    std::string out;
    char buffer[1024];
    while (std::fgets(buffer, sizeof buffer, p))
        out += buffer;
    int status = ::pclose(p);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << out;
    for (const char *line :
         {"crash_mover: {", "-> /var/mobile/Library/Logs/Faultledger/Demo-2026-12-28-050000.ips\n",
          "phone: ProxiedDevice-DEMOWRISTKEY01/Demo-2026-12-28-050000.ips (SHA-256 ",
          ", same as the source)\n", "faultledger_key", "proxyingDeviceTimeAtLastUpdate",
          "Tasking ID for da2: -1\n", "Tasking ID for kov: -1\n", "Demo-2026-12-28-050000.ips is gone\n",
          "\"SetPref\",\"Domain\":\"com.corvane.demo\"", "Tasking ID for kov: kov-demo-1\n",
          "{\"status\":1}\n", "ferrimond-demo: done\n"})
        EXPECT_NE(out.find(line), std::string::npos) << line << "\n" << out;
}
