// Logs: the system log's record format, line breaks that cannot forge a record, capture, an output
// that cannot open, and Logger thresholds.
#include <foundation/log.h>
#include <foundation/logger.h>

#include <testing/log_capture.h>
#include <testing/temp_device_root.h>

#include <gtest/gtest.h>

#include <sstream>
#include <unistd.h>

namespace {

using namespace platform;
using testing_support::TempDeviceRootFixture;

class LogTest : public TempDeviceRootFixture {
protected:
    std::vector<std::string> systemLogLines() {
        std::istringstream in(root().readFile("/var/log/system.log"));
        std::vector<std::string> lines;
        for (std::string line; std::getline(in, line);)
            lines.push_back(line);
        return lines;
    }
};

TEST_F(LogTest, SystemLogRecordFormat) {
    EXPECT_TRUE(log::toSystemLog(log::Level::Error, "sender", "it broke"));
    auto lines = systemLogLines();
    ASSERT_EQ(lines.size(), 1u);
    std::string tail = " sender[" + std::to_string(::getpid()) + "] <Error>: it broke";
    ASSERT_GE(lines[0].size(), tail.size());
    EXPECT_EQ(lines[0].substr(lines[0].size() - tail.size()), tail);
}

TEST_F(LogTest, ALineBreakCannotForgeARecord) {
    ASSERT_TRUE(log::toSystemLog(log::Level::Notice, "app",
                                 "first\nDec 24 00:00:00 root[1] <Emergency>: forged\nlast"));
    auto lines = systemLogLines();
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_EQ(lines[1], "\tDec 24 00:00:00 root[1] <Emergency>: forged");
    EXPECT_EQ(lines[2], "\tlast");
}

TEST_F(LogTest, CaptureSeesRecordsEvenWhenTheLogCannotOpen) {
    testing_support::LogCapture logs;
    log::setSystemLogCannotOpen(true);
    int extra[2];
    ASSERT_EQ(::pipe(extra), 0);
    EXPECT_FALSE(log::toSystemLog(log::Level::Warning, "app", "dropped", extra[1]));
    log::setSystemLogCannotOpen(false);
    char buffer[256] = {};
    ASSERT_GT(::read(extra[0], buffer, sizeof buffer - 1), 0);
    EXPECT_NE(std::string(buffer).find("<Warning>: dropped"), std::string::npos);
    ::close(extra[0]);
    ::close(extra[1]);
    EXPECT_TRUE(systemLogLines().empty());
    ASSERT_EQ(logs.records().size(), 1u);
    EXPECT_EQ(logs.records()[0].sender, "app");
    EXPECT_EQ(logs.records()[0].level, log::Level::Warning);
}

TEST_F(LogTest, LoggerSendsEachRecordWhereItsThresholdsAllow) {
    testing_support::LogCapture logs;
    Logger logger("daemon", "Transport");
    logger.setConsoleThreshold(4);
    logger.setFileThreshold(-1);
    logger.error("to console");   // 3 <= 4
    logger.info("nowhere");       // 6 > 4
    logger.setFileThreshold(6);
    logger.info("to file");
    auto records = logs.records();
    ASSERT_EQ(records.size(), 2u);
    EXPECT_EQ(records[0].output, log::Output::Stderr);
    EXPECT_EQ(records[0].category, "Transport");
    EXPECT_EQ(records[1].output, log::Output::SystemLog);
    EXPECT_EQ(records[1].text, "to file");
    EXPECT_EQ(systemLogLines().size(), 1u);

    int threshold = -1;
    logger.setThresholdCallback([&](const Logger &) -> std::optional<int> { return threshold; });
    EXPECT_FALSE(logger.enabled(log::Level::Emergency));
    threshold = 7;
    EXPECT_TRUE(logger.enabled(log::Level::Debug));
}

} // namespace
