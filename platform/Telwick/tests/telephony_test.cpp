// The telephony server: connections that fail, the equipment information or its error, and
// baseband dumps that appear after their delay on the platform clock.
#include <Telwick/carrier.h>
#include <Telwick/telephony.h>
#include <Telwick/testing.h>

#include <testing/device_environment.h>

#include <foundation/clock.h>
#include <foundation/files.h>
#include <foundation/plist.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <regex>
#include <string>
#include <vector>

namespace {

using platform::Value;
using Telwick::ServerConnection;
namespace testkit = Telwick::testkit;

class TelephonyTest : public ::testing::Test {
protected:
    // The virtual clock starts at a fixed date and is moved by advance(), so the tests pass the
    // dump delay without waiting for it.
    testing_support::DeviceEnvironment env_{testing_support::ClockMode::Virtual, platform::Date{700000000}};

    void writeCarrier(const std::string &entries) {
        env_.root().writeFile(Telwick::kCarrierPath, "<plist><dict>" + entries + "</dict></plist>");
    }
    // The names in the baseband folder, sorted.
    std::vector<std::string> dumpFiles() {
        // A folder that cannot be listed counts as empty, because it is created by the first dump
        // that is written.
        auto names = platform::files::listFolder(Telwick::kBasebandLogsPath);
        std::vector<std::string> out = names ? *names : std::vector<std::string>{};
        std::sort(out.begin(), out.end());
        return out;
    }
};

// One connection serves all the cases, which also shows that the list is read again at each call
// and not kept from the first.
TEST_F(TelephonyTest, EquipmentInformationAsTheCarrierListHoldsIt) {
    const Value empty = Value(Value::Dictionary{});
    struct Case {
        const char *why;
        const char *carrier; // entries of the list; null: no list
        Value expected;
    } cases[] = {
        {"both versions",
         "<key>CarrierName</key><string>Tel</string><key>MobileEquipmentInfo</key><dict>"
         "<key>PRLVersion</key><integer>3</integer><key>ERIVersion</key><integer>5</integer></dict>",
         Value::dictionary({{"PRLVersion", 3}, {"ERIVersion", 5}})},
        {"a version of another kind passes as it is",
         "<key>MobileEquipmentInfo</key><dict><key>PRLVersion</key><string>3</string></dict>",
         Value::dictionary({{"PRLVersion", "3"}})},
        {"an entry that is no dictionary passes as it is",
         "<key>MobileEquipmentInfo</key><array><integer>3</integer></array>", Value::array({3})},
        {"no entry", "<key>CarrierName</key><string>Tel</string>", empty},
        {"no list", nullptr, empty},
    };
    auto connection = ServerConnection::create();
    ASSERT_TRUE(connection);
    for (const auto &c : cases) {
        // Each case starts without a list; otherwise the "no list" case would read what the case
        // before it wrote.
        std::filesystem::remove(env_.root().hostPath(Telwick::kCarrierPath));
        if (c.carrier)
            writeCarrier(c.carrier);
        auto info = connection->copyMobileEquipmentInfo();
        ASSERT_TRUE(info.ok()) << c.why;
        // Compared as whole values, so the integer 3 and the text "3" count as different.
        EXPECT_EQ(*info, c.expected) << c.why;
    }
    // A malformed list answers like an empty one. It is read twice so that the single log line
    // shows the message comes once, not per call.
    env_.root().writeFile(Telwick::kCarrierPath, "garbage");
    EXPECT_EQ(connection->copyMobileEquipmentInfo().value(), empty);
    EXPECT_EQ(connection->copyMobileEquipmentInfo().value(), empty);
    EXPECT_EQ(env_.log().count("ignoring malformed fact file"), 1u);
}

// Follows the two errors in turn: refusals that wear off after their count, then the lasting error
// of a released connection.
TEST_F(TelephonyTest, RefusedCallsAndAReleasedConnection) {
    writeCarrier("<key>MobileEquipmentInfo</key><dict><key>ERIVersion</key><integer>5</integer></dict>");
    testkit::failCalls(testkit::Call::ServerConnection);
    EXPECT_FALSE(ServerConnection::create());
    auto connection = ServerConnection::create(); // the refusal was for one call
    ASSERT_TRUE(connection);
    // One, not two: the refused attempt above was never counted.
    EXPECT_EQ(testkit::openConnections(), 1u);

    struct Case {
        const char *why;
        testkit::Call refused;
        // Brings both calls to the same return type, so that one loop can drive them.
        std::function<platform::Status()> call;
    } cases[] = {
        {"equipment information", testkit::Call::MobileEquipmentInfo,
         [&] {
             auto info = connection->copyMobileEquipmentInfo();
             // The information itself is dropped here; what counts is success or the error.
             return info.ok() ? platform::Status() : platform::Status(info.error());
         }},
        {"baseband dump", testkit::Call::BasebandDump, [&] { return connection->dumpBasebandState("why"); }},
    };
    for (const auto &c : cases) {
        // With two refusals set, the two calls in the loop fail and the third, after it, must
        // succeed.
        testkit::failCalls(c.refused, 2);
        for (int i = 0; i < 2; ++i) {
            auto status = c.call();
            ASSERT_FALSE(status.ok()) << c.why;
            EXPECT_EQ(status.error().domain(), Telwick::kTelwickErrorDomain) << c.why;
            EXPECT_EQ(status.error().code(), Telwick::kTelwickErrorRefused) << c.why;
        }
        // For the dump case this request is really accepted, but the clock is not advanced in this
        // test, so its delay does not pass here.
        EXPECT_TRUE(c.call().ok()) << c.why;
    }

    connection->release();
    // The second release must change nothing. The count is unsigned, so lowering it twice would
    // wrap to a huge number instead of the 0 expected next.
    connection->release();
    EXPECT_EQ(testkit::openConnections(), 0u);
    // The same calls now give the other code, with no refusals left that could hide it.
    for (const auto &c : cases) {
        auto status = c.call();
        ASSERT_FALSE(status.ok()) << c.why;
        EXPECT_EQ(status.error().code(), Telwick::kTelwickErrorReleased) << c.why;
    }
    { auto dropped = ServerConnection::create(); }
    // The connection in the block was never released explicitly, so its destructor must have
    // lowered the count.
    EXPECT_EQ(testkit::openConnections(), 0u);
}

TEST_F(TelephonyTest, ADumpGroupAppearsAfterFiveSecondsEvenOnceReleased) {
    auto connection = ServerConnection::create();
    ASSERT_TRUE(connection);
    ASSERT_TRUE(connection->dumpBasebandState("Pellory Compose dumping").ok());
    // Requested at the same virtual instant as the first, so both fall due together and must share
    // a stamp.
    ASSERT_TRUE(connection->dumpBasebandState("Pellory Compose dumping").ok());
    // Released before either dump is due, to show that the pending ones do not depend on the
    // connection.
    connection->release();
    // 4.9 seconds stay just short of the default delay of 5; the 0.1 after the check completes it.
    platform::Clock::advance(platform::seconds(4.9));
    EXPECT_TRUE(dumpFiles().empty());
    platform::Clock::advance(platform::seconds(0.1));

    auto files = dumpFiles();
    // Two groups of two files each, a log and its statistics.
    ASSERT_EQ(files.size(), 4u);
    // Stamped with the local time of the dump; two dumps of one second are two groups.
    platform::Date written = platform::Clock::now();
    // The clock has not moved since the dumps were written, so formatting its present time gives
    // their stamp.
    time_t t = static_cast<time_t>(written.unixSeconds());
    struct tm parts {};
    ::localtime_r(&t, &parts);
    char stamp[32];
    std::strftime(stamp, sizeof stamp, "%Y-%m-%d-%H-%M-%S", &parts);
    std::string group = std::string("log-bb-") + stamp;
    // The order relies on the sorting in dumpFiles(): by number first, then "baseband" before
    // "stats".
    EXPECT_EQ(files, (std::vector<std::string>{group + "-1-baseband.log", group + "-1-stats.plist",
                                               group + "-2-baseband.log", group + "-2-stats.plist"}));
    // The reader's group pattern names each group by its stamp and number.
    std::regex pattern(".*(log-bb-[0-9\\-]+-[0-9\\-]+-[0-9\\-]+-[0-9\\-]+-[0-9\\-]+-[0-9\\-]+)-.*",
                       std::regex::icase);
    // Holds iterators into files[2] rather than a copy, so files must outlive it.
    std::smatch match;
    // The pattern has six numeric parts while stamp and number make seven. Each part may also hold
    // hyphens, so the capture still reaches through the number and stops before "-baseband.log".
    ASSERT_TRUE(std::regex_match(files[2], match, pattern));
    EXPECT_EQ(match[1].str(), group + "-2");

    // In the sorted list, index 1 is the first group's statistics and index 0 its log.
    auto stats = platform::plist::readValue(
        platform::files::readFile(std::string(Telwick::kBasebandLogsPath) + "/" + files[1]).value());
    ASSERT_TRUE(stats.ok());
    EXPECT_EQ((*stats)["Reason"], Value("Pellory Compose dumping"));
    // Names the log of its own group alone, although both groups were written in the same second.
    EXPECT_EQ((*stats)["Files"], Value::array({group + "-1-baseband.log"}));
    EXPECT_NE(env_.root()
                  .readFile(std::string(Telwick::kBasebandLogsPath) + "/" + files[0])
                  .find("Reason: Pellory Compose dumping"),
              std::string::npos);
}

// Each case writes a device state, asks for one dump and checks both the answer and the moment at
// which files appear.
TEST_F(TelephonyTest, TheDeviceStateSetsTheDumpBehaviour) {
    struct Case {
        const char *why;
        const char *behaviour;
        std::optional<double> delay;
        bool accepted;
        double appearsAfter; // seconds; negative: never
    } cases[] = {
        {"normal", "Normal", std::nullopt, true, 5},
        {"a shorter delay", "Normal", 1.5, true, 1.5},
        {"never written", "Never", std::nullopt, true, -1},
        {"refused", "Refuse", std::nullopt, false, -1},
        {"an unknown behaviour is normal", "Sometimes", 0, true, 0},
    };
    for (const auto &c : cases) {
        // Clears the earlier files and state. The delay of 1.5 would otherwise carry over into the
        // cases that give none.
        std::filesystem::remove_all(env_.root().hostPath(Telwick::kBasebandLogsPath));
        std::filesystem::remove(env_.root().hostPath(Telwick::kDeviceStatePath));
        ASSERT_TRUE(testkit::setDumpBehaviour(c.behaviour, c.delay).ok()) << c.why;
        auto connection = ServerConnection::create();
        EXPECT_EQ(connection->dumpBasebandState("test").ok(), c.accepted) << c.why;
        // Pins the delay to the millisecond: for 1.5 seconds the folder is still empty at 1.499
        // and holds the group at 1.5.
        if (c.appearsAfter > 0) {
            platform::Clock::advance(platform::seconds(c.appearsAfter) - std::chrono::milliseconds(1));
            EXPECT_TRUE(dumpFiles().empty()) << c.why;
            platform::Clock::advance(std::chrono::milliseconds(1));
        } else if (c.appearsAfter == 0) {
            // With no delay the task is already due, so running the queues is enough and the clock
            // stays where it is.
            testing_support::DeviceEnvironment::runUntilIdle();
        } else {
            // A minute is far past the default delay, so a dump written by mistake would have
            // shown by now.
            platform::Clock::advance(platform::seconds(60));
        }
        // One group is two files. Zero counts as appearing, which is why the test is for zero or
        // more.
        EXPECT_EQ(dumpFiles().size(), c.appearsAfter >= 0 ? 2u : 0u) << c.why;
    }
}

} // namespace
