// The screens driven as a process: diagscreens-host in the test's device root, on its virtual
// clock, against the server stand-in, steered over the toolkit's driver socket as a person would:
// the terms (Agree, All Devices), the status loop's updates, the picture and the network prompt,
// History and Done, then Close and Close Diagnostics. Each screen's dump and the host's own lines
// are printed (what `make diagnostics-screens` shows).
#include <testing/device_environment.h>
#include <testing/diagserver/diagserver_standin.h>
#include <testing/diagserver/screen_assets.h>

#include <Panelry/driven_program.h>
#include <Panelry/remote_driver.h>

#include <Tessivo/facts.h>

#include <foundation/clock.h>
#include <foundation/device_root.h>
#include <foundation/preferences.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <unistd.h>

namespace {

using platform::Value;

// diagscreens-host with its driver socket and its output in a file.
class HostProcess : public Panelry::testkit::DrivenProgram {
public:
    HostProcess(const std::string &socketDevicePath, const std::string &script, const std::string &outputPath)
        : DrivenProgram(
              {DIAGSCREENS_HOST_PROGRAM, "--script", script},
              {{std::string(Panelry::kDriverSocketEnvironment) + "=" + socketDevicePath}, outputPath}) {}
};

std::string readAll(const std::string &path) {
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

class DiagscreensHostTest : public ::testing::Test {
protected:
    testing_support::DeviceEnvironment env_;
    std::unique_ptr<testing_diagserver::DiagserverStandin> server_ =
        testing_diagserver::DiagserverStandin::start();
    std::unique_ptr<Panelry::RemoteDriverClient> driver_;

    // The screen once it shows (or, with `gone`, no longer shows) `text`. The host's waits are on
    // this test's clock: between looks the clock moves on 20 ms, so the host's own time-outs (10 s
    // for a picture, 5 s for the strings) stay far beyond a loopback exchange.
    std::string screenWhen(const std::string &text, bool gone = false) {
        for (int step = 0; step < 3000; ++step) {
            auto dump = driver_->dump();
            if (!dump.ok())
                return "";
            if ((dump->find(text) != std::string::npos) != gone)
                return *dump;
            platform::Clock::advance(std::chrono::milliseconds(20));
        }
        ADD_FAILURE() << "the screen never " << (gone ? "lost" : "showed") << " \"" << text << "\"";
        return "";
    }

    // Waits for the text, prints the screen, and answers it.
    std::string shown(const std::string &text, const char *step) {
        const std::string dump = screenWhen(text);
        std::printf("---- %s\n%s", step, dump.c_str());
        std::fflush(stdout);
        return dump;
    }
};

TEST_F(DiagscreensHostTest, APersonAgreesWatchesASuiteOpensHistoryAndCloses) {
    testing_diagserver::screens::putStrings(*server_, true);
    testing_diagserver::screens::putPicture(*server_, "pattern.png");
    ASSERT_TRUE(platform::preferences::setValue("Server", Value(5), "com.corvane.Diagnostics").ok());
    ASSERT_TRUE(platform::preferences::setValue("CustomServerURL", Value(server_->baseURL()),
                                                "com.corvane.Diagnostics")
                    .ok());
    ASSERT_TRUE(Tessivo::facts::set(Tessivo::facts::File::DeviceProperties, "wapi", Value(true)).ok());

    const std::string output = env_.root().hostPath("/tmp/diagscreens-host.out");
    HostProcess host("/tmp/diagscreens.sock", DIAGSCREENS_SCRIPT, output);
    ASSERT_TRUE(host.ready());
    auto socket = platform::device::hostPath("/tmp/diagscreens.sock");
    ASSERT_TRUE(socket.ok());
    auto client = Panelry::RemoteDriverClient::connect(*socket);
    ASSERT_TRUE(client.ok()) << client.error().description();
    driver_ = std::move(*client);

    // The terms, with the server's text, and the question which devices take part.
    EXPECT_THAT(shown("The server's terms for all devices.", "terms"),
                ::testing::HasSubstr("left [Disagree] right [Agree]"));
    ASSERT_TRUE(driver_->tap("Agree").ok());
    shown("Which devices do you want to test?", "which devices");
    ASSERT_TRUE(driver_->alertAction("All Devices").ok());

    // The status loop's states.
    EXPECT_THAT(shown("Waiting for tests…", "waiting"),
                ::testing::HasSubstr("ActivityIndicatorView animating"));
    shown("\"Running diagnostics\"\n      ActivityIndicatorView animating", "suite started");
    shown("progress=30%", "second suite at 30 %");
    shown("progress=60%", "progress 60 %");
    shown("ImageView image=8x6", "picture");
    EXPECT_THAT(shown("Open Wi-Fi Settings", "network prompt"), ::testing::HasSubstr("Network Unavailable"));
    ASSERT_TRUE(driver_->tap("Open Wi-Fi Settings").ok());
    ASSERT_FALSE(screenWhen("Network Unavailable", true).empty());
    EXPECT_THAT(shown("progress=100%", "suite complete"), ::testing::HasSubstr("Suite finished"));

    // The history of the two suites started, then back.
    ASSERT_TRUE(driver_->tap("History").ok());
    const std::string history = shown("Audio suite", "history");
    EXPECT_LT(history.find("Display suite"), history.find("Audio suite"));
    ASSERT_TRUE(driver_->tap("Done").ok());
    ASSERT_FALSE(screenWhen("Audio suite", true).empty());

    // Closing the session.
    ASSERT_TRUE(driver_->tap("Close").ok());
    shown("Close Diagnostics", "close confirmation");
    ASSERT_TRUE(driver_->alertAction("Close Diagnostics").ok());
    shown("Closing Diagnostics…", "closing");
    // The coordinator's stand-in exits 2 s later.
    driver_.reset();
    platform::Clock::advance(std::chrono::seconds(2));
    const int status = host.wait();
    const std::string lines = readAll(output);
    std::printf("---- host\n%sdiagscreens-host exited %d\n", lines.c_str(), status);
    std::fflush(stdout);
    EXPECT_EQ(status, 0);
    EXPECT_THAT(lines,
                ::testing::HasSubstr("delegate: didAgreeToTermsAndConditionsWithMultipleDevices: YES\n"));
    EXPECT_THAT(lines, ::testing::HasSubstr("delegate: didPressCloseButton\n"));
    EXPECT_THAT(lines, ::testing::HasSubstr("app: opened prefs:root=WIFI\n"));
    EXPECT_THAT(lines, ::testing::HasSubstr("app: exitApplication\n"));
    EXPECT_THAT(server_->violations(), ::testing::IsEmpty());
}

} // namespace
