// VPN: the switch's two values, what the mover is asked to move, the logs handed over; and the program.
#include <VPN/SDQVPNExtension.h>

#include <LogAgents/crash_mover.h>
#include <LogAgents/standin_script.h>
#include <SondexStandins/process_test.h>

#include <foundation/files.h>
#include <foundation/preferences.h>

#include <gtest/gtest.h>

using platform::Value;

namespace {

class VPNTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Started before a test collects, so that the extension's move request finds a server to
        // answer it.
        auto server = logagents::CrashMoverServer::start();
        ASSERT_TRUE(server.ok());
        mover_ = std::move(server).value();
    }
    std::vector<std::string> collect() {
        std::vector<std::string> out;
        for (const auto &item : SDQFlattenAttachments(extension_->attachmentsWithParams(Value::dictionary())))
            out.push_back(item->devicePath());
        return out;
    }
    // Takes the newest request, since a test may collect more than once. With no request it gives
    // an empty Value, which differs from an empty list of extensions.
    Value askedToMove() {
        auto requests = logagents::loggedRequests(logagents::kCrashMoverName);
        return requests.empty() ? Value() : requests.back()["Extensions"];
    }
    testing_support::DeviceEnvironment env_;
    std::unique_ptr<logagents::CrashMoverServer> mover_;
    std::shared_ptr<SDQVPNExtension> extension_ = SDQVPNExtension::make();
};

TEST_F(VPNTest, EnablingWritesYesAndSevenDisablingNoAndZero) {
    EXPECT_FALSE(extension_->isLoggingEnabled());
    extension_->enableLogging();
    // Without this the reads could be answered from this process's cache and would not show that
    // the values were stored.
    platform::preferences::resetCache();
    EXPECT_EQ(platform::preferences::copyValue("LogToFile", kSDQVPNPreferenceDomain), Value(true));
    EXPECT_EQ(platform::preferences::copyValue("LogLevel", kSDQVPNPreferenceDomain), Value(7));
    EXPECT_TRUE(extension_->isLoggingEnabled());
    extension_->disableLogging();
    platform::preferences::resetCache();
    // Off is stored as false and 0; the keys are not removed.
    EXPECT_EQ(platform::preferences::copyValue("LogToFile", kSDQVPNPreferenceDomain), Value(false));
    EXPECT_EQ(platform::preferences::copyValue("LogLevel", kSDQVPNPreferenceDomain), Value(0));
    EXPECT_FALSE(extension_->isLoggingEnabled());
}

TEST_F(VPNTest, TheNumberedLogsExtensionsAndLogAreMovedThenHandedOverWithThePPPLog) {
    // "other.2" lies in the same folder but lacks the log's name, so its extension must not reach
    // the mover.
    for (const char *name :
         {"com.corvane.networking.quenlow.log.0", "com.corvane.networking.quenlow.log.1", "other.2"})
        env_.root().writeFile(std::string("/Library/Logs/Faultledger/") + name, name);
    // The name contains the log's name but starts with a dot. The listing leaves it out, so "9" is
    // missing from the request below.
    env_.root().writeFile("/Library/Logs/Faultledger/.com.corvane.networking.quenlow.log.9", "hidden");
    // The files were written to the system folder and are expected under the user folder, which
    // shows that the move came before the listing.
    EXPECT_EQ(collect(), (std::vector<std::string>{
                             "/var/mobile/Library/Logs/Faultledger/com.corvane.networking.quenlow.log.0",
                             "/var/mobile/Library/Logs/Faultledger/com.corvane.networking.quenlow.log.1"}));
    // "0" and "1" come from the sorted names. "log" is put last although no file here ends in it.
    EXPECT_EQ(askedToMove(), Value::array({Value("0"), Value("1"), Value("log")}));
    env_.root().writeFile("/private/var/log/ppp.log", "ppp");
    // A second collection, now with the protocol log present: it comes after the moved logs and
    // keeps its own path.
    EXPECT_EQ(collect().back(), "/var/log/ppp.log");
}

TEST_F(VPNTest, AnUnreadableSystemFolderStillHasLogMoved) {
    // A file in the folder's place makes the listing fail. That must not end the collection: the
    // request still goes out with "log" alone.
    env_.root().writeFile("/Library/Logs/Faultledger", "a file where the folder should be");
    EXPECT_TRUE(collect().empty());
    EXPECT_EQ(askedToMove(), Value::array({Value("log")}));
}

class VPNProcessTest : public sondex_testing::ExtensionProcessTest {};

TEST_F(VPNProcessTest, TheProgramHasTheMoverBringItsLogs) {
    // The log starts in the system folder, so the program can hand it over from the user folder
    // once the mover has brought it there.
    env_.root().writeFile("/Library/Logs/Faultledger/com.corvane.networking.quenlow.log.3", "three");
    startProgramsNamed({"VPN"});
    auto items = sondex_standins::gather("com.corvane.Sondex.VPN");
    ASSERT_TRUE(items);
    EXPECT_EQ(names(*items), (std::vector<std::string>{"com.corvane.networking.quenlow.log.3"}));
}

} // namespace
