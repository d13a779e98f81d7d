// The demo as `make storage-demo` runs it, on a fresh `mktemp -d` root: it ends with 0 having shown
// what the purge freed and left, the service's log, and Harbisk's ninety scalars.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <sys/wait.h>

TEST(StorageDemo, PurgesTheLogsAndShowsHarbisksScalars) {
    char pattern[] = "/tmp/storage-demo-XXXXXX";
    ASSERT_TRUE(::mkdtemp(pattern));
    std::string root = pattern;
    std::string command = "DEVICE_ROOT=" + root + " DEVICE_CLOCK= " + STORAGE_DEMO_PROGRAM + " 2>&1";
    FILE *p = ::popen(command.c_str(), "r");
    ASSERT_TRUE(p);
    std::string out;
    char buffer[512];
    while (std::fgets(buffer, sizeof buffer, p))
        out += buffer;
    int status = ::pclose(p);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << out;
    // The ask is met by whole items, so a little more may go; what the system log holds by then varies.
    auto freed = out.find("bytes freed: ");
    ASSERT_NE(freed, std::string::npos) << out;
    EXPECT_GE(std::stoll(out.substr(freed + 13)), 10485760) << out;
    for (const char *line :
         {"seeded 6 log files, 14680064 bytes", "$ sweepora-drive --urgency 4 --purge 10485760\n",
          "left: /var/root/Library/Logs/trevad/roll.log", "files left: ",
          "log: /var/mobile/Library/Logs/Sweepora//com.corvane.mobile.sweepora_system_files\n",
          "device locked\n", "Harbisk's scalars (90):\n", "com.corvane.FileSystemInfo.ExtentsCount6 = 3552\n",
          "storage-demo: done\n"})
        EXPECT_NE(out.find(line), std::string::npos) << line << "\n" << out;
    std::error_code ec;
    std::filesystem::remove_all(root, ec);
}
