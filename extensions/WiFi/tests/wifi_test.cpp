// WiFi: what each answer of the dumper leads to, the capture's configuration, the zipped capture and
// the plain logs; and the program under xpclaunch against the stand-in services.
#include <WiFi/SDQWiFiExtension.h>
#include <WiFi/WiFiLogDumpTaker.h>

#include <LogAgents/standin_script.h>
#include <SondexStandins/process_test.h>
#include <SondexStandins/scripted_service.h>
#include <Tessivo/facts.h>

#include <foundation/device_root.h>
#include <foundation/files.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <thread>

using platform::Value;

namespace {

// The text starts right after the opening parenthesis and ends with a newline, as the built
// configuration does; a line break added at either end would make the comparison fail.
constexpr const char *kCCConfigGolden = R"(<?xml version=%221.0%22 encoding=%22UTF-8%22?>
<!DOCTYPE plist PUBLIC %22-//Corvane//DTD PLIST 1.0//EN%22 %22http://www.corvane.com/DTDs/PropertyList-1.0.dtd%22>
<plist version=%221.0%22>
<dict>
	<key>CCConfig</key>
	<dict>
		<key>CCConfigurePipe</key>
		<dict>
			<key>com.corvane.driver.CorvaneBCMWLANCore0</key>
			<dict>
				<key>StateSnapshots</key>
				<dict>
					<key>Capture</key>
					<string>TTR</string>
				</dict>
			</dict>
		</dict>
	</dict>
</dict>
</plist>
)";

// ASSERT_TRUE returns from this helper only, so a failure here is recorded but does not stop the
// calling test at once.
void internalInstall(bool on) {
    ASSERT_TRUE(
        Tessivo::facts::set(Tessivo::facts::File::DeviceProperties, "corvane-internal-install", Value(on))
            .ok());
}

class WiFiTest : public ::testing::Test {
protected:
    // Puts one file behind each kind of result: the dump in the WiFi folder, the capture in the
    // driver's folder and the plain log. The capture service runs for every test, so a count of 0
    // capture requests means that it was not asked, not that it was missing.
    void SetUp() override {
        internalInstall(true);
        env_.root().writeFile("/Library/Logs/Faultledger/WiFi/dump.log", "dump");
        env_.root().writeFile("/Library/Logs/Faultledger/com.corvane.driver.CorvaneBCMWLANCore0/capture.bin",
                              "cap");
        env_.root().writeFile("/Library/Logs/wifi.log", "plain");
        auto capture = sondex_standins::ScriptedService::start(sondex_standins::kCaptureService,
                                                               sondex_standins::kCaptureScript);
        ASSERT_TRUE(capture.ok());
        capture_ = std::move(capture).value();
    }
    // The dumper reads its script at each request: a change needs no new service.
    void scriptDumper(const char *reply) {
        ASSERT_TRUE(logagents::writeScript(sondex_standins::kDumperScript,
                                           Value::dictionary({{"reply", Value(reply)}}))
                        .ok());
    }
    // The script is written before the service starts, so the first request already finds its
    // reply.
    void startDumper(const char *reply) {
        scriptDumper(reply);
        auto dumper = sondex_standins::ScriptedService::start(sondex_standins::kDumperService,
                                                              sondex_standins::kDumperScript);
        ASSERT_TRUE(dumper.ok());
        dumper_ = std::move(dumper).value();
    }
    // A wait the collecting is expected to make: for `length`, once the service named (if any) has
    // its request, so that no reply still on its way is taken for silence.
    struct Wait {
        // The exact length matters: advanceWhenWaiting() recognises the wait by a deadline lying
        // this far from now.
        platform::Duration length;
        const char *silentService = nullptr;
    };
    // Spins until the clock's next deadline is exactly `length` away, then moves the clock there.
    // Advancing before the collecting thread has begun its wait would put its deadline after the
    // jump, and nothing would end that wait. A listed wait that is never made keeps this loop
    // running.
    void advanceWhenWaiting(const Wait &wait) {
        while ((wait.silentService && logagents::loggedRequests(wait.silentService).empty()) ||
               platform::Clock::nextDeadline() != platform::Clock::monotonic() + wait.length)
            std::this_thread::yield();
        platform::Clock::advance(wait.length);
    }
    // Collects on a thread of its own; `waits` are the waits it is expected to make, in order.
    std::vector<std::string> collect(std::vector<Wait> waits = {}) {
        std::atomic<bool> done{false};
        SDQAttachmentArray answer;
        // The collecting blocks in its waits, so it needs its own thread while this one moves the
        // clock.
        std::thread caller([&] {
            answer = extension_->attachmentsWithParams(Value::dictionary());
            done = true;
        });
        for (auto wait : waits)
            advanceWhenWaiting(wait);
        // `answer` is written by the other thread without a lock; it may be read only after this
        // join.
        caller.join();
        std::vector<std::string> out;
        for (const auto &item : SDQFlattenAttachments(answer))
            out.push_back(item->devicePath());
        return out;
    }
    size_t requests(const char *script) { return logagents::loggedRequests(script).size(); }

    // Declared first, so it is made before the services and the extension and destroyed after
    // them.
    testing_support::DeviceEnvironment env_;
    std::unique_ptr<sondex_standins::ScriptedService> dumper_, capture_;
    std::shared_ptr<SDQWiFiExtension> extension_ = SDQWiFiExtension::make();
};

const std::vector<std::string> kWiFiFolderOnly{"/Library/Logs/Faultledger/WiFi/dump.log"};
// The order counts, as whole vectors are compared: the folder's dump, the zipped capture, then the
// plain log, which is expected only together with a capture.
const std::vector<std::string> kWithCapture{"/Library/Logs/Faultledger/WiFi/dump.log",
                                            "/tmp/com.corvane.driver.CorvaneBCMWLANCore0.tar.gz",
                                            "/Library/Logs/wifi.log"};

TEST_F(WiFiTest, ADumpThatSucceededOrWasRefusedGivesTheWiFiFolderOnly) {
    startDumper("rc.ok");
    // "rc.okay" shares the five-character start of a success, and "rc.fail" is a refusal. A
    // refusal is still an answer, so it does not lead to the capture. No waits are listed because
    // none of these collections should make one.
    for (const char *reply : {"rc.ok", "rc.okay", "rc.fail", "none"}) {
        scriptDumper(reply);
        EXPECT_EQ(collect(), kWiFiFolderOnly) << reply;
    }
    // One request for each of the four replies shows that every round did reach the dumper.
    EXPECT_EQ(requests(sondex_standins::kDumperScript), 4u);
    EXPECT_EQ(logagents::loggedRequests(sondex_standins::kDumperScript)[0],
              Value::dictionary(
                  {{"command", Value("dump")}, {"log_path", Value("/Library/Logs/Faultledger/WiFi/")}}));
    EXPECT_EQ(requests(sondex_standins::kCaptureScript), 0u);
}

TEST_F(WiFiTest, ADumperThatClosedOrIsNotThereLeadsToTheCapture) {
    startDumper("close");
    // Only the settle wait is listed: a closed connection ends the dumper's part at once, without
    // its 60 s.
    EXPECT_EQ(collect({{kSDQWiFiCaptureSettle}}), kWithCapture);
    dumper_.reset();
    // Without this the second round would find the name taken and number its archive, so the
    // comparison with kWithCapture would fail.
    ASSERT_TRUE(platform::files::removeItem("/tmp/com.corvane.driver.CorvaneBCMWLANCore0.tar.gz").ok());
    EXPECT_EQ(collect({{kSDQWiFiCaptureSettle}}), kWithCapture);
    auto captures = logagents::loggedRequests(sondex_standins::kCaptureScript);
    ASSERT_EQ(captures.size(), 2u);
    EXPECT_EQ(captures[0], Value::dictionary({{"CCConfig", Value(kCCConfigGolden)}}));
    // Strictly less, because the buffer also has to hold the terminating null.
    EXPECT_LT(std::string(kCCConfigGolden).size(), kCCConfigBufferSize);
    EXPECT_EQ(WiFiLogDumpTaker::CCConfigText(), std::string(kCCConfigGolden));
}

TEST_F(WiFiTest, ASilentDumperEndsAfterSixtySecondsAndTheCaptureIsZipped) {
    startDumper("never");
    // The waits come in this order: the dumper's full service wait, advanced only once its request
    // is logged, then the settle time of the capture.
    EXPECT_EQ(collect({{kSDQWiFiServiceWait, sondex_standins::kDumperScript}, {kSDQWiFiCaptureSettle}}),
              kWithCapture);
    EXPECT_TRUE(env_.log().contains("The Wi-Fi log dumper did not answer within 60 s"));
    // The archive has a device path; tar runs on the host and needs the place where that path
    // really lies.
    auto archive = platform::device::hostPath("/tmp/com.corvane.driver.CorvaneBCMWLANCore0.tar.gz");
    ASSERT_TRUE(archive.ok());
    FILE *tar = ::popen(("tar -tzf '" + *archive + "'").c_str(), "r");
    ASSERT_TRUE(tar);
    std::string listing;
    char line[512];
    while (std::fgets(line, sizeof line, tar))
        listing += line;
    // pclose gives tar's exit status, so a damaged archive fails here even if part of it was
    // listed.
    EXPECT_EQ(::pclose(tar), 0);
    // The entries start at the driver's folder, not at the root, so unpacking gives one folder.
    EXPECT_EQ(
        listing,
        "com.corvane.driver.CorvaneBCMWLANCore0/\ncom.corvane.driver.CorvaneBCMWLANCore0/capture.bin\n");
}

TEST_F(WiFiTest, ASilentCaptureEndsItsWaitAndATakenArchiveNameIsNumbered) {
    startDumper("close");
    // Replaces the script SetUp started the service with; the silence is now on the capture's side
    // while the dumper closes at once.
    ASSERT_TRUE(logagents::writeScript(sondex_standins::kCaptureScript,
                                       Value::dictionary({{"reply", Value("never")}}))
                    .ok());
    // The file is put under /private/tmp while the extension reports /tmp: both name the same
    // folder, so this takes the archive's first name.
    env_.root().writeFile("/private/tmp/com.corvane.driver.CorvaneBCMWLANCore0.tar.gz", "taken");
    // Even after the capture daemon stays silent, the settle wait follows and the folder is still
    // zipped.
    auto got = collect({{kSDQWiFiServiceWait, sondex_standins::kCaptureScript}, {kSDQWiFiCaptureSettle}});
    EXPECT_TRUE(env_.log().contains("The driver-capture daemon did not answer within 60 s"));
    ASSERT_EQ(got.size(), 3u);
    EXPECT_EQ(got[1], "/tmp/com.corvane.driver.CorvaneBCMWLANCore0-1.tar.gz");
    // The file that held the name must keep its content, so the new archive goes beside it with
    // "-1" and does not overwrite it.
    EXPECT_EQ(env_.root().readFile("/private/tmp/com.corvane.driver.CorvaneBCMWLANCore0.tar.gz"), "taken");
}

TEST_F(WiFiTest, NotAnInternalInstallNoServiceIsAsked) {
    internalInstall(false);
    // With "close" an internal install would go on to the capture; both services are running, so
    // the missing requests come from the install check alone.
    startDumper("close");
    EXPECT_FALSE(extension_->isLoggingEnabled());
    EXPECT_EQ(collect(), kWiFiFolderOnly);
    // Both counts are unsigned, so a sum of 0 means that each is 0.
    EXPECT_EQ(requests(sondex_standins::kDumperScript) + requests(sondex_standins::kCaptureScript), 0u);
}

class WiFiProcessTest : public sondex_testing::ExtensionProcessTest {};

TEST_F(WiFiProcessTest, ASilentDumperEndsAtSixtyVirtualSeconds) {
    // The fact and the script are written before the program starts, so it finds them from its
    // first read.
    internalInstall(true);
    ASSERT_TRUE(
        logagents::writeScript(sondex_standins::kDumperScript, Value::dictionary({{"reply", Value("never")}}))
            .ok());
    env_.root().writeFile("/Library/Logs/Faultledger/com.corvane.driver.CorvaneBCMWLANCore0/capture.bin",
                          "cap");
    startProgramsNamed({"WiFi"});
    const platform::MonotonicTime started = platform::Clock::monotonic();
    // The pace covers 80 s of virtual time, more than the 60 s service wait, and its condition
    // holds the step back until the dumper has its request.
    auto items = sondex_standins::gather(
        "com.corvane.Sondex.WiFi", Value::dictionary(), sondex_standins::Pace(platform::seconds(80), [] {
            return !logagents::loggedRequests(sondex_standins::kDumperScript).empty();
        }));
    ASSERT_TRUE(items);
    // Only the archive is expected, because this fixture writes neither the dump nor the plain
    // log.
    EXPECT_EQ(names(*items), (std::vector<std::string>{"com.corvane.driver.CorvaneBCMWLANCore0.tar.gz"}));
    // The elapsed virtual time must cover both waits, which shows that neither was cut short.
    EXPECT_GE(platform::Clock::monotonic() - started, kSDQWiFiServiceWait + kSDQWiFiCaptureSettle);
    EXPECT_EQ(logagents::loggedRequests(sondex_standins::kCaptureScript).size(), 1u);
}

} // namespace
