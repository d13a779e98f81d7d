// 3909 end to end on the simulated devices: the verdicts from the modelled acoustic path (a dead part
// shows), the measurement names, and every way it ends early: interference, a failed step, a cancel
// and a run that never ends, each ending once with its coded status, the volume back as found and
// nothing left playing.
#include "audio_fixture.h"

#include <VKRHardwareInterferenceSources.h>
#include <VKRInterferenceNotification.h>

#include <Panelry/application.h>

#include <foundation/notification_center.h>

namespace audio_test {
namespace {

// Twelve is 2 outputs × 3 microphones × 2 files, and the keys are built by
// VKRDecibelResult::stringValue. A missing name falls back to -999 and so fails the comparison
// with 10.
TEST_F(AudioTest, AWorkingPhonePassesWithTwelveMeasurementsNamedOutputInputFile) {
    auto record = run();
    EXPECT_EQ(status(record), 0) << record->data().description();
    const Value data = record->data();
    EXPECT_EQ(data["inputComponentStatus"], Value::array({0, 0, 0}));
    EXPECT_EQ(data["outputComponentStatus"], Value::array({0, 0}));
    ASSERT_EQ(data["dbValues"].size(), 12u);
    for (const char *name : {"0,0,sweep-1s.wav", "0,2,sweep-3s.wav", "1,1,sweep-1s.wav", "1,2,sweep-3s.wav"})
        EXPECT_GT(data["dbValues"][name].asDouble().value_or(-999), 10) << name;
    // finishes_ counts calls of the finish callback given to setUp; more than one would mean the
    // test ended twice.
    EXPECT_EQ(finishes_, 1);
    EXPECT_TRUE(test_->isFinished());
    EXPECT_FALSE(test_->isExecuting());
    EXPECT_EQ(hardware::VolumeController::shared().activeCategoryVolume(), 0.25f) << "the volume is back";
    EXPECT_EQ(hardware::AudioSession::shared().category(), hardware::kAudioCategoryPlayAndRecord);
    EXPECT_EQ(hardware::AudioSession::shared().mode(), hardware::kAudioModeMeasurement);
}

// The dead part is expected as status 2 at its own index, the second output or the second
// microphone, while the others stay 0 and the whole test reports 1.
TEST_F(AudioTest, ADeadSpeakerOrMicrophoneShowsInItsStatus) {
    struct Row {
        const char *device;
        Value inputs, outputs;
    };
    for (const Row &row : {Row{"dead-speaker.plist", Value::array({0, 0, 0}), Value::array({0, 2})},
                           Row{"dead-mic.plist", Value::array({0, 2, 0}), Value::array({0, 0})}}) {
        SCOPED_TRACE(row.device);
        load(row.device);
        // One file per output is enough to tell the parts apart.
        at(parameters_, "audioFilesPerOutputComponent") =
            Value::array({Value::array({Value::dictionary({{"name", "sweep-1s.wav"}, {"volume", 0.5}})}),
                          Value::array({Value::dictionary({{"name", "sweep-1s.wav"}, {"volume", 0.5}})})});
        // Both rows share one fixture object, so the counter has to start again for each.
        finishes_ = 0;
        auto record = run();
        EXPECT_EQ(status(record), 1);
        EXPECT_EQ(record->data()["inputComponentStatus"], row.inputs);
        EXPECT_EQ(record->data()["outputComponentStatus"], row.outputs);
        EXPECT_EQ(finishes_, 1);
    }
}

// The count stays at twelve, but it now comes from 2 outputs × 2 files = 4 runs that deliver three
// microphones each.
TEST_F(AudioTest, SimultaneousModeRecordsEveryMicrophoneInOneRunPerFile) {
    at(parameters_, "sequentialAudioInput") = false;
    auto record = run();
    EXPECT_EQ(status(record), 0) << record->data().description();
    EXPECT_EQ(record->data()["dbValues"].size(), 12u);
    // The selected data source has the four-character identifier "all ", so the trailing space in
    // the expected entry belongs to it.
    auto history = hardware::AudioSession::shared().history();
    EXPECT_NE(std::find(history.begin(), history.end(), "dataSource Built-In Microphone all "),
              history.end());
}

// Each interference posted once the first run plays ends the test with its code and no data.
TEST_F(AudioTest, InterferenceEndsTheTestOnceWithItsCodeAndTheVolumeRestored) {
    struct Row {
        const char *notification;
        Value userInfo;
        int64_t code;
    };
    // Each notification has a code of its own. The accessory one also needs the removed model
    // numbers in its user info, because the test compares them with the accessories it expects.
    const Row rows[] = {
        {kVKRVolumeButtonPressedNotification, Value(), -55},
        {kVKRHeadphonesConnectedNotification, Value(), -54},
        {kVKRMotionDetectedNotification, Value(), -53},
        {kVKRAudioSessionInterruptNotification, Value(), -56},
        {kVKRAudioMutedNotification, Value(), -57},
        {kVKRSleepWakeButtonPressedNotification, Value(), -58},
        {kVKRAccessoryDisconnectedNotification,
         Value::dictionary({{kVKRAccessoryModelNumberKey, Value::array({"A1"})}}), -52},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.notification);
        finishes_ = 0;
        auto test = begin();
        // The first entry in the volume history appears when startAudioTestCase sets the run's
        // volume, just before it starts the graph. Waiting for it makes the interference land on a
        // run in progress and not on the setup.
        while (hardware::VolumeController::shared().history().empty())
            platform::Clock::sleepFor(std::chrono::milliseconds(5));
        platform::NotificationCenter::defaultCenter().post(row.notification, nullptr, row.userInfo);
        auto record = end();
        EXPECT_EQ(status(record), row.code);
        // The data has to be empty: measurements taken before the interference must not reach the
        // record.
        EXPECT_EQ(record->data(), Value::dictionary());
        EXPECT_EQ(finishes_, 1);
        EXPECT_EQ(hardware::VolumeController::shared().activeCategoryVolume(), 0.25f);
        // After the end the record stays as it is.
        platform::NotificationCenter::defaultCenter().post(kVKRAudioMutedNotification);
        EXPECT_EQ(status(record), row.code);
        // Without this the next row would find the old history, leave its wait loop at once and
        // post before its own run has begun.
        hardware::VolumeController::shared().reset();
    }
}

// A7 and B2 are expected, and X1 and B2 are removed. X1 was not expected and A7 is still there, so
// the test has to go on and pass.
TEST_F(AudioTest, AnAccessoryRemovedWhileAnExpectedOneStaysDoesNotStopIt) {
    at(parameters_, "accessoryModelNumbers") = Value::array({"A7", "B2"});
    at(parameters_, "audioFilesPerOutputComponent") =
        Value::array({Value::array({Value::dictionary({{"name", "sweep-1s.wav"}, {"volume", 0.5}})})});
    begin();
    while (hardware::VolumeController::shared().history().empty())
        platform::Clock::sleepFor(std::chrono::milliseconds(5));
    platform::NotificationCenter::defaultCenter().post(
        kVKRAccessoryDisconnectedNotification, nullptr,
        Value::dictionary({{kVKRAccessoryModelNumberKey, Value::array({"X1", "B2"})}}));
    EXPECT_EQ(status(end()), 0);
}

TEST_F(AudioTest, CancelMidPlayEndsOnceWithMinusOne) {
    auto test = begin();
    while (hardware::VolumeController::shared().history().empty())
        platform::Clock::sleepFor(std::chrono::milliseconds(5));
    test->cancel();
    // Checked before the thread is joined: cancel() itself has to report the finish before it
    // returns. The same count after end() shows that the unwinding main() does not report it
    // again.
    EXPECT_EQ(finishes_, 1);
    auto record = end();
    EXPECT_EQ(status(record), -1);
    EXPECT_EQ(finishes_, 1);
    EXPECT_TRUE(test->isCancelled());
    EXPECT_EQ(hardware::VolumeController::shared().activeCategoryVolume(), 0.25f);
    // A third entry would mean that another run had started after the cancel or that the volume
    // was restored twice.
    EXPECT_EQ(hardware::VolumeController::shared().history().size(), 2u) << "set once, restored once";
}

// After five cycles nothing more is rendered, so the recorded frame count never reaches the file's
// length and endAudioTestCase is never posted. Only the time limit can end such a run.
TEST_F(AudioTest, ARunThatNeverEndsIsAbandonedAfterThirtySecondsAndTheTestGoesOn) {
    audio::testkit::stallAfterCycles(5);
    at(parameters_, "audioFilesPerOutputComponent") =
        Value::array({Value::array({Value::dictionary({{"name", "sweep-1s.wav"}, {"volume", 0.5}})})});
    // One output and one file with three microphones in sequence make three runs, so 3 × 30 s = 90
    // s have to pass. The fixture's clock is virtual, so this is not time spent waiting for real.
    const auto started = platform::Clock::monotonic();
    auto record = run();
    EXPECT_GE(platform::Clock::monotonic() - started, std::chrono::seconds(90)) << "three runs of 30 s";
    // No run measured anything: no verdict from the priors alone.
    EXPECT_EQ(status(record), -5);
    EXPECT_EQ(hardware::VolumeController::shared().activeCategoryVolume(), 0.25f);
}

// Every failing step stores its own code, and the test reports it with no data.
TEST_F(AudioTest, EveryFailingStepEndsTheTestWithItsCode) {
    struct Row {
        const char *call;
        int after;
        int64_t code;
        bool audioUnit; // a unit's call rather than the session's
    };
    // The second column is the number of calls let through before one fails. For "graph.connect",
    // 0 to 3 pick the four connections and give -34 to -37; for "audio.packetCount", 0 hits the
    // duration check (-10) and 1 the start (-43). Reordering calls of the same name in
    // VKRPlayAndRecord.cpp therefore changes which code a row sees.
    const Row rows[] = {
        {"audio.setCategory", 0, -2, false},
        {"audio.setMode", 0, -3, false},
        {"audio.setActive", 0, -4, false},
        {"audio.setPreferredDataSource", 0, -7, false},
        {"audio.setPreferredInput", 0, -8, false},
        {"audio.openFile", 0, -9, true},
        {"audio.packetCount", 0, -10, true},
        {"graph.new", 0, -11, true},
        {"graph.open", 0, -11, true},
        {"graph.addNode:output", 0, -13, true},
        {"graph.addNode:player", 0, -14, true},
        {"graph.addNode:bandpass", 0, -16, true},
        {"graph.addNode:mixer", 0, -17, true},
        {"graph.nodeUnit:output", 0, -18, true},
        {"graph.nodeUnit:player", 0, -19, true},
        {"graph.nodeUnit:bandpass", 0, -21, true},
        {"graph.nodeUnit:mixer", 0, -22, true},
        {"unit.enableIO", 0, -23, true},
        {"unit.streamFormat:output", 0, -24, true},
        {"unit.streamFormat:output", 1, -25, true},
        {"unit.scheduledFiles", 0, -26, true},
        {"unit.parameter:bandpass", 0, -29, true},
        {"unit.parameter:bandpass", 1, -30, true},
        {"unit.streamFormat:bandpass", 0, -31, true},
        {"unit.streamFormat:bandpass", 1, -32, true},
        {"unit.parameter:mixer", 0, -33, true},
        {"graph.connect", 0, -34, true},
        {"graph.connect", 1, -35, true},
        {"graph.connect", 2, -36, true},
        {"graph.connect", 3, -37, true},
        {"unit.inputCallback", 0, -38, true},
        {"unit.renderNotify:bandpass", 0, -39, true},
        {"unit.renderNotify:player", 0, -40, true},
        {"graph.initialize", 0, -41, true},
        {"unit.reset:player", 0, -43, true},
        {"audio.packetCount", 1, -43, true},
        {"unit.scheduledRegion", 0, -44, true},
        {"unit.prime", 0, -45, true},
        {"unit.startTimeStamp", 0, -46, true},
        {"audio.overrideOutput", 0, -47, false},
        {"audio.setVolume", 0, -51, false},
        {"graph.start", 0, -49, true},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(std::string(row.call) + " after " + std::to_string(row.after));
        // Both simulators are reset and the device loaded again for each row, so that neither a
        // planned failure nor a changed volume carries over.
        audio::testkit::reset();
        hardware::Simulator::shared().reset();
        load("phone.plist");
        if (row.audioUnit)
            audio::testkit::failCall(row.call, 1, row.after);
        else
            hardware::Simulator::shared().fail(row.call, 1, row.after);
        finishes_ = 0;
        auto record = run();
        EXPECT_EQ(status(record), row.code);
        EXPECT_EQ(record->data(), Value::dictionary());
        EXPECT_EQ(finishes_, 1);
        // The "graph.start" row matters most here: the run has already changed the volume when the
        // start fails, so it has to be put back on that path too.
        EXPECT_EQ(hardware::VolumeController::shared().activeCategoryVolume(), 0.25f);
    }
    // The speaker override fails only when the speaker plays.
    audio::testkit::reset();
    hardware::Simulator::shared().reset();
    load("phone.plist");
    // The first output takes 3 microphones × 2 files = 6 runs, each clearing the override once.
    // Letting six calls through makes the seventh fail, the first one that asks for the speaker.
    hardware::Simulator::shared().fail("audio.overrideOutput", 1, 6);
    EXPECT_EQ(status(run()), -48);
}

TEST_F(AudioTest, BadParametersAndMissingPartsFailWithTheirCodes) {
    struct Row {
        const char *what;
        std::function<void(Value &)> change;
        int64_t code;
    };
    // A volume that is out of range or not a number gives -51, the same code as a volume the
    // device refuses. The other rows give the general -1.
    const Row rows[] = {
        {"a volume above 1",
         [](Value &p) { at(at(at(at(p, "audioFilesPerOutputComponent"), 0), 0), "volume") = 1.5; }, -51},
        {"a volume not a number",
         [](Value &p) { at(at(at(at(p, "audioFilesPerOutputComponent"), 0), 0), "volume") = "loud"; }, -51},
        {"a name not required",
         [](Value &p) { at(at(at(at(p, "audioFilesPerOutputComponent"), 0), 0), "name") = "other.wav"; }, -1},
        {"outputs not arrays", [](Value &p) { at(p, "audioFilesPerOutputComponent") = Value::array({7}); },
         -1},
        {"a file not downloadable", [](Value &p) { at(p, "requiredFiles") = Value::array({"../x.wav"}); },
         -1},
        {"no likelihood table", [](Value &p) { at(p, "probabilityFile") = "absent.plist"; }, -1},
        {"no failure modes", [](Value &p) { at(p, "componentStatusCodes") = Value::dictionary(); }, -1},
    };
    const Value original = parameters_;
    for (const Row &row : rows) {
        SCOPED_TRACE(row.what);
        // Restored before each change, so that a row tests one bad value and not the sum of the
        // earlier ones.
        parameters_ = original;
        row.change(parameters_);
        finishes_ = 0;
        auto record = run();
        EXPECT_EQ(status(record), row.code);
        EXPECT_EQ(finishes_, 1);
    }
}

// Headphones already present at the start give the same -54 as headphones connected during a run.
TEST_F(AudioTest, HeadphonesOrNoMicrophoneFailTheFirstRun) {
    auto audio = hardware::section("audio");
    at(audio, "outputs") = Value::array({"Headphones"});
    hardware::Simulator::shared().set("audio", audio);
    EXPECT_EQ(status(run()), -54);

    // The output goes back to the receiver first; otherwise the headphones would still end the
    // test with -54 and hide the missing microphone.
    at(audio, "outputs") = Value::array({"Receiver"});
    at(audio, "inputs") = Value::array();
    hardware::Simulator::shared().set("audio", audio);
    EXPECT_EQ(status(run()), -5) << "sequential: nothing measured";
    // The device still has no input, so the simultaneous mode has to reach the same -5.
    at(parameters_, "sequentialAudioInput") = false;
    EXPECT_EQ(status(run()), -5);
}

TEST_F(AudioTest, TheVolumeOverlayIsOffFromStartToTheFirstFinish) {
    auto &application = Panelry::Application::shared();
    // The application's state is set and read on the main queue, while the test itself runs on a
    // thread of its own.
    platform::Queue::main()->sync([&] { application.setVolumeDisplayShown(true); });
    bool sawOff = false;
    begin();
    while (hardware::VolumeController::shared().history().empty())
        platform::Clock::sleepFor(std::chrono::milliseconds(5));
    // Read while the first run is in progress, and compared after end() has joined the thread.
    platform::Queue::main()->sync([&] { sawOff = !application.isVolumeDisplayShown(); });
    end();
    EXPECT_TRUE(sawOff);
    bool shown = false;
    platform::Queue::main()->sync([&] { shown = application.isVolumeDisplayShown(); });
    EXPECT_TRUE(shown);
}

} // namespace
} // namespace audio_test

namespace audio_test {
namespace {

// "all " listed first: sequential runs still go through every microphone.
TEST_F(AudioTest, AllListedFirstSkipsNoMicrophone) {
    auto audio = hardware::section("audio");
    Value port = (*audio["inputs"].asArray())[0];
    // Rebuilds the port's list with "all " in front and the other sources behind it in their old
    // order; the original "all " entry is skipped so that it is not listed twice.
    Value sources = Value::array({Value::dictionary({{"identifier", "all "}})});
    for (const auto &source : *port["dataSources"].asArray())
        if (source["identifier"].textOr("") != "all ")
            sources.asArray()->push_back(source);
    at(port, "dataSources") = sources;
    at(audio, "inputs") = Value::array({port});
    hardware::Simulator::shared().set("audio", audio);
    at(parameters_, "audioFilesPerOutputComponent") =
        Value::array({Value::array({Value::dictionary({{"name", "sweep-1s.wav"}, {"volume", 0.5}})})});
    auto record = run();
    EXPECT_EQ(status(record), 0) << record->data().description();
    std::vector<std::string> chosen;
    // The data source identifiers have four characters, so the end of each history entry names the
    // selected one. With one output and one file, three entries mean one run per microphone, and
    // "all " must not be among them.
    for (const auto &entry : hardware::AudioSession::shared().history())
        if (entry.rfind("dataSource ", 0) == 0)
            chosen.push_back(entry.substr(entry.size() - 4));
    EXPECT_EQ(chosen, (std::vector<std::string>{"bott", "fron", "back"}));
}

// Four threads post interference at once: the test ends once, with one of their codes.
TEST_F(AudioTest, NotificationsFromFourThreadsEndItOnce) {
    begin();
    while (hardware::VolumeController::shared().history().empty())
        platform::Clock::sleepFor(std::chrono::milliseconds(5));
    // Which thread wins is left open, so any of the four codes is accepted below. Together the
    // threads post 4 × 20 = 80 notifications, and all but the first to take effect must change
    // nothing.
    const char *names[] = {kVKRVolumeButtonPressedNotification, kVKRMotionDetectedNotification,
                           kVKRAudioMutedNotification, kVKRSleepWakeButtonPressedNotification};
    std::vector<std::thread> posters;
    for (const char *name : names)
        posters.emplace_back([name] {
            for (int i = 0; i < 20; ++i)
                platform::NotificationCenter::defaultCenter().post(name);
        });
    for (auto &poster : posters)
        poster.join();
    auto record = end();
    EXPECT_EQ(finishes_, 1);
    const int64_t code = status(record);
    EXPECT_TRUE(code == -55 || code == -53 || code == -57 || code == -58) << code;
    // Losing notifications must not add data to the record either.
    EXPECT_EQ(record->data(), Value::dictionary());
}

} // namespace
} // namespace audio_test

namespace audio_test {
namespace {

// A volume key pressed on the device reaches the test through the interference monitor.
TEST_F(AudioTest, AVolumeKeyOnTheDeviceEndsItWithMinusFiftyFive) {
    {
        // No notification is posted by hand here. The simulated key press has to be noticed by the
        // monitor, which posts the notification that the running test listens for, so detection
        // starts before the test does.
        VKRInterferenceNotification monitor(VKRHardwareInterferenceSources());
        monitor.startHardwareButtonDetection();
        begin();
        while (hardware::VolumeController::shared().history().empty())
            platform::Clock::sleepFor(std::chrono::milliseconds(5));
        // Pressed after the first volume change, so that the key reaches a run that is already
        // under way.
        hardware::Simulator::shared().set(
            "buttons",
            Value::array({Value::dictionary({{"usagePage", 12}, {"usage", 233}, {"down", true}})}));
        auto record = end();
        EXPECT_EQ(status(record), -55);
        EXPECT_EQ(record->data(), Value::dictionary());
        EXPECT_EQ(finishes_, 1);
    }
    // The monitor is gone once the block above closes. An empty synchronous block on the main
    // queue waits for the work queued before it, so that none of it runs after the fixture has
    // been torn down.
    platform::Queue::main()->sync([] {});
}

} // namespace
} // namespace audio_test
