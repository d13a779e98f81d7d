// Helmkit's logs: a custom log's maximum level from its defaults key, facility logs gated by the
// process maximum, both read at registration, and the console and file thresholds deciding where a
// produced record goes.
#include <Helmkit/log.h>

#include <testing/device_environment.h>

#include <foundation/log.h>
#include <foundation/preferences.h>

#include <gtest/gtest.h>

#include <filesystem>

namespace {

using platform::Value;
namespace prefs = platform::preferences;

class HelmkitLogTest : public ::testing::Test {
protected:
    testing_support::DeviceEnvironment env_;

    // A missing file and an empty one both give an empty string, so a comparison with "" means
    // that nothing was filed.
    std::string logFile(const std::string &name) {
        std::string path = std::string(Helmkit::kLogFolder) + "/" + name + ".log";
        return std::filesystem::exists(env_.root().hostPath(path)) ? env_.root().readFile(path)
                                                                   : std::string();
    }
    // The outputs the records of `text` went to: "c" console, "s" system log.
    std::string outputsOf(const std::string &text) {
        // One letter is added per matching record, in the order recorded. The text must match
        // exactly, and an output other than Stderr counts as "s".
        std::string out;
        for (const auto &record : env_.log().records())
            if (record.text == text)
                out += record.output == platform::log::Output::Stderr ? "c" : "s";
        return out;
    }
};

TEST_F(HelmkitLogTest, ACustomLogsMaximumLevelComesFromItsKeyAtRegistration) {
    struct Case {
        const char *why;
        std::optional<Value> stored;
        int expected;
    } cases[] = {
        {"no value: the default", std::nullopt, 0},      {"a number", Value(7), 7},
        {"a real is cut to its integer", Value(3.9), 3}, {"a text is no number", Value("7"), 0},
        {"a boolean is no number", Value(true), 0},
    };
    // Each case registers the same log again, which reads the key anew. The 5 stored at the end of
    // a pass is replaced at the start of the next, so it never decides a result.
    for (const auto &c : cases) {
        ASSERT_TRUE(prefs::setValue("VKRLogLevel", c.stored, "com.corvane.Diagnostics").ok());
        auto &log = Helmkit::registerCustomLog("Diagnostics", "com.corvane.Diagnostics", "VKRLogLevel", 0);
        // A value of the wrong type falls back to the default passed in, 0, and is not converted:
        // the text "7" gives 0, while the real 3.9 gives 3.
        EXPECT_EQ(log.maximumLevel(), c.expected) << c.why;
        // Kept until registered again.
        ASSERT_TRUE(prefs::setValue("VKRLogLevel", Value(5), "com.corvane.Diagnostics").ok());
        EXPECT_EQ(log.maximumLevel(), c.expected) << c.why;
    }
    // Registering again must keep the same logger object, so the addresses are compared, not the
    // contents.
    EXPECT_EQ(
        &Helmkit::registerCustomLog("Diagnostics", "com.corvane.Diagnostics", "VKRLogLevel", 0).logger(),
        &Helmkit::registerCustomLog("Diagnostics", "com.corvane.Diagnostics", "VKRLogLevel", 0).logger());
}

TEST_F(HelmkitLogTest, AProducedRecordGoesWhereTheThresholdsSendIt) {
    ASSERT_TRUE(prefs::setValue("VKRLogLevel", Value(6), "com.corvane.Diagnostics").ok());
    auto &log = Helmkit::registerCustomLog("Diagnostics", "com.corvane.Diagnostics", "VKRLogLevel", 0);
    log.log(3, "failure");   // console (4) and file (7)
    log.log(6, "summary");   // file only
    log.log(7, "body dump"); // above the maximum: nowhere
    log.log(-1, "no level"); // no such level
    // Level 3 is within the maximum of 6 and both thresholds, so it gives two records, the system
    // log's first. Level 6 passes the maximum but not the console's 4, leaving "s".
    EXPECT_EQ(outputsOf("failure"), "sc");
    EXPECT_EQ(outputsOf("summary"), "s");
    EXPECT_EQ(outputsOf("body dump"), "");
    EXPECT_EQ(outputsOf("no level"), "");
    std::string filed = logFile("Diagnostics");
    // The filed line carries the log's name, the process id and the level's name: 3 is written as
    // Error and 6 as Info.
    EXPECT_NE(filed.find("Diagnostics[" + std::to_string(::getpid()) + "] <Error>: failure\n"),
              std::string::npos);
    EXPECT_NE(filed.find("<Info>: summary\n"), std::string::npos);
    EXPECT_EQ(filed.find("body dump"), std::string::npos);

    // A program's own thresholds (Ferrimond's console 4 and file -1): nothing filed.
    auto &program = Helmkit::registerLog("Ferrimond", 7);
    program.logger().setConsoleThreshold(4);
    program.logger().setFileThreshold(-1);
    program.log(3, "to the console");
    program.log(6, "to nowhere");
    // Level 6 is within the log's maximum of 7, yet is refused because neither output would take
    // it: the console stops at 4 and the file at -1.
    EXPECT_FALSE(program.accepts(6));
    EXPECT_EQ(outputsOf("to the console"), "c");
    EXPECT_EQ(outputsOf("to nowhere"), "");
    EXPECT_EQ(logFile("Ferrimond"), "");
    // A threshold set on the logger holds from the next record on, with no new registration.
    program.logger().setFileThreshold(6);
    program.log(6, "filed now");
    EXPECT_NE(logFile("Ferrimond").find("<Info>: filed now"), std::string::npos);
}

TEST_F(HelmkitLogTest, FacilityLogsAreGatedByTheProcessMaximumOfTheirFirstUse) {
    // Names of their own, so the test holds however many tests share the process.
    EXPECT_EQ(Helmkit::facilityLog("test.facility.default").maximumLevel(), 4);
    ASSERT_TRUE(prefs::setValue(Helmkit::kProcessMaximumLevelKey, Value(6), prefs::kGlobalDomain).ok());
    EXPECT_EQ(Helmkit::processMaximumLevel(), 6);
    // The first use of this name fixes its maximum at the 6 stored just above.
    auto &sondex = Helmkit::facilityLog("test.facility.sondex");
    struct Case {
        int level;
        bool produced;
    } cases[] = {{4, true}, {6, true}, {7, false}};
    for (const auto &c : cases) {
        EXPECT_EQ(sondex.accepts(c.level), c.produced) << c.level;
        sondex.log(c.level, "level " + std::to_string(c.level));
        // A refused level must leave no record at all; an accepted one needs at least one,
        // whichever output took it.
        EXPECT_EQ(outputsOf("level " + std::to_string(c.level)).empty(), !c.produced) << c.level;
    }
    ASSERT_TRUE(prefs::setValue(Helmkit::kProcessMaximumLevelKey, Value(2), prefs::kGlobalDomain).ok());
    // Lowering the stored value to 2 leaves the log already in use at 6; only a name first used
    // afterwards gets 2.
    EXPECT_EQ(Helmkit::facilityLog("test.facility.sondex").maximumLevel(), 6);
    EXPECT_EQ(Helmkit::facilityLog("test.facility.sync").maximumLevel(), 2);
    ASSERT_TRUE(prefs::setValue(Helmkit::kProcessMaximumLevelKey, Value("9"), prefs::kGlobalDomain).ok());
    // The text "9" is not taken as a number, so the default of 4 applies again.
    EXPECT_EQ(Helmkit::processMaximumLevel(), 4);
}

struct Counted {
    // A pointer, so that the const description() can count and copies of the object share one
    // counter.
    int *descriptions;
    std::string description() const {
        ++*descriptions;
        return "counted";
    }
};

TEST_F(HelmkitLogTest, NothingIsFormattedForARecordNotProducedAndNoNameLeavesTheFolder) {
    auto &log = Helmkit::registerLog("../escape", 7);
    int descriptions = 0;
    log.logf(7, "%@", Counted{&descriptions}); // produced: the system log only, no file
    EXPECT_EQ(descriptions, 1);
    // Level 7 is now above the maximum, so the next call must return before it asks its argument
    // for a description: the count stays at 1.
    log.setMaximumLevel(5);
    log.logf(7, "%@", Counted{&descriptions});
    EXPECT_EQ(descriptions, 1);
    EXPECT_EQ(outputsOf("counted"), "s");
    // The name holds "../", so a file built from it would land outside the log folder. Both the
    // literal path and the one derived from the folder are checked.
    EXPECT_FALSE(std::filesystem::exists(env_.root().hostPath("/var/mobile/Library/Logs/escape.log")));
    EXPECT_FALSE(
        std::filesystem::exists(env_.root().hostPath(std::string(Helmkit::kLogFolder) + "/../escape.log")));
}

} // namespace
