// The application as the platform runs it: a share link opened through the registry makes the
// launcher start it for its launch service, and it forwards the URL to the daemon standing in this
// process.
#include <Tumbrill/app_delegate.h>

#include <sharing_standins/tessel.h>

#include <appregistry/record.h>
#include <appregistry/workspace.h>
#include <gantreyd/protocol.h>
#include <gantreyd/testing.h>

#include <foundation/log.h>

#include <testing/device_environment.h>
#include <testing/eventually.h>
#include <testing/launcher.h>

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <iterator>
#include <thread>

namespace {

using sharing_standins::TesselStandin;
using testing_support::eventually;

class TumbrillProcessTest : public ::testing::Test {
protected:
    void SetUp() override {
        launcher_.addService(
            "gantreyd.plist",
            platform::Value::dictionary({{"name", "gantreyd"},
                                         {"program", testing_support::Launcher::program("gantreyd")},
                                         {"services", platform::Value::array({gantreyd::kServiceName})},
                                         {"socketMode", "0666"}}));
        launcher_.addService("Tumbrill.plist",
                             platform::Value::dictionary(
                                 {{"name", "Tumbrill"},
                                  {"program", testing_support::Launcher::program("Tumbrill")},
                                  {"services", platform::Value::array({Tumbrill::kLaunchServiceName})}}));
        // The record is parsed from what the application itself publishes, so the test follows any
        // change to its schemes or launch service.
        auto record = appregistry::parseRecord(Tumbrill::kApplicationIdentifier, Tumbrill::registryRecord());
        ASSERT_TRUE(record);
        gantreyd::testkit::installRecords({*record});
        std::string why;
        ASSERT_TRUE(launcher_.start(&why)) << why;
    }
    void TearDown() override { launcher_.stop(); }

    // The result says nothing about delivery: tests expect true even for URLs that are dropped or
    // find no daemon.
    static bool open(const std::string &url) {
        return appregistry::Workspace::defaultWorkspace().openURL(url);
    }

    std::string systemLog() {
        std::ifstream in(env_.root().hostPath("/var/log/system.log"));
        return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    }
    // Reads the whole log afresh on each call, so polling sees new lines; a log that cannot be
    // opened counts as 0. A fragment also matches inside longer text: "Handled share URL" counts
    // the lines of whichever URL follows it.
    size_t logged(const std::string &fragment) {
        const std::string text = systemLog();
        size_t count = 0;
        for (size_t at = text.find(fragment); at != std::string::npos; at = text.find(fragment, at + 1))
            ++count;
        return count;
    }

    // Must stay declared before launcher_, which is built from env_.root(); members are destroyed
    // in reverse, so the environment outlives the launcher.
    testing_support::DeviceEnvironment env_{testing_support::ClockMode::Virtual};
    testing_support::Launcher launcher_{env_.root()};
};

const std::string kFirst = "vosmire-share://www.vosmire.com/share/0a1b#Report";
const std::string kSecond = "vosmire-share://www.vosmire.com/share/2c3d#Plans";

} // namespace

TEST_F(TumbrillProcessTest, TwoURLsGoOverOneConnection) {
    auto tessel = TesselStandin::start();
    ASSERT_TRUE(tessel);
    EXPECT_TRUE(open(kFirst));
    // Waiting here fixes the order of arrival and lets the second URL find a connection already
    // made, which the count of 1 below depends on.
    ASSERT_TRUE(eventually([&] { return tessel->shareURLs().size() == 1; }));
    EXPECT_GT(launcher_.child("Tumbrill"), 0);
    EXPECT_TRUE(open(kSecond));
    ASSERT_TRUE(eventually([&] { return tessel->shareURLs().size() == 2; }));
    EXPECT_EQ(tessel->shareURLs(), (std::vector<std::string>{kFirst, kSecond}));
    EXPECT_EQ(tessel->connectionsAccepted(), 1);
    EXPECT_TRUE(eventually([&] { return logged("Handled share URL " + kSecond) == 1; })) << systemLog();
    EXPECT_EQ(logged("Created a new connection: "), 1u);
    EXPECT_EQ(logged("Handler called for sharing URL: " + kFirst), 1u);
}

TEST_F(TumbrillProcessTest, AfterTheDaemonInvalidatesTheNextURLMakesANewConnection) {
    auto tessel = TesselStandin::start();
    ASSERT_TRUE(tessel);
    tessel->setShareURL(TesselStandin::ShareURL::Invalidate);
    EXPECT_TRUE(open(kFirst));
    // The second URL must not be opened until the application has noticed the invalidation, or it
    // could still go out on the old connection and the count of 2 would not hold.
    ASSERT_TRUE(eventually([&] { return logged("Connection became invalid: <AppDelegate: ") == 1; }))
        << systemLog();
    tessel->setShareURL(TesselStandin::ShareURL::Reply);
    EXPECT_TRUE(open(kSecond));
    ASSERT_TRUE(eventually([&] { return logged("Handled share URL " + kSecond) == 1; })) << systemLog();
    EXPECT_EQ(tessel->connectionsAccepted(), 2);
    EXPECT_EQ(logged("Created a new connection: "), 2u);
}

TEST_F(TumbrillProcessTest, UnreachableDaemonIsLoggedAndTheURLNotRetried) {
    EXPECT_TRUE(open(kFirst));
    ASSERT_TRUE(eventually([&] { return logged("Failed to connect to share handler: ") == 1; }))
        << systemLog();
    // A retry through the handler would add a second line for the same URL.
    EXPECT_EQ(logged("Handler called for sharing URL: " + kFirst), 1u);
    EXPECT_EQ(logged("Handled share URL"), 0u);
}

TEST_F(TumbrillProcessTest, URLsWithoutAHostOrOverlongAreDroppedUnsent) {
    auto tessel = TesselStandin::start();
    ASSERT_TRUE(tessel);
    EXPECT_TRUE(open("vosmire-share:no-host"));
    // 32 characters of scheme, host and slash plus 9000 make a URL of 9032 characters.
    EXPECT_TRUE(open("vosmire-share://www.vosmire.com/" + std::string(9000, 'a')));
    // A good URL sent last shows that the application still forwards after two drops, and gives
    // the test an arrival to wait for.
    EXPECT_TRUE(open(kFirst));
    ASSERT_TRUE(eventually([&] { return tessel->shareURLs().size() == 1; }));
    EXPECT_EQ(tessel->shareURLs(), std::vector<std::string>{kFirst});
    EXPECT_TRUE(eventually([&] { return logged("Dropped a share URL") == 2; })) << systemLog();
}

TEST_F(TumbrillProcessTest, TerminationWithoutAConnectionMakesOneAndInvalidatesIt) {
    auto tessel = TesselStandin::start();
    ASSERT_TRUE(tessel);
    // A dropped URL starts the application without making a connection.
    EXPECT_TRUE(open("vosmire-share:no-host"));
    ASSERT_TRUE(eventually([&] { return launcher_.child("Tumbrill") > 0; }));
    // Stopping before the drop is logged could end the application with the URL still unhandled.
    ASSERT_TRUE(eventually([&] { return logged("Dropped a share URL") == 1; }));
    EXPECT_EQ(logged("Created a new connection: "), 0u);
    // Stopped here rather than left to TearDown so that the log can be read afterwards; with 0
    // connections counted just before, the one found next was made during termination. TearDown
    // then calls stop() a second time.
    launcher_.stop();
    EXPECT_EQ(logged("Created a new connection: "), 1u) << systemLog();
    EXPECT_EQ(logged("Connection became invalid: <AppDelegate: "), 1u);
}

TEST_F(TumbrillProcessTest, ChurnWithAnInterruptingDaemonDeliversEachURLAtMostOnceAndLogsTheRest) {
    // SetUp has already started the launcher, so it is stopped to add the daemon as a third
    // service and started again; the two services from SetUp are not added again.
    launcher_.stop();
    launcher_.addService(
        "tessel.plist",
        platform::Value::dictionary({{"name", "tessel-standin"},
                                     {"program", testing_support::Launcher::program("tessel-standin")},
                                     {"arguments", platform::Value::array({"--share-url", "interrupt"})},
                                     {"services", platform::Value::array({"com.corvane.tessel"})}}));
    std::string why;
    ASSERT_TRUE(launcher_.start(&why)) << why;
    std::vector<std::string> urls;
    // Single-digit suffixes keep one URL from being the beginning of another; with more than ten,
    // counting "churn1" in the log would also count "churn10".
    for (int i = 0; i < 6; ++i) {
        urls.push_back("vosmire-share://www.vosmire.com/share/churn" + std::to_string(i));
        EXPECT_TRUE(open(urls.back()));
    }
    // The daemon ends after each URL it records, so no URL is answered: each one's failure is logged.
    ASSERT_TRUE(eventually([&] { return logged("Failed to connect to share handler: ") == urls.size(); }))
        << systemLog();
    std::ifstream in(env_.root().hostPath("/var/db/standins/tessel.urls"));
    const std::string recorded((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    size_t delivered = 0;
    for (const auto &url : urls) {
        EXPECT_EQ(logged("Handler called for sharing URL: " + url), 1u) << url;
        size_t count = 0;
        // The added newline ties the match to the end of a recorded line.
        for (size_t at = recorded.find(url + "\n"); at != std::string::npos;
             at = recorded.find(url + "\n", at + 1))
            ++count;
        // 0 is allowed, as a URL may be lost when the daemon ends; only a second arrival breaks
        // the rule.
        EXPECT_LE(count, 1u) << url << " reached the daemon twice";
        delivered += count;
    }
    // Without this, the at-most-once check would also pass if nothing had arrived.
    EXPECT_GE(delivered, 1u) << recorded;
    EXPECT_EQ(logged("Handled share URL"), 0u);
    EXPECT_GE(logged("Connection was interrupted: <AppDelegate: "), 1u) << systemLog();
}
