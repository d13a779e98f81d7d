// The wrist relay against the companion over a pair of messaging engines: the requests and their
// waits, the answers that count, files, the wrist leaving and the link going and coming back.
#include "relay_fixture.h"

#include <FarloRegistry/properties.h>
#include <FarloRegistry/registry_file.h>

#include <foundation/path.h>

namespace engine_test {
namespace {

// Drives a relayed wrist device against a companion in the same process, so requests, answers and
// files cross the messaging pair on the virtual clock. Each test calls start() first, which makes
// the phone's service, the companion with its scripted behaviour and then the device. Calls on the
// device block until an answer counts or the wait runs out, so anything meant to happen during a
// wait is scheduled beforehand on the global queue. Later tests add the coordinator and its loops.
TEST_F(RelayTest, TheWakeTheProfileAndARelayedTestWithItsFile) {
    Value profile = Value::dictionary({{"deviceType", "Watch5,2"}, {"serialNumber", kWristSerial}});
    start(Value::dictionary(
        {{"profile", profile},
         {"tests", Value::dictionary(
                       {{"3733", Value::dictionary({{"results", Value::dictionary({{"ok", 1}})},
                                                    {"file", Value::dictionary({{"name", "v.log"},
                                                                                {"bytes", 300}})}})}})}}));
    EXPECT_TRUE(wrist_->pingTellisDevice());
    // The identifier is set first because profile() adds it to what the wrist answers, as the
    // expected value does below.
    wrist_->setDeviceID(std::string(kWristID));
    Value expected = profile;
    expected.set("deviceId", kWristID);
    EXPECT_EQ(wrist_->profile(), expected);

    // The test is driven by hand, without the manager: setUp gives it the identifier and device,
    // and main returns once the wrist's results and file are in.
    auto test = std::make_shared<VKRRemoteTellisTest>();
    test->setUp(3733, wrist_, Value::dictionary(), nullptr);
    test->main();
    EXPECT_TRUE(test->isFinished());
    EXPECT_EQ(test->results(), Value::dictionary({{"ok", 1}}));
    // A file is kept under the temporary folder, in a folder named after the session, so runs do
    // not mix their files.
    const std::string kept = platform::appendingPathComponent(
        platform::appendingPathComponent(kVKRTellisTempPath, wrist_->tellisSessionID()), "v.log");
    EXPECT_EQ(test->resultsFilename(), kept);
    auto bytes = platform::files::readFile(kept);
    ASSERT_TRUE(bytes.ok());
    EXPECT_EQ(bytes->size(), 300u);
    // The order shows that the file is asked for only after the test has run, which makes record 3
    // below the file request.
    EXPECT_EQ(received(), (std::vector<std::string>{"wakeDevice", "profile", "runTest", "sendFile"}));
    for (const auto &message : companion_->records())
        EXPECT_EQ(message["TellisSession"], Value(wrist_->tellisSessionID()));
    EXPECT_EQ(companion_->records()[3]["fileName"], Value("v.log"));
}

TEST_F(RelayTest, OnlyAnAnswerInTimeWithThisRunsSessionCounts) {
    struct Case {
        const char *mode;
        double seconds;
        bool answered;
        // A line the log must hold, or null when nothing is checked. An answered row can have one
        // too: the second of two answers is logged as unexpected.
        const char *logged;
    } cases[] = {
        {"now", 0, true, nullptr},
        {"late", 30, true, nullptr},
        {"late", 61, false, "Timed out for waiting for message: wakeDevice"},
        {"never", 0, false, "Timed out for waiting for message: wakeDevice"},
        {"wrongSession", 0, false, "< Invalid Message:"},
        {"twice", 0, true, "< Unexpected Message: wakeDevice"},
    };
    for (const auto &c : cases) {
        // Each row gets a new companion and a new device, so no open request is carried into the
        // next row.
        start(answers("wakeDevice", c.mode, c.seconds));
        const auto began = platform::Clock::monotonic();
        EXPECT_EQ(wrist_->pingTellisDevice(), c.answered) << c.mode << " " << c.seconds;
        const auto waited = platform::Clock::monotonic() - began;
        // Lets messages still under way arrive before the log is read; the second answer of
        // "twice" may come after the ping has returned.
        testing_support::DeviceEnvironment::runUntilIdle();
        if (c.logged) {
            EXPECT_TRUE(env_.log().contains(c.logged)) << c.mode << " " << c.seconds;
        }
        if (!c.answered) {
            // An answer that does not count must not end the wait early: "wrongSession" takes the
            // full wait, just like "never". An answer after 30 s is in time and one after 61 s is
            // not.
            EXPECT_EQ(waited, kVKRTellisMessageWait) << c.mode;
        }
        wrist_.reset();
        companion_.reset();
        // Two rows expect the same timeout line, so an old line left in the log would let the
        // later row pass by mistake.
        env_.log().clear();
    }
}

TEST_F(RelayTest, TheProfileWaitsForAnAnswerCarryingAProfile) {
    start(answers("profile", "never"));
    wrist_->setDeviceID(std::string(kWristID));
    // Another answer comes while "profile" waits: it is no profile, so the wait goes on.
    platform::Queue::global()->asyncAfter(std::chrono::seconds(1), [this] {
        // The message has the right name but no profile in it, so it must not satisfy the waiting
        // request.
        companion_->sendMessage(Value::dictionary({{"messageName", "profile"}}));
    });
    // With no usable answer the result is an empty dictionary, without even the device identifier
    // set above.
    EXPECT_EQ(wrist_->profile(), Value::dictionary());
    EXPECT_TRUE(env_.log().contains("< Unexpected Message: profile"));
}

TEST_F(RelayTest, FilesCountOnlyWhenAskedForUnderOneComponentWithThisRunsSession) {
    start(Value::dictionary({{"files", Value::dictionary({{"a.log", 10}})}}));
    // The ping carries this run's session to the companion before the companion sends anything
    // unasked.
    ASSERT_TRUE(wrist_->pingTellisDevice());
    // Unasked: not kept.
    companion_->sendFile("early.log", 5);
    // The file must have arrived before the checks, or its absence would prove nothing.
    testing_support::DeviceEnvironment::runUntilIdle();
    EXPECT_TRUE(env_.log().contains("< Unrequested File: early.log"));
    EXPECT_FALSE(platform::files::exists(platform::appendingPathComponent(
        platform::appendingPathComponent(kVKRTellisTempPath, wrist_->tellisSessionID()), "early.log")));
    EXPECT_TRUE(wrist_->getLogFile(std::string("a.log")).has_value());
    // A name that is no single component, asked or not, names no file.
    for (const char *name : {"", ".", ".."}) {
        EXPECT_EQ(wrist_->getLogFile(std::string(name)), std::nullopt) << "\"" << name << "\"";
    }
    EXPECT_EQ(wrist_->getLogFile(std::nullopt), std::nullopt);
    EXPECT_TRUE(env_.log().contains("[Tellis] - Log file name is empty."));
    // The last name is built with its length, 3, because a plain literal would stop at the null
    // byte and test only "x".
    for (const std::string &name :
         {std::string("a/b"), std::string(), std::string("."), std::string(".."), std::string("x\0y", 3)})
        EXPECT_FALSE(VKRIsAcceptableTellisFileName(name)) << name;
    // The limit is 255 characters: 256 is refused and 255 still passes.
    EXPECT_FALSE(VKRIsAcceptableTellisFileName(std::string(256, 'n')));
    EXPECT_TRUE(VKRIsAcceptableTellisFileName(std::string(255, 'n')));
}

TEST_F(RelayTest, AForeignSenderIsInvalid) {
    // The companion stays silent, so only the foreign message could answer the ping.
    start(answers("wakeDevice", "never"));
    platform::Queue::global()->asyncAfter(std::chrono::seconds(1), [this] {
        // The message name and session are both right and only the sender is foreign, so the
        // refusal rests on the sender alone.
        wrist_->incomingMessage(
            Value::dictionary({{"messageName", "wakeDevice"}, {"TellisSession", wrist_->tellisSessionID()}}),
            "device:SOMEONE-ELSE", tellis::TellisMessageContext{"FOREIGN-1", "", false});
    });
    EXPECT_FALSE(wrist_->pingTellisDevice());
    EXPECT_TRUE(env_.log().contains("< Invalid Message:"));
}

TEST_F(RelayTest, TheDisplayIsRelayedAndNothingGoesAfterTheExit) {
    start();
    wrist_->goToUIUpdate(Value::dictionary({{"viewTitle", "TITLE"}}), 40);
    wrist_->setProgress(std::nullopt);
    wrist_->goToArchived();
    // From here the device counts as exited: the later goToWaiting is dropped and the ping fails,
    // so the companion's list stays at four messages.
    wrist_->goToExit();
    EXPECT_TRUE(wrist_->hasExited());
    wrist_->goToWaiting();
    EXPECT_FALSE(wrist_->pingTellisDevice());
    EXPECT_EQ(received(), (std::vector<std::string>{"updateUI:goToUIUpdate", "updateUI:setProgress",
                                                    "updateUI:goToArchive", "updateUI:goToExit"}));
    // Progress without a value is sent as -1, which keeps it apart from a real value such as the
    // 40 sent with the update.
    EXPECT_EQ(companion_->records()[1]["progressValue"], Value(-1.0));
    EXPECT_EQ(companion_->records()[0]["progressValue"], Value(40.0));
    EXPECT_TRUE(env_.log().contains("[Tellis] Attempted to send message to exited device"));
}

TEST_F(RelayTest, SendsWaitWhileTheWristIsAwayAndGoOnWhenItIsBack) {
    start();
    const std::string model = wristModel();
    ASSERT_FALSE(model.empty());
    tellis::TellisDevice away{"w", "Wrist", model, true, false, false, "device:w"};
    wrist_->devicesChanged({away});
    EXPECT_FALSE(wrist_->isConnected());
    // The return is scheduled before the ping because the ping blocks this thread. The block
    // changes its own copy of the device record.
    platform::Queue::global()->asyncAfter(std::chrono::seconds(100), [this, away]() mutable {
        away.isConnected = true;
        wrist_->devicesChanged({away});
    });
    const auto began = platform::Clock::monotonic();
    EXPECT_TRUE(wrist_->pingTellisDevice());
    // The send waits exactly until the wrist is back at 100 s, well within the 250 s limit, and
    // the answer itself takes no virtual time.
    EXPECT_EQ(platform::Clock::monotonic() - began, std::chrono::seconds(100));
    EXPECT_TRUE(env_.log().contains("[Tellis] - Allowing remote devices to continue"));

    // Away for good: the send gives up after 250 s; a device of another model changes nothing.
    away.isConnected = false;
    wrist_->devicesChanged({away});
    tellis::TellisDevice other{"o", "Other", "Other1,1", true, true, false, "device:o"};
    // The other device is connected, but its model differs from the wrist's, so it must not be
    // taken for the wrist's return.
    wrist_->devicesChanged({other});
    EXPECT_FALSE(wrist_->isConnected());
    const auto again = platform::Clock::monotonic();
    EXPECT_FALSE(wrist_->pingTellisDevice());
    EXPECT_EQ(platform::Clock::monotonic() - again, kVKRTellisConnectionWait);
}

// The phone and its wrist in one session: both enrolled and profiled, the wrist's relayed test
// uploads its file while the phone's loop goes on, and the wrist leaving ends only its own loop.
TEST_F(RelayTest, TheWristLeavingEndsOnlyItsLoop) {
    start(Value::dictionary(
        {{"tests", Value::dictionary(
                       {{"3733", Value::dictionary({{"file", Value::dictionary({{"name", "w.log"},
                                                                                {"bytes", 64}})}})}})}}));
    // The wrist joins the list before enrolling, so both devices are enrolled and profiled
    // together.
    coordinator_->setDevices({phone_, wrist_});
    phone_->state = kVKRDeviceStateSessionStarted;
    wrist_->state = kVKRDeviceStateSessionStarted;
    ASSERT_TRUE(coordinator_->enrollDevices());
    ASSERT_TRUE(coordinator_->profileDevices());
    EXPECT_EQ(wrist_->deviceID(), kWristID);
    EXPECT_THAT(server_->profiles().back().description(), ::testing::HasSubstr(kWristID));

    std::vector<Value> waiting(40, command("Continue"));
    std::vector<Value> wrist = {Value::dictionary({{"command", "StartNewTest"}, {"testId", 3733}}),
                                command("SendTestResults")};
    // The wrist's script is two commands and 40 Continue. Archive is added to the waiting list
    // only after this copy, so the wrist never gets one and only its leaving can end its loop.
    wrist.insert(wrist.end(), waiting.begin(), waiting.end());
    server_->scriptStatus(kWristID, wrist);
    waiting.push_back(command("Archive"));
    server_->scriptStatus(kPhoneID, waiting);
    // The wrist asks to leave after 20 s, while both scripts still have commands left.
    platform::Queue::global()->asyncAfter(std::chrono::seconds(20), [this] {
        companion_->sendMessage(Value::dictionary({{"messageName", "unenrollDevice"}}));
    });
    coordinator_->startRunLoops();
    ASSERT_TRUE(coordinator_->waitForLoops(std::chrono::minutes(5)));

    std::vector<std::string> wristReports;
    size_t phoneReports = 0;
    for (const auto &report : server_->statusReports())
        if (report.deviceId == kWristID)
            wristReports.push_back(report.report["clientStatus"].textOr());
        else
            ++phoneReports;
    ASSERT_FALSE(wristReports.empty());
    EXPECT_EQ(wristReports.back(), "Unenroll");
    // The script holds 42 commands, so fewer than 30 reports show that the leaving cut the loop
    // short.
    EXPECT_LT(wristReports.size(), 30u);
    // 40 Continue and one Archive: the phone's loop ran its whole script, untouched by the wrist's
    // leaving.
    EXPECT_EQ(phoneReports, 41u);
    EXPECT_EQ(phone_->state, kVKRDeviceStateArchived);
    ASSERT_EQ(server_->uploads().size(), 1u);
    EXPECT_EQ(server_->uploads()[0].test, 3733);
    EXPECT_EQ(server_->uploads()[0].size, 64u);
    // A wrist that has left is taken off the coordinator's list, while the archived phone stays.
    EXPECT_EQ(coordinator_->devices(), VKRDeviceList{phone_});
}

// A relayed test of the result-record family: what the wrist sent goes in place of the record; the
// record, named after the wrist, goes only when nothing came.
TEST_F(RelayTest, ARelayedRecordTestUploadsTheWristsResultsOrItsBlankRecord) {
    // The wrist answers 3906 with a measured value and 3909 with an empty dictionary, which counts
    // as nothing sent.
    start(Value::dictionary(
        {{"tests",
          Value::dictionary({{"3906", Value::dictionary({{"results", Value::dictionary({{"measured", 1}})}})},
                             {"3909", Value::dictionary({{"results", Value::dictionary()}})}})}}));
    wrist_->setDeviceID(std::string(kWristID));
    wrist_->state = kVKRDeviceStateIdle;
    const Value display = Value::dictionary({{"predicates", Value::dictionary({{"type", "Display"}})}});
    server_->scriptStatus(
        kWristID,
        {Value::dictionary({{"command", "StartNewTest"}, {"testId", 3906}, {"data", display}}),
         command("SendTestResults"), Value::dictionary({{"command", "StartNewTest"}, {"testId", 3909}}),
         command("SendTestResults"), command("Archive")});
    // Runs on this thread and returns after Archive, so both results are at the server when they
    // are read.
    coordinator_->runLoopForDevice(wrist_);
    auto results = server_->results();
    ASSERT_EQ(results.size(), 2u);
    EXPECT_EQ(results[0]["results"], Value::dictionary({{"measured", 1}}));
    EXPECT_EQ(results[1]["results"]["s"], Value(-1));
    EXPECT_EQ(results[1]["results"]["k"], Value(3909));
    EXPECT_THAT(results[1]["results"].description(), ::testing::HasSubstr(kWristSerial));
}

// Three devices, the closing racing a wrist's own exit: every loop ends, the wrists leave the list
// and the phone goes last.
TEST_F(RelayTest, TheClosingRacesTheExitsOfThreeDevices) {
    start();
    // The second wrist shares the phone's service object and the model, so the two are told apart
    // by serial number and session.
    auto second = VKRRemoteTellisDevice::make(std::string("WRIST-2"), wristModel(), phoneService_);
    server_->setDeviceIdentifier("WRIST-2", "D-WRIST-2");
    coordinator_->setDevices({phone_, wrist_, second});
    for (const auto &device : coordinator_->devices())
        device->state = kVKRDeviceStateSessionStarted;
    ASSERT_TRUE(coordinator_->enrollDevices());
    ASSERT_TRUE(coordinator_->profileDevices());
    const std::vector<Value> waiting(30, command("Continue"));
    // This wrist leaves by itself after five Continue commands, at about the time the close button
    // is pressed. The other two scripts are long enough to be still running then.
    std::vector<Value> leaving(5, command("Continue"));
    leaving.push_back(command("Exit"));
    server_->scriptStatus(kPhoneID, waiting);
    server_->scriptStatus(kWristID, leaving);
    server_->scriptStatus("D-WRIST-2", waiting);
    platform::Queue::global()->asyncAfter(std::chrono::seconds(5),
                                          [this] { coordinator_->didPressCloseButton(); });
    coordinator_->startRunLoops();
    ASSERT_TRUE(coordinator_->waitForLoops(std::chrono::minutes(5)));
    EXPECT_EQ(coordinator_->devices(), VKRDeviceList{phone_});
    EXPECT_TRUE(wrist_->hasExited());
    EXPECT_TRUE(second->hasExited());
    // Reports of all devices come in one list, so the loop keeps overwriting this with the phone's
    // and ends with its last one.
    std::string last;
    for (const auto &report : server_->statusReports())
        if (report.deviceId == kPhoneID)
            last = report.report["clientStatus"].textOr();
    EXPECT_EQ(last, "Unenroll");
    EXPECT_TRUE(env_.log().contains("[EXIT] (PHONE-1)"));
}

TEST_F(RelayTest, TheSessionHasThePhoneFirstThenOnlyThePairedWristDevices) {
    // An unpaired record gets no pairing identifier and is not active, like a wrist that was once
    // known and then removed.
    auto record = [](const char *identifier, const char *serial, bool paired) {
        FarloRegistry::DeviceRecord device;
        device.identifier = identifier;
        device.paired = paired;
        device.active = paired;
        if (paired)
            device.pairingID = "6F1A0C52-0000-4000-8000-000000000001";
        device.properties[FarloRegistry::FRDevicePropertySerialNumber] = serial;
        device.properties[FarloRegistry::FRDevicePropertyProductType] = "Watch5,2";
        return device;
    };
    // The registry must be written before makeDeviceList, which builds the session's devices from
    // it.
    ASSERT_TRUE(
        FarloRegistry::updateRegistry([&](std::vector<FarloRegistry::DeviceRecord> &records) {
            // The unpaired wrist comes first, so a list that simply took the first record would
            // show WRIST-OLD and fail.
            records = {record("wrist-old", "WRIST-OLD", false), record("wrist-paired", "WRIST-NEW", true)};
            return platform::Status{};
        }).ok());
    start();
    auto devices = VKRCoordinator::makeDeviceList();
    ASSERT_EQ(devices.size(), 2u);
    EXPECT_EQ(devices[0]->className(), "VKRDevice");
    EXPECT_EQ(devices[1]->className(), "VKRRemoteTellisDevice");
    EXPECT_EQ(devices[1]->serialNumber(), "WRIST-NEW");
    // The device type comes from the product type in the registry record; no message to the wrist
    // is needed for it.
    EXPECT_EQ(std::dynamic_pointer_cast<VKRRemoteTellisDevice>(devices[1])->deviceType(), "Watch5,2");
}

} // namespace
} // namespace engine_test
