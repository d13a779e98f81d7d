// Logs: the system log's record format, line breaks that cannot forge a record, capture, an output
// that cannot open, Logger thresholds, and the system log's writer (order, roots, exit, fork).
#include <foundation/log.h>
#include <foundation/logger.h>

#include <testing/log_capture.h>
#include <testing/temp_device_root.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <sstream>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace {

using namespace platform;
using testing_support::TempDeviceRootFixture;

class LogTest : public TempDeviceRootFixture {
protected:
    std::vector<std::string> systemLogLines() { return linesOf(root()); }
    // Takes the root as a parameter so that a test can also read the log of a nested one.
    static std::vector<std::string> linesOf(const testing_support::TempDeviceRoot &device) {
        // Records may still be waiting for the writer, so they must be flushed before the file is
        // read.
        log::flushSystemLog();
        std::istringstream in(device.readFile("/var/log/system.log"));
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
    // The date in front varies from run to run, so only the end of the line is compared.
    std::string tail = " sender[" + std::to_string(::getpid()) + "] <Error>: it broke";
    // Must hold before the subtraction below, which is unsigned and would wrap round on a shorter
    // line.
    ASSERT_GE(lines[0].size(), tail.size());
    EXPECT_EQ(lines[0].substr(lines[0].size() - tail.size()), tail);
}

TEST_F(LogTest, ALineBreakCannotForgeARecord) {
    ASSERT_TRUE(log::toSystemLog(log::Level::Notice, "app",
                                 "first\nDec 24 00:00:00 root[1] <Emergency>: forged\nlast"));
    auto lines = systemLogLines();
    ASSERT_EQ(lines.size(), 3u);
    // The tab marks a continuation line. A reader that expects a date at the start of a line
    // therefore cannot take the embedded text for a record of its own.
    EXPECT_EQ(lines[1], "\tDec 24 00:00:00 root[1] <Emergency>: forged");
    EXPECT_EQ(lines[2], "\tlast");
}

TEST_F(LogTest, CaptureSeesRecordsEvenWhenTheLogCannotOpen) {
    testing_support::LogCapture logs;
    log::setSystemLogCannotOpen(true);
    int extra[2];
    ASSERT_EQ(::pipe(extra), 0);
    // The result reports the system log alone: it is false although the line still goes to the
    // extra descriptor. The pipe's buffer holds this short line, so the write can finish before
    // anything reads it.
    EXPECT_FALSE(log::toSystemLog(log::Level::Warning, "app", "dropped", extra[1]));
    log::setSystemLogCannotOpen(false);
    // Zero-filled, and the read leaves the last byte alone, so the text is always terminated.
    char buffer[256] = {};
    ASSERT_GT(::read(extra[0], buffer, sizeof buffer - 1), 0);
    EXPECT_NE(std::string(buffer).find("<Warning>: dropped"), std::string::npos);
    ::close(extra[0]);
    ::close(extra[1]);
    // With the log able to open again, the dropped record must not turn up late.
    EXPECT_TRUE(systemLogLines().empty());
    ASSERT_EQ(logs.records().size(), 1u);
    EXPECT_EQ(logs.records()[0].sender, "app");
    EXPECT_EQ(logs.records()[0].level, log::Level::Warning);
}

TEST_F(LogTest, LoggerSendsEachRecordWhereItsThresholdsAllow) {
    testing_support::LogCapture logs;
    Logger logger("daemon", "Transport");
    // A record passes when its level number is at or below the threshold; lower numbers are more
    // severe. A threshold of -1 turns an output off, since even Emergency is 0.
    logger.setConsoleThreshold(4);
    logger.setFileThreshold(-1);
    logger.error("to console"); // 3 <= 4
    logger.info("nowhere");     // 6 > 4
    logger.setFileThreshold(6);
    // Level 6 is within the file threshold of 6 but above the console's 4, so it goes to the
    // system log alone.
    logger.info("to file");
    auto records = logs.records();
    ASSERT_EQ(records.size(), 2u);
    EXPECT_EQ(records[0].output, log::Output::Stderr);
    EXPECT_EQ(records[0].category, "Transport");
    EXPECT_EQ(records[1].output, log::Output::SystemLog);
    EXPECT_EQ(records[1].text, "to file");
    EXPECT_EQ(systemLogLines().size(), 1u);

    int threshold = -1;
    // The callback's value takes the place of both thresholds set above: the file threshold of 6
    // would have let Emergency through, but -1 refuses it. It is asked again on each check, so
    // changing the captured variable is enough.
    logger.setThresholdCallback([&](const Logger &) -> std::optional<int> { return threshold; });
    EXPECT_FALSE(logger.enabled(log::Level::Emergency));
    threshold = 7;
    EXPECT_TRUE(logger.enabled(log::Level::Debug));
}

TEST_F(LogTest, ALoggersLogFileGetsTheSystemLogLinesWithinTheFileThreshold) {
    Logger logger("daemon");
    logger.setLogFile("/var/mobile/Library/Logs/daemon.log");
    logger.setConsoleThreshold(-1);
    logger.setFileThreshold(5);
    logger.info("not filed");
    // Level 4 is within the threshold, but the log file's folder does not exist. The failure
    // neither stops the system log nor keeps later records from the file once the folder is there.
    logger.warning("no folder yet"); // still reaches the system log
    std::filesystem::create_directories(root().hostPath("/var/mobile/Library/Logs"));
    logger.notice("filed\nacross lines");
    auto lines = systemLogLines();
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_EQ(root().readFile("/var/mobile/Library/Logs/daemon.log"), lines[1] + "\n" + lines[2] + "\n");
    // An empty path ends the copy to the log file; what was written there stays.
    logger.setLogFile({});
    logger.error("system log only");
    EXPECT_EQ(systemLogLines().size(), 4u);
    EXPECT_EQ(root().readFile("/var/mobile/Library/Logs/daemon.log").find("system log only"),
              std::string::npos);
}

// Each record's text, in file order.
std::vector<std::string> textsOf(const std::vector<std::string> &lines) {
    std::vector<std::string> texts;
    // Each line must hold the ">: " that ends a record's header, so continuation lines must not be
    // passed in. The 3 skips those three characters.
    for (const auto &line : lines)
        texts.push_back(line.substr(line.find(">: ") + 3));
    return texts;
}

TEST_F(LogTest, ManyThreadsLoseNoRecordAndEachKeepsItsOrder) {
    constexpr int kThreads = 8;
    constexpr int kEach = 500; // several batches' worth
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([t] {
            // Each text carries the thread's number and its own running count, such as "3 17", so
            // loss and order can be checked from the file alone.
            for (int i = 0; i < kEach; ++i)
                log::toSystemLog(log::Level::Notice, "app", std::to_string(t) + " " + std::to_string(i));
        });
    for (auto &thread : threads)
        thread.join();
    // Holds the count expected next from each thread. Lines of different threads may mix freely,
    // but within one thread the counts must run 0, 1, 2 and so on; a gap, repeat or swap fails.
    std::vector<int> next(kThreads, 0);
    auto texts = textsOf(systemLogLines());
    ASSERT_EQ(texts.size(), size_t{kThreads * kEach});
    for (const auto &text : texts) {
        int t = -1, i = -1;
        ASSERT_EQ(std::sscanf(text.c_str(), "%d %d", &t, &i), 2) << text;
        // Checked with ASSERT because the number is used as an index on the next line.
        ASSERT_TRUE(t >= 0 && t < kThreads) << text;
        EXPECT_EQ(i, next[static_cast<size_t>(t)]++) << text;
    }
}

TEST_F(LogTest, RecordsStayWithTheRootTheyWereLoggedUnder) {
    log::toSystemLog(log::Level::Notice, "app", "outer");
    {
        // While it lives, this root takes the place of the fixture's; when it goes, logging
        // returns to the outer one.
        testing_support::TempDeviceRoot inner;
        log::toSystemLog(log::Level::Notice, "app", "inner");
        EXPECT_EQ(textsOf(linesOf(inner)), std::vector<std::string>{"inner"});
        // Still pending when the scope ends. It must not be written later into the outer log,
        // which is why the final comparison lists only the two outer records.
        log::toSystemLog(log::Level::Notice, "app", "inner, unflushed when its root goes");
    }
    log::toSystemLog(log::Level::Notice, "app", "outer again");
    EXPECT_EQ(textsOf(systemLogLines()), (std::vector<std::string>{"outer", "outer again"}));
}

TEST_F(LogTest, ARemovedSystemLogComesBackWithTheNextRecord) {
    log::toSystemLog(log::Level::Notice, "app", "before");
    ASSERT_EQ(systemLogLines().size(), 1u);
    // A descriptor that was still open would go on pointing at the removed file, so the next
    // record has to reach a newly created one.
    ASSERT_EQ(std::remove(root().hostPath("/var/log/system.log").c_str()), 0);
    log::toSystemLog(log::Level::Notice, "app", "after");
    EXPECT_EQ(textsOf(systemLogLines()), std::vector<std::string>{"after"});
}

TEST_F(LogTest, AForkedChildWritesItsRecordsBeforeItEnds) {
    log::toSystemLog(log::Level::Notice, "app", "parent"); // the writer's thread runs in the parent
    // Only the calling thread survives a fork, so the child has no writer thread and cannot leave
    // its record to one.
    pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        log::toSystemLog(log::Level::Notice, "app", "child");
        ::_exit(0); // no exit handlers: the record must already be out
    }
    int status = 0;
    // Waiting for the child to end makes sure that its record is in the file before the parent
    // reads it.
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    EXPECT_EQ(textsOf(systemLogLines()), (std::vector<std::string>{"parent", "child"}));
}

TEST_F(LogTest, ANormalExitWritesEveryRecordHandedOver) {
    // The child is a fresh run of this test: it takes the parent's root from the environment and
    // drops the one its own fixture made, which no destructor will remove.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    ::setenv("LOG_TEST_PARENT_ROOT", root().path().c_str(), 0);
    // The setenv above does not overwrite. The parent stores its own root, while the re-run child
    // keeps the value it inherited, so this is the parent's root in both processes.
    const std::string parentRoot = std::getenv("LOG_TEST_PARENT_ROOT");
    // The block runs only in the child. With the writer held, the records can reach the file only
    // through what std::exit runs. The empty pattern accepts whatever the child prints.
    EXPECT_EXIT(
        {
            std::error_code ignored;
            std::filesystem::remove_all(root().path(), ignored);
            ::setenv("DEVICE_ROOT", parentRoot.c_str(), 1);
            log::holdSystemLogWriter(true); // only the exit can write them
            for (const char *text : {"one", "two", "three"})
                log::toSystemLog(log::Level::Notice, "app", text);
            std::exit(0);
        },
        ::testing::ExitedWithCode(0), "");
    ::unsetenv("LOG_TEST_PARENT_ROOT");
    // Reads the parent's own root, where the child was pointed through DEVICE_ROOT. The order must
    // match too, not just the count.
    EXPECT_EQ(textsOf(systemLogLines()), (std::vector<std::string>{"one", "two", "three"}));
}

} // namespace
