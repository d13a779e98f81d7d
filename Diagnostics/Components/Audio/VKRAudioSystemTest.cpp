/*
 * Runs the audio test from start to verdict on the thread that calls start(). It checks the
 * parameters, downloads the files, plays each listed signal through the audio device, turns the
 * recordings into decibels and lets the Bayes test infer which components work. Notifications and
 * cancel() may come in meanwhile from other threads; they set cancelled_ and stop the device, and
 * the sequence notices this at its checks between steps. Success, failure and cancellation all end
 * in finishTest, which acts on its first call and hands the record over.
 */
#include "VKRAudioSystemTest.h"

#include <VKRAssetManager.h>
#include <VKRDevice.h>
#include <VKRInterferenceNotification.h>
#include <VKRLogging.h>
#include <VKRResultsObject.h>

#include <Panelry/application.h>

#include <dispatch/queue.h>
#include <foundation/files.h>
#include <foundation/plist.h>

#include <cmath>
#include <set>

namespace Diagnostics {

using platform::Value;

namespace {

// A name added here also needs a code in receivedNotification, or it is ignored there; the
// accessory notification has a branch of its own instead.
constexpr const char *kNotifications[] = {
    kVKRHeadphonesConnectedNotification,   kVKRMotionDetectedNotification,
    kVKRAccessoryDisconnectedNotification, kVKRAudioSessionInterruptNotification,
    kVKRVolumeButtonPressedNotification,   kVKRAudioMutedNotification,
    kVKRSleepWakeButtonPressedNotification};

} // namespace

VKRAudioSystemTest::~VKRAudioSystemTest() {
    // The callbacks hold weak references, so they do not keep the test from reaching this point;
    // the registrations still have to be taken back.
    for (auto &observer : observers_)
        observer.remove();
}

std::shared_ptr<VKRAudioDevice> VKRAudioSystemTest::audioDevice() const {
    // The pointer is copied under the lock, so the caller's copy keeps the device alive by itself.
    std::lock_guard lock(mutex_);
    return audioDevice_;
}

namespace {

// The overlay is the application's, changed on the main queue in the order asked.
void showVolumeDisplay(bool on) {
    platform::Queue::main()->async([on] { Panelry::Application::shared().setVolumeDisplayShown(on); });
}

} // namespace

// The overlay is hidden and the observers are registered before the sequence begins, so
// interference during the downloads counts too. The last call blocks through all plays.
void VKRAudioSystemTest::start() {
    executing_ = true;
    showVolumeDisplay(false);
    setUpInterferenceNotifications();
    startAudioQualityTest();
}

void VKRAudioSystemTest::cancel() {
    std::shared_ptr<VKRAudioDevice> device;
    {
        // Setting the flag and reading the device under one lock pairs with the place where the
        // sequence stores the device: either this call finds the device, or the sequence finds the
        // flag.
        std::lock_guard lock(mutex_);
        cancelled_ = true;
        device = audioDevice_;
        if (device)
            device->cancel();
    }
    finishTest();
}

void VKRAudioSystemTest::finishTest() {
    // Cancel, failure and verdict can get here at the same time from different threads; the
    // exchange lets exactly one of them go on.
    if (ended_.exchange(true))
        return;
    observing_ = false;
    showVolumeDisplay(true);
    executing_ = false;
    // One line per test, however it ended: what the record says, for a run read from its log.
    const auto status = dovrelResults()->testStatus();
    VKRLogf(kVKRLogInfo, "Audio test ended with status %@", status ? status->description() : "none");
    // The record is handed over before the operation is marked as ended, so whoever reacts to the
    // end finds the results in place.
    setResults(dovrelResults()->dictionary());
    setProgress(100);
    // A failed test takes this branch as well, because failedToExecuteWithError goes through
    // cancel().
    if (cancelled_)
        VKRTestOperation::cancel();
    else
        VKRTestOperation::finish();
}

// True means the test has been finished and the caller must return at once; what it had recorded
// is the caller's to free beforehand.
bool VKRAudioSystemTest::stopIfCancelled() {
    if (!cancelled_)
        return false;
    finishTest();
    return true;
}

void VKRAudioSystemTest::failedToExecuteWithError(const VKRErrorSlot &error) {
    // Once the test has ended its record is delivered, so a late failure must not overwrite it.
    if (ended_)
        return;
    auto record = dovrelResults();
    record->setData(Value::dictionary());
    if (error)
        record->setTestStatus(Value(static_cast<int64_t>(error->code())));
    // Going through cancel() stops the sound that is playing and makes the sequence stop at its
    // next check, even when the failure came from a notification on another thread.
    cancel();
    finishTest();
}

void VKRAudioSystemTest::setUpInterferenceNotifications() {
    // Set before registering, so a notification that arrives as soon as its observer exists is not
    // dropped.
    observing_ = true;
    std::weak_ptr<VKRTestOperation> weak = weak_from_this();
    auto &center = platform::NotificationCenter::defaultCenter();
    std::lock_guard lock(mutex_);
    for (const char *name : kNotifications)
        observers_.push_back(
            center.addObserver(name, nullptr, [weak](const platform::Notification &notification) {
                // The cast is sound because the weak pointer was taken from this very object; if
                // the test is gone, lock() gives null and nothing happens.
                if (auto test = std::static_pointer_cast<VKRAudioSystemTest>(weak.lock()))
                    test->receivedNotification(notification);
            }));
}

void VKRAudioSystemTest::receivedNotification(const platform::Notification &notification) {
    if (!observing_)
        return;
    static const std::map<std::string, int> kCodes = {
        {kVKRHeadphonesConnectedNotification, -54}, {kVKRMotionDetectedNotification, -53},
        {kVKRVolumeButtonPressedNotification, -55}, {kVKRAudioSessionInterruptNotification, -56},
        {kVKRAudioMutedNotification, -57},          {kVKRSleepWakeButtonPressedNotification, -58}};
    int code = 0;
    // One expected model among those in the notification is enough to ignore it. With A and B
    // expected, a notification listing B returns here, while one listing just C ends the test with
    // -52; so does any when no models are expected.
    if (notification.name == kVKRAccessoryDisconnectedNotification) {
        std::set<std::string> connected;
        if (const auto *list = notification.userInfo[kVKRAccessoryModelNumberKey].asArray())
            for (const auto &model : *list)
                connected.insert(model.textOr(""));
        const Value parameters = this->parameters();
        if (const auto *expected = parameters["accessoryModelNumbers"].asArray())
            for (const auto &model : *expected)
                if (connected.count(model.textOr("")))
                    return;
        code = -52;
    } else if (auto found = kCodes.find(notification.name); found != kCodes.end()) {
        code = found->second;
    } else {
        return;
    }
    VKRLogf(kVKRLogError, "Audio test interrupted by %@", notification.name);
    VKRErrorSlot error;
    setCodeForError(code, &error);
    failedToExecuteWithError(error);
}

void VKRAudioSystemTest::cleanUpResults(std::vector<VKRAudioDevice::Play> &plays) {
    for (auto &play : plays)
        for (auto &run : play)
            for (size_t i = 0; i < run.size(); ++i) {
                // The source data is freed once per run, through its first signal, and the
                // received data signal by signal. The correlation reads these buffers, so this
                // comes after the measurements or instead of them.
                if (i == 0)
                    run[i]->freeSourceData();
                run[i]->freeReceivedData();
            }
}

void VKRAudioSystemTest::startAudioQualityTest() {
    const Value parameters = this->parameters();
    VKRErrorSlot failure;
    // Uses a local slot, so error_ keeps what the audio device last wrote to it.
    auto fail = [&](int code) {
        setCodeForError(code, &failure);
        failedToExecuteWithError(failure);
    };
    // What to play: arrays of {"name", "volume"} naming required files; each volume in [0, 1].
    std::set<std::string> required;
    if (const auto *names = parameters["requiredFiles"].asArray())
        for (const auto &name : *names)
            if (name.asText())
                required.insert(*name.asText());
    const Value outputs = parameters["audioFilesPerOutputComponent"];
    // Bad volumes are remembered rather than reported at once, so a malformed list takes
    // precedence: a volume of 1.5 followed by an entry that is neither text nor a required name
    // gives -1, not -51.
    bool volumesValid = true;
    if (!outputs.asArray())
        return fail(-1);
    for (const auto &files : *outputs.asArray()) {
        if (!files.asArray())
            return fail(-1);
        for (const auto &entry : *files.asArray()) {
            if (!entry.asText() && (!entry["name"].asText() || !required.count(*entry["name"].asText())))
                return fail(-1);
            const auto volume = entry["volume"].asDouble();
            volumesValid = volumesValid && volume && std::isfinite(*volume) && *volume >= 0 && *volume <= 1;
        }
    }
    if (!volumesValid)
        return fail(-51);

    // 1. Downloads.
    std::map<std::string, platform::URL> urls;
    auto device = this->device();
    const std::string deviceID = device ? device->deviceID().value_or("") : "";
    if (const auto *names = parameters["requiredFiles"].asArray())
        for (const auto &name : *names) {
            // Checked before each download, so a cancel costs at most the one in progress.
            if (stopIfCancelled())
                return;
            std::optional<platform::Error> error;
            // A name that is not text was passed over when the set was built; here it has no URL
            // and fails the test with -1.
            auto url = name.asText() ? VKRAssetManager::sharedInstance().fileURLForAssetName(*name.asText(),
                                                                                             deviceID, &error)
                                     : std::nullopt;
            if (!url) {
                VKRLogf(kVKRLogError, "Could not download %@", name.textOr("?"));
                return fail(-1);
            }
            urls.insert_or_assign(*name.asText(), *url);
        }

    // 2. The audio device.
    const bool sequential = parameters["sequentialAudioInput"].asBool().value_or(true);
    auto audio = VKRAudioDevice::initWithSequentialAudioInput(sequential, &error_);
    if (!audio)
        return failedToExecuteWithError(error_);
    {
        // A cancel that came before this point found no device to stop, so it is passed on now;
        // the device then refuses to start any run.
        std::lock_guard lock(mutex_);
        audioDevice_ = audio;
        if (cancelled_)
            audio->cancel();
    }

    // 3. Plays.
    const bool sendRawData = parameters["sendRawData"].asBool().value_or(false);
    std::vector<VKRAudioDevice::Play> plays;
    // The position in the list is the output's ID, and the Bayes test later uses it as the output
    // component's index.
    for (size_t output = 0; output < outputs.size(); ++output) {
        for (const auto &entry : *(*outputs.asArray())[output].asArray()) {
            if (stopIfCancelled())
                return;
            auto play = audio->playSignalFile(urls.at(*entry["name"].asText()), static_cast<int32_t>(output),
                                              entry["volume"].asDouble().value_or(0), sendRawData, &error_);
            if (!play)
                return failedToExecuteWithError(error_);
            plays.push_back(std::move(*play));
            // The play may have been cut short by a cancel, so its recordings are freed instead of
            // measured.
            std::lock_guard lock(mutex_);
            if (cancelled_) {
                cleanUpResults(plays);
                finishTest();
                return;
            }
        }
    }
    // Catches a cancel that came after the loop's last check, or when there was nothing to play.
    if (cancelled_) {
        cleanUpResults(plays);
        finishTest();
        return;
    }

    // 5. Measurements.
    std::vector<VKRDecibelResult> testCase;
    Value::Dictionary dbValues;
    for (const auto &play : plays)
        for (const auto &run : play)
            for (const auto &signal : run) {
                const float decibels = VKRAudioCalculation::calculateCrossCorrelation(*signal);
                testCase.emplace_back(signal->inputID(), signal->outputID(), signal->fileName(), decibels);
                // Measurements with the same stringValue() share one entry, the last one winning,
                // while testCase keeps them all for the inference.
                dbValues[testCase.back().stringValue()] = Value(static_cast<double>(decibels));
                VKRLogf(kVKRLogInfo, "%@: %@ dB", testCase.back().stringValue(),
                        Value(double(decibels)).description());
            }
    cleanUpResults(plays);
    if (stopIfCancelled())
        return;
    if (testCase.empty()) {
        // Nothing was measured (no microphone port, say): no verdict from the priors alone.
        VKRErrorSlot none = error_;
        if (!none)
            setCodeForError(-5, &none);
        return failedToExecuteWithError(none);
    }

    // 7. Inference.
    std::optional<Value> table;
    // The table is looked up among the downloads, so its name has to be listed in requiredFiles
    // too.
    if (auto url = urls.find(parameters["probabilityFile"].textOr("")); url != urls.end()) {
        auto bytes = platform::files::readFile(url->second.filePath().value_or(""));
        if (bytes.ok())
            if (auto read = platform::plist::readValue(bytes.value()); read.ok() && read->isDictionary())
                table = read.value();
    }
    if (!table) {
        VKRLogf(kVKRLogError, "The likelihood table is missing or unreadable");
        return fail(-1);
    }
    // The input count is read from the hardware again, and the output count is the length of the
    // parameter list; measurements whose IDs fall outside these counts make the Bayes test start
    // over.
    VKRBayesTest bayes(static_cast<uint32_t>(audio->numberOfInputComponents()),
                       static_cast<uint32_t>(outputs.size()), parameters["componentStatusCodes"],
                       parameters["initialDistribution"]);
    auto verdict = bayes.runBayesTestWithTestCase(testCase, *table);
    // No verdict means the failure modes were missing, had no usable number or gave too many
    // combinations.
    if (!verdict)
        return fail(-1);
    if (stopIfCancelled())
        return;

    // 9. The record.
    bool allZero = true;
    // The status is 0 when every component's status is 0, otherwise 1: inputs 0, 0 with outputs 0,
    // 2 give 1. A status that is not an integer counts as non-zero.
    for (const char *key : {"input", "output"})
        for (const auto &status : *(*verdict)[key].asArray())
            allZero = allZero && status.asInt64().value_or(1) == 0;
    auto record = dovrelResults();
    record->setTestStatus(Value(allZero ? 0 : 1));
    record->setData(Value::dictionary({{"inputComponentStatus", (*verdict)["input"]},
                                       {"outputComponentStatus", (*verdict)["output"]},
                                       {"dbValues", Value(std::move(dbValues))}}));
    VKRLogf(kVKRLogInfo, "Audio test verdict: %@", record->data().description());
    finishTest();
}

// The factory makes a new operation at each call, which suits a test that can finish just once.
std::vector<std::pair<int64_t, std::function<std::shared_ptr<VKRTestOperation>()>>> VKRAudioTestFactories() {
    return {{3909, [] { return std::make_shared<VKRAudioSystemTest>(); }}};
}

} // namespace Diagnostics
