// Frostframe: recent reports first, new ones from the support library otherwise, and every way the
// library can be missing; and the program under xpclaunch.
#include <Frostframe/SDQFrostframeExtension.h>

#include <ExtensionsCommon/crash_logs.h>
#include <LogAgents/crash_mover.h>
#include <SondexStandins/process_test.h>

#include <Helmkit/log.h>

#include <foundation/clock.h>
#include <foundation/files.h>

#include <gtest/gtest.h>

#include <cstdlib>

using platform::Value;
using sondex_testing::writeDatedFile;

namespace {

// Keeps the order of the answer, so the expectations below check order as well as content.
std::vector<std::string> names(const SDQAttachmentArray &answer) {
    std::vector<std::string> out;
    for (const auto &item : SDQFlattenAttachments(answer))
        out.push_back(item->path.lastPathComponent());
    return out;
}

class FrostframeTest : public ::testing::Test {
protected:
    // Report names carry a time, so the zone is fixed to UTC; the log level is raised because the
    // tests search for detail lines.
    FrostframeTest() {
        ::setenv("TZ", "UTC", 1);
        Helmkit::facilityLog(Helmkit::kSondexFacility).setMaximumLevel(7);
    }
    ~FrostframeTest() override { ::unsetenv("TZ"); }
    // Listing reports asks for the system logs to be moved first, so a mover is started before
    // each test body.
    void SetUp() override {
        auto server = logagents::CrashMoverServer::start();
        ASSERT_TRUE(server.ok());
        mover_ = std::move(server).value();
    }
    void installLibrary(const std::string &module) {
        sondex_standins::Installation installation;
        installation.buildDir = sondex_standins::buildDirOfThisProgram();
        installation.extensions = std::vector<std::string>{};
        // The fixture has its own mover running already, so the installation leaves that one out.
        installation.crashMover = installation.wifiStandins = false;
        installation.supportLibrary = true;
        installation.supportModule = module;
        ASSERT_TRUE(sondex_standins::install(installation).ok());
    }
    // The age counts back from the same clock that the extension's cutoff uses.
    void report(const std::string &name, double ageSeconds) {
        writeDatedFile(std::string(kSDQUserCrashLogFolder) + "/" + name, name,
                       platform::Date{platform::Clock::now().secondsSinceReferenceDate - ageSeconds});
    }
    bool writerCalled() { return platform::files::exists("/var/db/standins/FaultledgerSupport.jsonl"); }

    testing_support::DeviceEnvironment env_;
    std::unique_ptr<logagents::CrashMoverServer> mover_;
    std::shared_ptr<SDQFrostframeExtension> extension_ = SDQFrostframeExtension::make();
};

TEST_F(FrostframeTest, AReportOfTheLastHalfHourIsTakenAsItIs) {
    installLibrary("FaultledgerSupport");
    // 1740 seconds is inside the 1800 second window and 1860 is outside; the Maps report is
    // recent, but its name does not match the pattern.
    report("stacks-recent.ips", 29 * 60);
    report("stacks-old.ips", 31 * 60);
    report("Maps-hang.ips", 60);
    EXPECT_EQ(names(extension_->attachmentsWithParams(Value::dictionary())),
              (std::vector<std::string>{"stacks-recent.ips"}));
    EXPECT_FALSE(writerCalled());
    EXPECT_TRUE(env_.log().contains("TAKING THE FROSTFRAMES"));
    // attachmentList has no age limit, so the old report is listed as well.
    EXPECT_EQ(names(extension_->attachmentList()),
              (std::vector<std::string>{"stacks-old.ips", "stacks-recent.ips"}));
}

TEST_F(FrostframeTest, WithOnlyOlderReportsTwoNewOnesAreTakenAndEachFileAnsweredOnce) {
    installLibrary("FaultledgerSupport");
    report("stacks-old.ips", 3600);
    // Both reports are written in the same second: the second, of the same name, cannot be moved
    // over the first, so both takes find the first newest, and the answer names it once.
    EXPECT_EQ(names(extension_->attachmentsWithParams(Value::dictionary())),
              (std::vector<std::string>{"stacks-2026-01-01-000000.ips"}));
    EXPECT_TRUE(env_.log().contains(
        "frostframe to return: /var/mobile/Library/Logs/Faultledger/stacks-2026-01-01-000000.ips"));
    // Compares only lengths: the size of two equal records stands for two calls. 4276958003 is
    // 0xFEED3333, the code that takeFrostframe passes.
    EXPECT_EQ(env_.root().readFile("/private/var/db/standins/FaultledgerSupport.jsonl").size(),
              2 * std::string(R"({"code":4276958003,"flags":0,"reason":"Pellory Compose taking frostframe"})"
                              "\n")
                      .size());
}

TEST_F(FrostframeTest, ASilentWriterGivesTheNewestOldReportOnce) {
    installLibrary("FaultledgerSupport");
    env_.root().writeFile("/private/var/db/standins/FaultledgerSupport.json", R"({"write": false})");
    // Both are older than 1800 seconds, so they are dropped and two takes follow. A take has no
    // age limit: it finds no new file and returns the newest there is, stacks-b at 3600 seconds,
    // both times.
    report("stacks-a.ips", 7200);
    report("stacks-b.ips", 3600);
    EXPECT_EQ(names(extension_->attachmentsWithParams(Value::dictionary())),
              (std::vector<std::string>{"stacks-b.ips"}));
    EXPECT_TRUE(writerCalled());
}

TEST_F(FrostframeTest, WithoutTheLibraryEveryCallTriesToLoadItAgain) {
    EXPECT_TRUE(names(extension_->attachmentsWithParams(Value::dictionary())).empty());
    // The first call's count is the unit, so the test does not fix how many times one call tries;
    // a remembered failure would leave the second total below twice that.
    const size_t once = env_.log().count("Unable to load FaultledgerSupport framework.");
    EXPECT_GT(once, 0u);
    EXPECT_TRUE(names(extension_->attachmentsWithParams(Value::dictionary())).empty());
    EXPECT_EQ(env_.log().count("Unable to load FaultledgerSupport framework."), 2 * once);
}

TEST_F(FrostframeTest, AWriterMissingFromTheLibraryIsLookedUpOnce) {
    installLibrary("FaultledgerSupportWithoutWriter");
    EXPECT_TRUE(names(extension_->attachmentsWithParams(Value::dictionary())).empty());
    EXPECT_TRUE(names(extension_->attachmentsWithParams(Value::dictionary())).empty());
    const size_t missing = env_.log().count("Unable to find WriteFrostframeReport");
    EXPECT_GT(missing, 0u);
    // Two calls make two takes each, so the null writer is reported four times, while the failed
    // lookup is logged on the first take alone.
    EXPECT_EQ(env_.log().count("SDQWriteFrostframeReport is NULL"), 4 * missing);
}

class FrostframeProcessTest : public sondex_testing::ExtensionProcessTest {};

TEST_F(FrostframeProcessTest, TheProgramHasNewReportsWrittenAndMovedForTheHost) {
    sondex_standins::Installation installation;
    installation.extensions = std::vector<std::string>{"Frostframe"};
    installation.supportLibrary = true;
    startPrograms(installation);
    auto items = sondex_standins::gather("com.corvane.Sondex.Frostframe");
    ASSERT_TRUE(items);
    EXPECT_EQ(items->size(), 1u); // two taken in one second of the test's clock: one file
    // The time in the name is left open; only the prefix is checked.
    for (const auto &item : *items)
        EXPECT_EQ(item->path.lastPathComponent().rfind("stacks-", 0), 0u) << item->devicePath();
}

} // namespace
