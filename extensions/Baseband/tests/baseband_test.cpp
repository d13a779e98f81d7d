// Baseband: dump groups and their order, the wait, and the program under xpclaunch.
#include <Baseband/SDQBasebandExtension.h>

#include <LogAgents/crash_mover.h>
#include <SondexStandins/process_test.h>
#include <Telwick/telephony.h>
#include <Telwick/testing.h>

#include <foundation/files.h>

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

using platform::URL;
using platform::Value;

namespace {

// Checks the grouping of dump files on a test device's file system, the wait on a clock moved by
// hand, and the whole extension as a program of its own. A crash mover server runs during the
// in-process tests, because the extension has system logs moved before it lists its folder. As
// attachmentsWithParams() blocks on the clock, those tests call it from a second thread while the
// test thread moves the time.
constexpr const char *kFolder = "/var/mobile/Library/Logs/Faultledger/Baseband";

class BasebandTest : public ::testing::Test {
protected:
    void SetUp() override {
        auto server = logagents::CrashMoverServer::start();
        ASSERT_TRUE(server.ok());
        mover_ = std::move(server).value();
    }
    void dumpFile(const std::string &name) {
        // On the device /var is a link to /private/var, so the file is written at its real path
        // while the extension uses the short one.
        env_.root().writeFile("/private" + std::string(kFolder) + "/" + name, name);
    }
    // Turns each entry into name:count, so that one comparison covers order and size. An entry
    // that is no group shows as "item".
    static std::vector<std::string> groupNames(const SDQAttachmentArray &answer) {
        std::vector<std::string> out;
        for (const auto &entry : answer)
            out.push_back(entry.group()
                              ? entry.group()->name() + ":" + std::to_string(entry.group()->items().size())
                              : "item");
        return out;
    }

    // Declared first, so the environment is there before the server and the extension are made and
    // goes away after them.
    testing_support::DeviceEnvironment env_;
    std::unique_ptr<logagents::CrashMoverServer> mover_;
    std::shared_ptr<SDQBasebandExtension> extension_ = SDQBasebandExtension::make();
};

TEST_F(BasebandTest, GroupsComeNewestFirstAndStatsBelongToNone) {
    EXPECT_EQ(
        SDQBasebandExtension::groupNameForURL(URL::fileURL("/x/log-bb-2015-01-01-00-00-01-baseband.log")),
        "log-bb-2015-01-01-00-00-01");
    EXPECT_EQ(
        SDQBasebandExtension::groupNameForURL(URL::fileURL("/x/log-bb-2015-01-01-00-00-01-stats.plist")),
        std::nullopt);
    EXPECT_EQ(SDQBasebandExtension::groupNameForURL(URL::fileURL("/x/baseband.log")), std::nullopt);
    dumpFile("log-bb-2015-01-01-00-00-01-a.log");
    dumpFile("log-bb-2015-01-02-00-00-01-a.log");
    dumpFile("log-bb-2015-01-02-00-00-01-b.log");
    dumpFile("log-bb-2015-01-02-00-00-01-stats.plist");
    dumpFile("notes.txt");
    auto groups = extension_->attachmentList();
    // The stats file and notes.txt are in neither group: the later stamp has three files but
    // counts 2.
    EXPECT_EQ(groupNames(groups),
              (std::vector<std::string>{"log-bb-2015-01-02-00-00-01:2", "log-bb-2015-01-01-00-00-01:1"}));
    EXPECT_EQ(groups[0].group()->items()[0]->path.lastPathComponent(), "log-bb-2015-01-02-00-00-01-a.log");
    EXPECT_EQ(groups[0].group()->rootURL().path(), kFolder);
}

TEST_F(BasebandTest, WithoutTelephonyItStillWaitsTwentySecondsAndWithoutAGroupAnswersNothing) {
    Telwick::testkit::failCalls(Telwick::testkit::Call::ServerConnection);
    std::atomic<bool> done{false};
    SDQAttachmentArray answer;
    std::thread caller([&] {
        answer = extension_->attachmentsWithParams(Value::dictionary());
        done = true;
    });
    // The clock may move only once the caller sleeps on it; an earlier advance would not count
    // towards its 20 seconds.
    while (platform::Clock::pendingDeadlines() == 0)
        std::this_thread::yield();
    platform::Clock::advance(platform::seconds(19));
    // At 19 of 20 seconds the call must still be waiting, although there was no connection to ask
    // for a dump.
    EXPECT_FALSE(done);
    platform::Clock::advance(platform::seconds(1));
    caller.join();
    EXPECT_TRUE(answer.empty());
}

TEST_F(BasebandTest, AFreshDumpIsTheNewestGroup) {
    dumpFile("log-bb-2015-01-01-00-00-01-a.log");
    ASSERT_TRUE(Telwick::testkit::setDumpBehaviour("Normal", 5).ok());
    std::atomic<bool> done{false};
    SDQAttachmentArray answer;
    std::thread caller([&] {
        answer = extension_->attachmentsWithParams(Value::dictionary());
        done = true;
    });
    // The clock goes on in single seconds until the call returns, so the dump and the wait both
    // get their time without a fixed number of steps.
    while (!done) {
        platform::Clock::advance(platform::seconds(1));
        std::this_thread::yield();
    }
    caller.join();
    ASSERT_EQ(answer.size(), 1u);
    ASSERT_TRUE(answer[0].group());
    // Only the date is compared, since the time of day depends on how far the loop had moved the
    // clock. The older group from 2015 must not be the one returned.
    EXPECT_EQ(answer[0].group()->name().rfind("log-bb-2026-01-01-", 0), 0u) << answer[0].group()->name();
    EXPECT_EQ(answer[0].group()->items().size(), 1u); // the dump's log; its stats.plist is in no group
}

class BasebandProcessTest : public sondex_testing::ExtensionProcessTest {};

TEST_F(BasebandProcessTest, TheProgramWaitsForItsDumpAndHandsOverItsGroup) {
    startProgramsNamed({"Baseband"});
    ASSERT_TRUE(sondex_standins::call("com.corvane.Sondex.Baseband", SDQWire::Operation::Info).ok());
    auto items = sondex_standins::gather("com.corvane.Sondex.Baseband", Value::dictionary(),
                                         sondex_standins::Pace(platform::seconds(60)));
    ASSERT_TRUE(items);
    // The group arrives here as plain items. The single one is its log; a stats file let into the
    // group would make two.
    ASSERT_EQ(items->size(), 1u);
    EXPECT_EQ((*items)[0]->path.lastPathComponent().rfind("log-bb-", 0), 0u);
    EXPECT_EQ((*items)[0]->path.pathExtension(), "log");
}

} // namespace
