/*
 * Plays a signal file and collects what the built-in microphones recorded, blocking the caller
 * until the runs have ended or timed out. playSignalFile builds a run, stores it as the current
 * one, sets the session's input and hands over to startPlayAndRecordWithError, which starts it and
 * waits on a semaphore. The run reports back through playAndRecordFinished, which appends its
 * results and signals that semaphore, so the end has to arrive on a thread other than the waiting
 * one. The mutex guards the current run, the semaphore, the results and the cancel flag, but is
 * not held during the wait.
 */
#include "VKRAudioDevice.h"

#include <VKRLogging.h>

#include <hardware/peripherals.h>

namespace Diagnostics {

using hardware::AudioSession;

namespace {

// Writes the code and yields the failure value in one expression; with a null slot the code is
// dropped and the answer is still false.
bool refuse(int code, VKRErrorSlot *error) {
    VKRSetAudioErrorCode(code, error);
    return false;
}

} // namespace

std::shared_ptr<VKRAudioDevice> VKRAudioDevice::initWithSequentialAudioInput(bool sequential,
                                                                             VKRErrorSlot *error) {
    // The device must be owned by a shared_ptr, because playSignalFile hands weak_from_this() to
    // its runs and that would be empty otherwise.
    auto device = std::make_shared<VKRAudioDevice>();
    device->sequential_ = sequential;
    if (!device->initilizeAudioSessionWithError(error))
        return nullptr;
    return device;
}

bool VKRAudioDevice::initilizeAudioSessionWithError(VKRErrorSlot *error) {
    auto &session = AudioSession::shared();
    // The first step that fails ends the set-up, so the code names it: -2 for the category, -3 for
    // the mode, -4 for the activation.
    if (!session.setCategory(hardware::kAudioCategoryPlayAndRecord))
        return refuse(-2, error);
    if (!session.setMode(hardware::kAudioModeMeasurement))
        return refuse(-3, error);
    if (!session.setActive(true))
        return refuse(-4, error);
    return true;
}

std::optional<hardware::AudioPort>
VKRAudioDevice::getBuiltInMicrophonePortWithError(VKRErrorSlot *error) const {
    for (auto &port : AudioSession::shared().availableInputs())
        if (port.portType == hardware::kAudioPortBuiltInMic)
            return port;
    VKRSetAudioErrorCode(-5, error);
    return std::nullopt;
}

std::optional<hardware::AudioDataSource>
VKRAudioDevice::getAllMicrophoneSourceForPort(const hardware::AudioPort &port, VKRErrorSlot *error) const {
    // The four-character code has a trailing space; without it the comparison would not match.
    for (const auto &source : port.dataSources)
        if (source.code() == hardware::fourCharCode("all "))
            return source;
    VKRSetAudioErrorCode(-6, error);
    return std::nullopt;
}

int VKRAudioDevice::numberOfInputComponents() const {
    // A null slot is passed so that merely counting leaves a caller's error untouched.
    auto port = getBuiltInMicrophonePortWithError(nullptr);
    if (!port)
        return 0;
    int count = 0;
    // The comparison adds 1 or 0, so three sources of which one is "all " give 2.
    for (const auto &source : port->dataSources)
        count += source.code() != hardware::fourCharCode("all ");
    return count;
}

bool VKRAudioDevice::isHeadphonesConnected() const {
    // Any output other than the receiver or the speaker counts, whatever its kind, since sound
    // would then not come from the built-in parts alone.
    for (const auto &port : AudioSession::shared().currentRouteOutputs())
        if (port != hardware::kAudioPortBuiltInReceiver && port != hardware::kAudioPortBuiltInSpeaker)
            return true;
    return false;
}

std::optional<VKRAudioDevice::Play> VKRAudioDevice::playSignalFile(const platform::URL &file,
                                                                   int32_t outputID, double volume,
                                                                   bool sendRawData, VKRErrorSlot *error) {
    {
        // Results belong to one play, so those of the previous play are dropped before the first
        // run starts.
        std::lock_guard lock(mutex_);
        results_.clear();
    }
    auto &session = AudioSession::shared();
    // The device owns the current run, so the run gets a weak reference back; a strong one could
    // keep both alive in a cycle.
    const std::weak_ptr<VKRAudioPlayAndRecordDelegate> self = weak_from_this();
    const int n = numberOfInputComponents();
    if (sequential_) {
        // With no port the loop is skipped and the play comes back empty rather than as nullopt;
        // the slot then holds -5, which the caller can still report.
        auto port = getBuiltInMicrophonePortWithError(error);
        // Microphone i is the i-th source other than "all ", so none is skipped when "all " comes first.
        std::vector<hardware::AudioDataSource> microphones;
        if (port)
            for (const auto &source : port->dataSources)
                if (source.code() != hardware::fourCharCode("all "))
                    microphones.push_back(source);
        for (int i = 0; i < n && port; ++i) {
            auto run = VKRPlayAndRecord::initWithFileURL(file, 1, i, outputID, volume, sendRawData, self,
                                                         true, error);
            {
                // The run has to be current before it starts: startPlayAndRecordWithError takes it
                // from here, and playAndRecordFinished ignores the end of any other.
                std::lock_guard lock(mutex_);
                playAndRecord_ = run;
            }
            if (!session.setPreferredDataSource(*port, microphones[i].identifier))
                return VKRSetAudioErrorCode(-7, error), std::nullopt;
            if (!session.setPreferredInput(*port))
                return VKRSetAudioErrorCode(-8, error), std::nullopt;
            if (!startPlayAndRecordWithError(error))
                return std::nullopt;
        }
    } else {
        // One run covers n microphones, with -1 in place of the single microphone's index that the
        // sequential branch passes.
        auto run = VKRPlayAndRecord::initWithFileURL(file, static_cast<uint32_t>(n), -1, outputID, volume,
                                                     sendRawData, self, false, error);
        {
            std::lock_guard lock(mutex_);
            playAndRecord_ = run;
        }
        // Comes before the port is read, so the "all " source is looked up in the list as it
        // stands after this call.
        session.allowAllBuiltInDataSources();
        auto port = getBuiltInMicrophonePortWithError(error);
        if (!port)
            return std::nullopt;
        auto all = getAllMicrophoneSourceForPort(*port, error);
        if (!all)
            return std::nullopt;
        if (!session.setPreferredDataSource(*port, all->identifier))
            return VKRSetAudioErrorCode(-7, error), std::nullopt;
        if (!session.setPreferredInput(*port))
            return VKRSetAudioErrorCode(-8, error), std::nullopt;
        if (!startPlayAndRecordWithError(error))
            return std::nullopt;
    }
    std::lock_guard lock(mutex_);
    return results_;
}

bool VKRAudioDevice::startPlayAndRecordWithError(VKRErrorSlot *error) {
    std::shared_ptr<VKRPlayAndRecord> run;
    {
        std::lock_guard lock(mutex_);
        run = playAndRecord_;
    }
    if (!run)
        return false;
    // Checked before every run, as headphones may be plugged in between two microphones of the
    // same play.
    if (isHeadphonesConnected()) {
        VKRSetAudioErrorCode(-54, error);
        return false;
    }
    // A fresh semaphore per run keeps a late signal for an earlier run from ending this wait.
    auto semaphore = std::make_shared<platform::Semaphore>(0);
    {
        // Cancel flag and start share one lock: a cancel either comes first and prevents the
        // start, or comes after it and reaches a run that has started. An end reported from
        // another thread waits for this lock too, so it finds the semaphore in place.
        std::lock_guard lock(mutex_);
        audioPlayingSemaphore_ = semaphore;
        if (cancelled_)
            return false;
        if (run->startAudioTestCase() != 0)
            return false;
    }
    // A timeout is not a failure of the play: the run is cancelled and dropped, true is returned
    // and the next microphone gets its turn.
    if (!semaphore->wait(kVKRRunWait)) {
        VKRLogf(kVKRLogError, "The run of %@ did not end in time; going on without it", run->fileName());
        std::lock_guard lock(mutex_);
        run->cancel();
        if (playAndRecord_ == run)
            playAndRecord_.reset();
    }
    return true;
}

void VKRAudioDevice::cancel() {
    std::lock_guard lock(mutex_);
    // The flag is not reset here or by a new play, so later starts on this device are refused as
    // well.
    cancelled_ = true;
    if (playAndRecord_)
        playAndRecord_->cancel();
}

bool VKRAudioDevice::isCancelled() const {
    std::lock_guard lock(mutex_);
    return cancelled_;
}

void VKRAudioDevice::playAndRecordFinished(VKRPlayAndRecord *run) {
    std::lock_guard lock(mutex_);
    if (!playAndRecord_ || playAndRecord_.get() != run)
        return; // a run no longer current (its wait timed out)
    // Appended before the signal, so that the woken playSignalFile finds these results when it
    // copies the list.
    results_.push_back(run->results());
    if (audioPlayingSemaphore_)
        audioPlayingSemaphore_->signal();
}

} // namespace Diagnostics
