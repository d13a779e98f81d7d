// Levelled logging: which settings let which levels through, where entries go, the entry text, the
// per-entry log file, the settings functions and profiling on the virtual clock.
#include "fixture.h"

#include <foundation/preferences.h>
#include <testing/virtual_clock.h>

#include <sys/stat.h>

#include <cstdio>
#include <fstream>
#include <set>
#include <thread>

using platform::Value;
using platform::log::Output;
namespace preferences = platform::preferences;

namespace {

// Stores settings as preferences or through the settings functions, logs through the macros or
// ZTFLog itself, and reads back what reached the capture or the log file. Each test gets its own
// device environment, so settings and files of one test do not reach the next. A test that writes
// to the default log file first puts a file into the Logs directory, so that the directory exists.
class LogTest : public ZTFTest {
protected:
    // Returns void because ASSERT_TRUE expands to a plain return on failure. That return leaves
    // only this helper, not the test that called it.
    static void setPreference(const char *key, Value value) {
        ASSERT_TRUE(preferences::setValue(key, std::move(value), kZTFLogPreferencesAppID));
    }
    // Makes one entry through the call-site macro at each level of interest.
    static void logEveryLevel() {
        // The text of each entry carries its level number, so the expected sets can be read as
        // lists of levels.
        for (unsigned level : {kZTFLogLevelError, kZTFLogLevelWarning, kZTFLogLevelNotice, kZTFLogLevelDebug,
                               kZTFLogLevelProfile})
            ZTF_LOG(level, "entry %u", level);
    }
    // A set drops order and repeats; it answers only which levels got through.
    std::set<std::string> loggedMessages() const {
        auto all = messages();
        return {all.begin(), all.end()};
    }
    // Reads the default path only; a test that sets another path reads that file itself.
    std::string logFileContents() { return root().readFile("/var/mobile/Library/Logs/Zenthra.log"); }
};

TEST_F(LogTest, SettingLevelsChooseTheLevels) {
    struct Case {
        std::optional<Value> stored;
        std::set<std::string> expected;
    };
    // The stored number picks a set of levels and is not a threshold: 3 lets errors and profiling
    // through but not the warnings and notices that 2 lets through. 0 silences all five, the text
    // "5" acts like the number, and 9, outside the range, gives the same set as no setting.
    const Case cases[] = {
        {std::nullopt, {"entry 3", "entry 4", "entry 5"}},
        {Value(0), {}},
        {Value(1), {"entry 3"}},
        {Value(2), {"entry 3", "entry 4", "entry 5"}},
        {Value(3), {"entry 3", "entry 8"}},
        {Value(5), {"entry 3", "entry 4", "entry 5", "entry 7", "entry 8"}},
        {Value("5"), {"entry 3", "entry 4", "entry 5", "entry 7", "entry 8"}},
        {Value(9), {"entry 3", "entry 4", "entry 5"}},
    };
    for (const auto &c : cases) {
        ASSERT_TRUE(preferences::setValue(kZTFLogPreferencesKeyLogLevel, c.stored, kZTFLogPreferencesAppID));
        // Cleared after the setting is stored, so that only the entries of this case are compared.
        capture().clear();
        logEveryLevel();
        EXPECT_EQ(loggedMessages(), c.expected) << (c.stored ? c.stored->description() : "none");
    }
}

TEST_F(LogTest, DestinationsRouteEntries) {
    setPreference(kZTFLogPreferencesKeyLogLevel, Value(5));
    root().writeFile("/var/mobile/Library/Logs/.keep", "");
    struct Case {
        int destination;
        size_t systemLog;
        size_t standardError;
        size_t fileLines;
    };
    // Each row is a destination, then the entries expected in the system log, on standard error
    // and as new lines in the file. 2 writes to both the system log and the file, and 7 writes
    // nowhere.
    const Case cases[] = {{0, 1, 0, 0}, {1, 0, 1, 0}, {2, 1, 0, 1}, {7, 0, 0, 0}};
    // The file is not emptied between cases, so the expected count is a running total: 0 for
    // destinations 0 and 1, then 1 for 2, and still 1 for 7.
    size_t fileLines = 0;
    for (const auto &c : cases) {
        setPreference(kZTFLogPreferencesKeyLogDestination, Value(c.destination));
        capture().clear();
        ZTF_LOG_DEBUG("routed");
        size_t systemLog = 0, standardError = 0;
        for (const auto &record : capture().records()) {
            systemLog += record.output == Output::SystemLog;
            standardError += record.output == Output::Stderr;
            if (record.output == Output::SystemLog) {
                EXPECT_EQ(record.level, platform::log::Level::Notice); // DEBUG goes out at notice
            }
        }
        fileLines += c.fileLines;
        EXPECT_EQ(systemLog, c.systemLog) << c.destination;
        EXPECT_EQ(standardError, c.standardError) << c.destination;
        std::string file = logFileContents();
        EXPECT_EQ(static_cast<size_t>(std::count(file.begin(), file.end(), '\n')), fileLines)
            << c.destination;
    }
}

TEST_F(LogTest, EntryTextIsExact) {
    // With no sender given, the entry falls back to "ZTUnknown", and of the source path only the
    // last part, "ZTFThing.m", is kept.
    ZTFLog(kZTFLogLevelError, "-[ZTFThing doIt:]", "/src/deep/ZTFThing.m", 42, nullptr, "%@ and %d", "text",
           7);
    ZTFLog(kZTFLogLevelError, "f", "plain.c", 1, "Sender", "%s", "x");
    // A null format makes no entry, which is why three calls leave two records.
    ZTFLog(kZTFLogLevelError, "f", "plain.c", 1, nullptr, nullptr);
    char thread[32];
    // The thread's value differs from run to run, so the expected text is built from the calling
    // thread, the one that logged.
    std::snprintf(thread, sizeof thread, "%p", reinterpret_cast<void *>(pthread_self()));
    auto records = capture().records();
    // Fatal, because the lines below index both records.
    ASSERT_EQ(records.size(), 2u);
    EXPECT_EQ(records[0].text,
              std::string("ERROR: text and 7 <ZTUnknown:-[ZTFThing doIt:], ZTFThing.m:42, Thread:") + thread +
                  ">");
    EXPECT_EQ(records[0].sender, "ZTUnknown");
    EXPECT_EQ(records[1].text, std::string("ERROR: x <Sender:f, plain.c:1, Thread:") + thread + ">");
    EXPECT_EQ(records[1].sender, "Sender");
}

TEST_F(LogTest, LogFileIsPrivateAndTakesEveryEntryFromManyThreads) {
    setPreference(kZTFLogPreferencesKeyLogDestination, Value(2));
    root().writeFile("/var/mobile/Library/Logs/.keep", "");
    constexpr int kThreads = 8, kEntries = 50;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([t] {
            for (int i = 0; i < kEntries; ++i)
                ZTF_LOG_ERROR("thread %d entry %d", t, i);
        });
    // All writers must have ended before the file is read, or the count would be taken too early.
    for (auto &thread : threads)
        thread.join();
    std::string file = logFileContents();
    // One newline for each entry makes 8 * 50 = 400; a lost or overwritten entry would lower the
    // count.
    EXPECT_EQ(std::count(file.begin(), file.end(), '\n'), kThreads * kEntries);
    // The " <" that follows the message shows that the text and the start of its trailer were
    // written in one piece.
    EXPECT_NE(file.find("ERROR: thread 3 entry 49 <"), std::string::npos);
    struct stat info {};
    ASSERT_EQ(::stat(root().hostPath("/var/mobile/Library/Logs/Zenthra.log").c_str(), &info), 0);
    // The mask drops the file type and keeps the permission bits with setuid, setgid and sticky.
    // 0600 means that only the owner may read and write.
    EXPECT_EQ(info.st_mode & 07777, 0600u);
}

TEST_F(LogTest, LogFilePathRules) {
    setPreference(kZTFLogPreferencesKeyLogDestination, Value(2));
    root().writeFile("/var/mobile/Library/Logs/.keep", "");

    ZTFSetHomedirAccess(false); // "~" paths are not used: the system log alone
    ZTF_LOG_ERROR("no home");
    EXPECT_EQ(logFileContents(), "");
    EXPECT_EQ(capture().count("no home"), 1u);
    ZTFSetHomedirAccess(true);

    // Destination 2 is still in force; only the path changes from here on.
    ZTFLogSettingsSetFilePath("/var/log/other.log");
    ZTF_LOG_ERROR("elsewhere");
    EXPECT_NE(root().readFile("/var/log/other.log").find("ERROR: elsewhere <"), std::string::npos);

    // A final symbolic link is never followed.
    std::string target = root().hostPath("/var/log/target.log");
    // The target does not exist when the link is made. An open that followed the link would create
    // it, so its absence below shows that the link was refused, while the entry still reached the
    // system log.
    ASSERT_EQ(::symlink(target.c_str(), root().hostPath("/var/log/link.log").c_str()), 0);
    ZTFLogSettingsSetFilePath("/var/log/link.log");
    ZTF_LOG_ERROR("through a link");
    EXPECT_FALSE(std::ifstream(target).good());
    EXPECT_EQ(capture().count("through a link"), 1u);

    // A path that climbs out of the device root writes to the system log alone.
    ZTFLogSettingsSetFilePath("/../../outside.log");
    ZTF_LOG_ERROR("outside");
    EXPECT_EQ(capture().count("outside"), 1u);
}

TEST_F(LogTest, SettersIgnoreOutOfRangeValues) {
    // 4 is taken and 6 is ignored, so 4 is read back. The destination works the same way: 1 is
    // kept when 3 is refused.
    ZTFLogSettingsSetLevel(4);
    ZTFLogSettingsSetLevel(6);
    EXPECT_EQ(ZTFLogSettingsGetLevel(), 4u);
    ZTFLogSettingsSetDestination(1);
    ZTFLogSettingsSetDestination(3);
    EXPECT_EQ(ZTFLogSettingsGetDestination(), 1u);
    ZTFLogSettingsSetFilePath("/tmp/x.log");
    EXPECT_EQ(ZTFLogSettingsGetFilePath(), "/tmp/x.log");
    ZTFLogSettingsSetFilePath(std::nullopt);
    EXPECT_EQ(ZTFLogSettingsGetFilePath(), std::nullopt);
    // Read with bit n for level n, 0x17F has bits 0 to 6 and bit 8 set: at setting 4 everything up
    // to 6 and profiling pass, and debug, bit 7, does not.
    EXPECT_EQ(ZTFLogSettingsGetLevelMask(), 0x17Fu);
    EXPECT_STREQ(ZTFLogSettingsGetLevelName(8), "PROFILE");
}

TEST_F(LogTest, SynchronisedCacheWinsOverPreferences) {
    setPreference(kZTFLogPreferencesKeyLogLevel, Value(1));
    setPreference(kZTFLogPreferencesKeyLogFilePath, Value("/var/log/z.log"));
    ZTFSetHomedirAccess(false);
    // Without home access the settings are not taken over, and the false result says so.
    EXPECT_FALSE(ZTFLogSettingsSynchronizeWithPreferences());
    ZTFSetHomedirAccess(true);
    ASSERT_TRUE(ZTFLogSettingsSynchronizeWithPreferences());
    // Changed after the synchronisation, so the level read next is still the 1 taken over before.
    setPreference(kZTFLogPreferencesKeyLogLevel, Value(5));
    EXPECT_EQ(ZTFLogSettingsGetLevel(), 1u);
    EXPECT_EQ(ZTFLogSettingsGetFilePath(), "/var/log/z.log");

    // Out-of-range or mistyped values leave the cache as it was.
    ZTFLogSettingsSynchronizeFromDictionary(
        Value::dictionary({{kZTFLogPreferencesKeyLogLevel, Value(6)},
                           {kZTFLogPreferencesKeyLogDestination, Value(2)},
                           {kZTFLogPreferencesKeyLogFilePath, Value(3)}}));
    EXPECT_EQ(ZTFLogSettingsGetLevel(), 1u);
    EXPECT_EQ(ZTFLogSettingsGetDestination(), 2u);
    EXPECT_EQ(ZTFLogSettingsGetFilePath(), "/var/log/z.log");
}

TEST_F(LogTest, ProfilingOnTheVirtualClock) {
    testing_support::VirtualClockScope clock;
    // Setting 3 is the one that lets only errors and profiling through.
    setPreference(kZTFLogPreferencesKeyLogLevel, Value(3));
    double start = ZTF_PROFILE_START(std::nullopt);
    // Time moves only here, between the first start and end. The labelled pair has no advance
    // between its two calls and so reports 0 seconds.
    platform::Clock::advance(platform::seconds(1.5));
    ZTF_PROFILE_END(std::nullopt, start);
    double labelled = ZTF_PROFILE_START("OVERALL");
    ZTF_PROFILE_END("OVERALL", labelled);
    EXPECT_THAT(messages(), testing::ElementsAre("{", "} duration: 1.5 seconds", "<OVERALL> { ",
                                                 "} <OVERALL> duration: 0 seconds"));
    // rfind with position 0 can match only at the very start, so this tests for a prefix.
    EXPECT_EQ(capture().records()[0].text.rfind("PROFILE: ", 0), 0u);

    // Setting 2 stops at notices, so neither half of the pair may leave an entry.
    setPreference(kZTFLogPreferencesKeyLogLevel, Value(2));
    capture().clear();
    ZTF_PROFILE_END(std::nullopt, ZTF_PROFILE_START(std::nullopt));
    EXPECT_TRUE(messages().empty());
}

} // namespace
