// bin/Diagnostics as a process in the test's device root, on the test's virtual clock, driven over
// the toolkit's driver socket: the server stand-in (in this process) starts a screen test with the
// command data of testing/screens, a drive script of testing/screens plays the person's touches,
// and the stand-in holds the record the application sends.
#include <VKRLaunchService.h>
#include <VKRLogging.h>
#include <VKRServerBase.h>

#include <testing/device_environment.h>
#include <testing/diagserver/child_process.h>
#include <testing/diagserver/diagserver_standin.h>
#include <testing/eventually.h>

#include <Panelry/remote_driver.h>
#include <Tessivo/facts.h>

#include <foundation/device_root.h>
#include <foundation/files.h>
#include <foundation/json.h>
#include <foundation/plist.h>
#include <foundation/preferences.h>

#include <gtest/gtest.h>

#include <atomic>
#include <csignal>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <sstream>
#include <thread>
#include <unistd.h>

namespace screen_process_test {
namespace {

using platform::Value;
using testing_diagserver::DiagserverStandin;

constexpr const char *kSerial = "F2LSCREENS01";
constexpr const char *kDeviceID = "D-SCREENS";
constexpr const char *kSocket = "/tmp/diagnostics.sock";

// Reads from the host's file system and not from the device root. A file that cannot be opened
// gives an empty string and no error.
std::string hostFile(const std::string &path) {
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// Text that does not parse gives a null value, which then travels on as the command's data.
Value jsonFile(const std::string &name) {
    auto value = platform::json::read(hostFile(std::string(SCREEN_TESTS_DATA) + "/" + name));
    return value.ok() ? std::move(value).value() : Value();
}

// Adds the name to a copy of the extra fields: command("Exit") is {"command": "Exit"}, while
// StartNewTest also carries "testId" and "data".
Value command(const char *name, Value extra = Value::dictionary()) {
    extra.set("command", name);
    return extra;
}

class ScreenProcessTest : public ::testing::Test {
protected:
    testing_support::DeviceEnvironment env_;
    std::unique_ptr<DiagserverStandin> server_ = DiagserverStandin::start();
    std::unique_ptr<testing_diagserver::ChildProcess> app_;
    std::unique_ptr<Panelry::RemoteDriverClient> driver_;

    void TearDown() override {
        // The connection closes first, then the program is ended, and the server stops last
        // because the program may use it until then.
        driver_.reset();
        if (app_)
            app_->finish(SIGTERM);
        server_->stop();
    }

    // The phone's facts, the server, and who may open the application: its shipped entitlements
    // and this test's own opener entitlement.
    void layOut() {
        // Comes first: the facts, the preferences and the entitlements file below are all written
        // into this layout.
        ASSERT_TRUE(platform::device::prepareLayout().ok());
        ASSERT_TRUE(
            Tessivo::facts::set(Tessivo::facts::File::DeviceProperties, "SerialNumber", Value(kSerial)).ok());
        ASSERT_TRUE(platform::preferences::setValue(Diagnostics::kVKRServerKey, Value(5),
                                                    Diagnostics::kVKRDefaultsDomain)
                        .ok());
        ASSERT_TRUE(platform::preferences::setValue(Diagnostics::kVKRCustomServerURLKey,
                                                    Value(server_->baseURL()),
                                                    Diagnostics::kVKRDefaultsDomain)
                        .ok());
        const std::string shippedText = hostFile(SCREEN_TESTS_ENTITLEMENTS);
        auto shipped = platform::plist::readValue(platform::Data(shippedText.begin(), shippedText.end()));
        ASSERT_TRUE(shipped.ok());
        char self[4096];
        // readlink puts no terminating zero after the path, so the string below is built from the
        // returned length.
        const ssize_t n = ::readlink("/proc/self/exe", self, sizeof self - 1);
        ASSERT_GT(n, 0);
        // The table is keyed by the path of the executable: the program gets its shipped
        // entitlements, and this test binary gets the one for opening URLs.
        const Value table =
            Value::dictionary({{DIAGNOSTICS_PROGRAM, (*shipped)["Diagnostics"]},
                               {std::string(self, static_cast<size_t>(n)),
                                Value::dictionary({{Diagnostics::kVKROpenURLEntitlement, true}})}});
        auto bytes = platform::plist::write(table, platform::plist::Format::XML);
        ASSERT_TRUE(bytes.ok());
        ASSERT_TRUE(platform::files::createFolder("/etc/xpc", true, 0755).ok());
        ASSERT_TRUE(platform::files::writeAtomically("/etc/xpc/entitlements.plist", *bytes, 0644).ok());
    }

    // The server starts the test with the data, asks for its results, then lets the application exit.
    void runSession(int64_t testID, const std::string &dataFile, const std::string &script) {
        server_->setDeviceIdentifier(kSerial, kDeviceID);
        // Answers a report of a test in progress with Continue, apart from the list below, which
        // holds the steps of the session in order.
        server_->scriptStatusFor(kDeviceID, "TestInProgress", command("Continue"));
        server_->scriptStatus(
            kDeviceID,
            {command("StartNewTest", Value::dictionary({{"testId", testID}, {"data", jsonFile(dataFile)}})),
             command("SendTestResults"), command("Exit")});
        // The program reads its server, its serial number and its entitlements from here, so the
        // layout must be complete before it starts.
        layOut();
        ::setenv(Panelry::kDriverSocketEnvironment, kSocket, 1);
        // The socket variable is set just around this line: the child takes it over with its
        // environment, and this process does not keep it.
        app_ =
            std::make_unique<testing_diagserver::ChildProcess>(std::vector<std::string>{DIAGNOSTICS_PROGRAM});
        ::unsetenv(Panelry::kDriverSocketEnvironment);
        ASSERT_TRUE(app_->started());
        // Repeated until it succeeds, because the process has started but its launch service may
        // not answer yet.
        ASSERT_TRUE(testing_support::eventually([] {
            auto opened = Diagnostics::VKRSendOpenURL(Diagnostics::kVKRLaunchServiceName,
                                                      "corvane-diagnostics://SESSION-SCREENS-1",
                                                      std::chrono::seconds(5));
            return opened.ok() && *opened == 0;
        }));
        // The program knows the socket by its path inside the device root; this process needs the
        // matching path on the host.
        auto socket = platform::device::hostPath(kSocket);
        ASSERT_TRUE(socket.ok());
        ASSERT_TRUE(testing_support::eventually([&] {
            auto client = Panelry::RemoteDriverClient::connect(*socket);
            if (client.ok())
                driver_ = std::move(*client);
            return client.ok();
        }));
        // The session's exchanges and waits run on the shared clock, which this test moves.
        ASSERT_TRUE(advancingUntil([&] {
            auto dump = driver_->dump();
            return dump.ok() && dump->find("[Agree]") != std::string::npos;
        }));
        ASSERT_TRUE(driver_->tap("Agree").ok());
        // The script's waits wait on the clock, so it plays on a thread of its own while this one
        // moves the clock.
        std::atomic<bool> played{false};
        std::string failure;
        std::thread player([&, script] {
            std::istringstream lines(hostFile(std::string(SCREEN_TESTS_DATA) + "/" + script));
            std::string line;
            // Each line of the script is one JSON request. Playing stops at the first failure, and
            // lines count from 1, so a failure on the second line reads "tap-targets.json:2" and
            // then the reply.
            for (int number = 1; std::getline(lines, line) && failure.empty(); ++number) {
                auto request = platform::json::read(line);
                // A line that does not parse stands in for its own reply, so its error is reported
                // in the same way as one from the driver.
                auto reply = request.ok() ? driver_->request(*request) : request;
                if (!reply.ok() || (*reply)["ok"] != Value(true))
                    failure = script + ":" + std::to_string(number) + " " +
                              (reply.ok() ? reply->description() : reply.error().description());
            }
            // Set last, when the failure text is complete. This thread reads that text only after
            // the join.
            played = true;
        });
        // At 50 ms a step, 4800 steps are four virtual minutes, twice what advancingUntil allows,
        // as a script may wait out a whole test.
        const bool done = testing_support::eventuallyAdvancing([&] { return played.load(); }, 4800);
        // Joined before the assertion, because a failed ASSERT returns at once and destroying a
        // thread that is still joinable ends the process.
        player.join();
        ASSERT_TRUE(done);
        ASSERT_EQ(failure, "");
    }

    // Until `done`, moving the clock 50 ms at a time for at most two virtual minutes.
    static bool advancingUntil(const std::function<bool()> &done) {
        return testing_support::eventuallyAdvancing(done, 2400);
    }

    // The record the stand-in holds for the test, once there is one.
    Value record(int64_t testID) {
        Value found;
        // EXPECT and not ASSERT, since ASSERT cannot be used in a function that returns a value.
        // On a time-out the result is null and the caller's comparison fails too.
        EXPECT_TRUE(advancingUntil([&] {
            // The search does not stop at a match, so of several records for one test the last is
            // returned.
            for (const auto &results : server_->results())
                if (results["test"] == Value(testID))
                    found = results["results"];
            return !found.isNull();
        }));
        return found;
    }
};

TEST_F(ScreenProcessTest, TouchResponseWithEveryRegionReachedPasses) {
    runSession(3903, "3903.json", "touch-all-regions.json");
    const Value results = record(3903);
    EXPECT_EQ(results["s"], Value(0)) << results.description();
}

TEST_F(ScreenProcessTest, TouchResponseWithARegionMissedFailsAfterTheTimeOut) {
    runSession(3903, "3903.json", "touch-two-regions.json");
    const Value results = record(3903);
    EXPECT_EQ(results["s"], Value(1)) << results.description();
    EXPECT_EQ(results["data"]["missedRegions"].size(), 1u) << results.description();
}

TEST_F(ScreenProcessTest, TouchAccuracyWithEveryTargetTappedPasses) {
    runSession(3904, "3904.json", "tap-targets.json");
    const Value results = record(3904);
    EXPECT_EQ(results["s"], Value(0)) << results.description();
    // Asserts the count first, because the loop below reads entries 0 to 2.
    ASSERT_EQ(results["data"]["allTaps"].size(), 3u) << results.description();
    for (size_t i = 0; i < 3; ++i)
        EXPECT_EQ(results["data"]["allTaps"].at(i)["hit"], Value(true));
}

TEST_F(ScreenProcessTest, UnexpectedTouchUntouchedForItsMinutePasses) {
    // The minute passes in virtual time and fits within the four minutes the script may take.
    runSession(3905, "3905.json", "no-touch.json");
    const Value results = record(3905);
    EXPECT_EQ(results["s"], Value(0)) << results.description();
}

TEST_F(ScreenProcessTest, DisplayPatternWithOneMarkFailsNamingItsImage) {
    // The images must be on the server before the session starts, since the test downloads them
    // before it shows its screen.
    for (const char *image : {"pattern-white.png", "pattern-red.png"})
        server_->putAssetFile(image, std::string(SCREEN_TESTS_DATA) + "/images/" + image);
    runSession(3906, "3906.json", "mark-and-done.json");
    const Value results = record(3906);
    EXPECT_EQ(results["s"], Value(1)) << results.description();
    ASSERT_EQ(results["data"]["anomaliesDetected"].size(), 1u) << results.description();
    // Two images were shown, so the name proves that the mark was recorded against the page it was
    // made on.
    EXPECT_EQ(results["data"]["anomaliesDetected"].at(0)["image"], Value("pattern-white.png"));
}

} // namespace
} // namespace screen_process_test
