// Record files: missing and malformed files give nothing (a malformed one logged once), changes are
// whole and ordered across writers, and a malformed file is kept aside rather than written over.
#include <devicestate/record_file.h>

#include <testing/device_environment.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <thread>
#include <vector>

using platform::Value;

namespace {

// Puts missing, malformed and well-formed files on a device root and checks what read, value and
// update make of them. The log is part of the result: counting its lines shows when a malformed
// file is reported again. The later tests follow update through creating a file, declining a
// change and setting a malformed file aside, and add up changes from several threads.
class RecordFileTest : public ::testing::Test {
protected:
    testing_support::DeviceEnvironment env_;

    // Finds the lines by a fixed part of the message, which has to stay the same as the one logged
    // in record_file.cpp.
    size_t malformedLines() {
        size_t n = 0;
        for (const auto &record : env_.log().records())
            if (record.text.find("ignoring malformed fact file") != std::string::npos)
                ++n;
        return n;
    }
};

TEST_F(RecordFileTest, MissingAndMalformedFilesGiveNoValues) {
    EXPECT_FALSE(devicestate::read(devicestate::kStatePath));
    EXPECT_FALSE(devicestate::value(devicestate::kStatePath, "LockState"));
    EXPECT_EQ(malformedLines(), 0u);

    struct Case {
        const char *name;
        const char *contents;
    } cases[] = {
        {"not a property list", "this is not a property list"},
        {"an array", "<plist version=\"1.0\"><array><integer>1</integer></array></plist>"},
    };
    // The first content fails to parse, the second parses but holds an array. Four reads in all go
    // into the single line expected below, because the file never reads well in between.
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        env_.root().writeFile(devicestate::kStatePath, c.contents);
        EXPECT_FALSE(devicestate::read(devicestate::kStatePath));
        EXPECT_FALSE(devicestate::value(devicestate::kStatePath, "LockState"));
    }
    // Logged once for the file while it stays malformed, whatever was wrong with it.
    EXPECT_EQ(malformedLines(), 1u);

    // A file that reads well clears the reported mark, which is why the broken one after it brings
    // the count to 2.
    env_.root().writeFile(
        devicestate::kStatePath,
        "<plist version=\"1.0\"><dict><key>LockState</key><string>0</string></dict></plist>");
    // A wrong kind passes as it is: the caller judges it.
    auto lock = devicestate::value(devicestate::kStatePath, "LockState");
    ASSERT_TRUE(lock);
    EXPECT_EQ(lock->textOr(), "0");

    env_.root().writeFile(devicestate::kStatePath, "broken again");
    EXPECT_FALSE(devicestate::read(devicestate::kStatePath));
    EXPECT_EQ(malformedLines(), 2u);
}

TEST_F(RecordFileTest, UpdateCreatesTheFileAndAFalseChangeWritesNothing) {
    auto written = devicestate::update(devicestate::kStatePath, [](Value::Dictionary &d) {
        d["LockState"] = Value(0);
        return true;
    });
    ASSERT_TRUE(written.ok()) << written.error().description();
    EXPECT_EQ(devicestate::value(devicestate::kStatePath, "LockState"), Value(0));

    // The 7 is set in the dictionary in memory alone; the file still gives 0.
    auto untouched = devicestate::update(devicestate::kStatePath, [](Value::Dictionary &d) {
        d["LockState"] = Value(7);
        return false;
    });
    ASSERT_TRUE(untouched.ok());
    EXPECT_EQ(devicestate::value(devicestate::kStatePath, "LockState"), Value(0));
}

TEST_F(RecordFileTest, AMalformedFileIsMovedAsideBeforeTheChange) {
    env_.root().writeFile(devicestate::kStatePath, "precious but broken");
    auto written = devicestate::update(devicestate::kStatePath, [](Value::Dictionary &d) {
        // What was malformed gives no values to the change.
        EXPECT_TRUE(d.empty());
        d["UnlockedSinceBoot"] = Value(true);
        return true;
    });
    ASSERT_TRUE(written.ok()) << written.error().description();
    EXPECT_EQ(env_.root().readFile(std::string(devicestate::kStatePath) + ".bad"), "precious but broken");
    EXPECT_EQ(devicestate::value(devicestate::kStatePath, "UnlockedSinceBoot"), Value(true));
}

TEST_F(RecordFileTest, ConcurrentChangesAreNeverLost) {
    constexpr int kThreads = 4, kEach = 25;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([] {
            for (int i = 0; i < kEach; ++i)
                ASSERT_TRUE(devicestate::update(devicestate::kStatePath, [](Value::Dictionary &d) {
                                // With no file yet, Count reads as 0 and the first change writes
                                // 1. Were two changes to read the same number, one step would be
                                // lost and the sum would fall short of 4 * 25 = 100.
                                d["Count"] = Value(d["Count"].asInt64().value_or(0) + 1);
                                return true;
                            }).ok());
        });
    for (auto &t : threads)
        t.join();
    EXPECT_EQ(devicestate::value(devicestate::kStatePath, "Count"), Value(kThreads * kEach));
}

} // namespace
