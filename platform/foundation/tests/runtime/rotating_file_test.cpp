// Rotating disk copies: a log's lines land in its own file, which rotates through a fixed number of
// files of a fixed size, and a Logger's disk copy gets exactly what goes to the system log.
#include <foundation/files.h>
#include <foundation/logger.h>
#include <foundation/rotating_file.h>

#include <testing/device_environment.h>

#include <gtest/gtest.h>

#include <filesystem>

namespace {

using namespace platform;

class RotatingFileTest : public ::testing::Test {
protected:
    bool exists(std::string_view device) { return std::filesystem::exists(env_.root().hostPath(device)); }
    testing_support::DeviceEnvironment env_;
};

TEST_F(RotatingFileTest, RotatesThroughItsFilesKeepingRecordsWhole) {
    ASSERT_TRUE(files::createFolder("/var/mobile/Library/Logs/X").ok());
    device::RotatingFile file("/var/mobile/Library/Logs/X//x.log", 3, 10);
    for (const char *record : {"aaaa\n", "bbbb\n", "cccc\n", "dddd\n", "eeee\n", "ffff\n", "gggg\n"})
        ASSERT_TRUE(file.append(record).ok()) << record;
    EXPECT_EQ(env_.root().readFile("/var/mobile/Library/Logs/X/x.log"), "gggg\n");
    EXPECT_EQ(env_.root().readFile("/var/mobile/Library/Logs/X/x.log.1"), "eeee\nffff\n");
    EXPECT_EQ(env_.root().readFile("/var/mobile/Library/Logs/X/x.log.2"), "cccc\ndddd\n");
    EXPECT_FALSE(exists("/var/mobile/Library/Logs/X/x.log.3"));
    // A record larger than a file still goes whole, alone.
    ASSERT_TRUE(file.append("a record longer than ten bytes\n").ok());
    EXPECT_EQ(env_.root().readFile("/var/mobile/Library/Logs/X/x.log"), "a record longer than ten bytes\n");
}

TEST_F(RotatingFileTest, ALoggersDiskCopyHoldsItsSystemLogRecords) {
    Logger logger("com.corvane.test.copy");
    logger.setConsoleThreshold(-1);
    logger.setFileThreshold(5);
    ASSERT_TRUE(files::createFolder("/var/mobile/Library/Logs/T").ok());
    logger.setDiskCopy("/var/mobile/Library/Logs/T/copy", 8, 8192 * 1024);
    logger.notice("kept");
    logger.debug("filtered");
    logger.error("also kept");
    std::string copy = env_.root().readFile("/var/mobile/Library/Logs/T/copy");
    EXPECT_NE(copy.find("com.corvane.test.copy["), std::string::npos) << copy;
    EXPECT_NE(copy.find("<Notice>: kept\n"), std::string::npos) << copy;
    EXPECT_NE(copy.find("<Error>: also kept\n"), std::string::npos) << copy;
    EXPECT_EQ(copy.find("filtered"), std::string::npos);
    EXPECT_TRUE(env_.log().contains("also kept"));
    logger.setDiskCopy("", 0, 0);
    logger.notice("not copied");
    EXPECT_EQ(env_.root().readFile("/var/mobile/Library/Logs/T/copy").find("not copied"), std::string::npos);
}

} // namespace
