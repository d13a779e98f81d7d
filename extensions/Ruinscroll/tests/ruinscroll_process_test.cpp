// Ruinscroll as a program: started by xpclaunch on the first request of a host, on the test's clock.
#include <ExtensionsCommon/crash_logs.h>
#include <SondexStandins/process_test.h>

#include <foundation/clock.h>
#include <foundation/process.h>

#include <gtest/gtest.h>

namespace {

constexpr const char *kRuinscroll = "com.corvane.Sondex.Ruinscroll";

class RuinscrollProcessTest : public sondex_testing::ExtensionProcessTest {};

TEST_F(RuinscrollProcessTest, AnswersItsInfoAndTheLogsOfThisDevice) {
    const std::string host = platform::process::hostName();
    const platform::Date now = platform::Clock::now();
    sondex_testing::writeDatedFile(std::string(kSDQUserCrashLogFolder) + "/Maps_1_" + host + ".ips", "crash",
                                   now);
    sondex_testing::writeDatedFile(std::string(kSDQUserCrashLogFolder) + "/SkarveEvent_1.ips", "kill", now);
    sondex_testing::writeDatedFile(std::string(kSDQUserCrashLogFolder) + "/stacks_1_" + host + ".ips", "no",
                                   now);
    startProgramsNamed({"Ruinscroll"});

    auto info = sondex_standins::call(kRuinscroll, SDQWire::Operation::Info);
    ASSERT_TRUE(info.ok()) << info.error().localizedDescription();
    auto decoded = SDQWire::decodeInfo(*info);
    ASSERT_TRUE(decoded.ok());
    EXPECT_EQ(*decoded, (SDQWire::ExtensionInfo{true, true, false}));
    EXPECT_GT(launcher_.child("Ruinscroll"), 0); // started for the first request

    auto items = sondex_standins::gather(kRuinscroll);
    ASSERT_TRUE(items);
    EXPECT_EQ(names(*items), (std::vector<std::string>{"Maps_1_" + host + ".ips", "SkarveEvent_1.ips"}));
    EXPECT_EQ((*items)[0]->path.path(), std::string(kSDQUserCrashLogFolder) + "/Maps_1_" + host + ".ips");
    ASSERT_TRUE((*items)[0]->modificationDate);
    EXPECT_NEAR((*items)[0]->modificationDate->secondsSinceReferenceDate, now.secondsSinceReferenceDate,
                1e-3);
}

} // namespace
