/*
 * Plays a test file and records the microphones through one audio graph whose callbacks are
 * installed before it is initialized. A run is prepared by initWithFileURL, started by
 * startAudioTestCase, and finished either by endAudioTestCase, which the recording callback posts
 * to the run's queue, or by cancel. Failures in setup and start put a numbered code in the error
 * slot, while the return value tells success from failure. The mutex orders the volume change, the
 * end and a cancel against each other; the frame counters and the ended flag are atomics because
 * the render callbacks use them without that lock.
 */
#include "VKRPlayAndRecord.h"

#include "VKRAudioUnitHelper.h"

#include <VKRLogging.h>

#include <hardware/audio_session.h>

#include <algorithm>

namespace Diagnostics {

using namespace audio;

// Returns null, with a code in the slot, when the file cannot be opened, is too short or the graph
// cannot be built. The slot is kept as a raw pointer and written again by fail() during the start,
// so it has to outlive that call.
std::shared_ptr<VKRPlayAndRecord>
VKRPlayAndRecord::initWithFileURL(const platform::URL &fileURL, uint32_t numberOfInputs, int32_t inputID,
                                  int32_t outputID, double volume, bool sendRawData,
                                  std::weak_ptr<VKRAudioPlayAndRecordDelegate> delegate,
                                  bool sequentialAudioInput, VKRErrorSlot *error) {
    // The private constructor is out of reach for make_shared. The run still has to live in a
    // shared_ptr, because the end of the recording calls weak_from_this.
    std::shared_ptr<VKRPlayAndRecord> run(new VKRPlayAndRecord());
    run->error_ = error;
    const std::string path = fileURL.filePath().value_or(fileURL.path());
    // Without a slash find_last_of gives npos, and npos + 1 wraps to 0, so the whole path becomes
    // the name.
    run->fileName_ = path.substr(path.find_last_of('/') + 1);
    run->fileURL_ = fileURL;
    run->delegate_ = std::move(delegate);
    run->numInputs_ = numberOfInputs;
    run->inputID_ = inputID;
    run->outputID_ = outputID;
    run->sendRawData_ = sendRawData;
    run->sequential_ = sequentialAudioInput;
    run->volume_ = volume;
    auto file = AudioFile::open(path);
    if (!file.ok()) {
        VKRSetAudioErrorCode(-9, error);
        return nullptr;
    }
    run->file_ = file.value();
    if (run->calculateFileDurationForFile(error) != 0 || run->createAUGraphWithError(error) != 0)
        return nullptr;
    run->queue_ = platform::Queue::serial("com.corvane.Diagnostics.audio.run");
    return run;
}

// Members are destroyed in reverse order of declaration, so the sample buffers go before graph_.
// Stopping the graph here keeps the callbacks, which hold a plain this, off buffers that are
// already gone.
VKRPlayAndRecord::~VKRPlayAndRecord() {
    if (graph_)
        graph_->stop();
}

// Stores the code in the slot and returns a value that is never 0: the status if there is one,
// otherwise the code. fail(-43, 1) stores -43 and returns 1.
int VKRPlayAndRecord::fail(int code, int status) {
    VKRSetAudioErrorCode(code, error_);
    return status == 0 ? code : status;
}

// A count of exactly 3,000 is refused too: at one frame per packet it would leave 3,000 − 3,000 =
// 0 samples to correlate, while 3,001 leave one.
int VKRPlayAndRecord::calculateFileDurationForFile(VKRErrorSlot *error) {
    auto count = file_->audioDataPacketCount();
    if (!count.ok()) {
        VKRSetAudioErrorCode(-10, error);
        return -10;
    }
    // The correlation uses fileTimeInFrames − 3,000 samples of the source: shorter files give none.
    if (count.value() <= kVKRMaximumDelay) {
        VKRLogf(kVKRLogError, "Test signal too short: %@", fileName_);
        VKRSetAudioErrorCode(-10, error);
        return -10;
    }
    fileTimeInFrames_ =
        static_cast<float>(count.value() * VKRAudioUnitHelper::getBasicStreamDescription().framesPerPacket);
    return 0;
}

int VKRPlayAndRecord::createAUGraphWithError(VKRErrorSlot *error) {
    // Stores the code on failure and answers whether to go on. In the || chains below the first
    // failure stops the evaluation, so no later step can overwrite its code.
    auto step = [error](int status, int code) {
        if (status != kNoErr)
            VKRSetAudioErrorCode(code, error);
        return status == kNoErr;
    };
    const StreamFormat format = VKRAudioUnitHelper::getBasicStreamDescription();
    if (!step(Graph::make(&graph_), -11) || !step(graph_->open(), -11))
        return -11;
    Node output = 0, player = 0, filter = 0, mixer = 0;
    // The player feeds mixer input 1. Bus 1 of the output unit, the microphones, goes through the
    // filter to mixer input 2, which is disabled so that the recording is not mixed into what is
    // played. Nodes have to be added before their units are fetched, and units fetched before they
    // are configured.
    if (!step(graph_->addNode(VKRAudioUnitHelper::getRemoteIODescription(), &output), -13) ||
        !step(graph_->addNode(VKRAudioUnitHelper::getGeneratorDescription(), &player), -14) ||
        !step(graph_->addNode(VKRAudioUnitHelper::getBandPassDescription(), &filter), -16) ||
        !step(graph_->addNode(VKRAudioUnitHelper::getMixerDescription(), &mixer), -17) ||
        !step(graph_->nodeUnit(output, &output_), -18) || !step(graph_->nodeUnit(player, &player_), -19) ||
        !step(graph_->nodeUnit(filter, &filter_), -21) || !step(graph_->nodeUnit(mixer, &mixer_), -22) ||
        !step(output_->setEnableIO(Scope::Input, 1, true), -23) ||
        !step(output_->setStreamFormat(Scope::Input, 0, format), -24) ||
        !step(output_->setStreamFormat(Scope::Output, 1, format), -25) ||
        !step(player_->setScheduledFiles({file_}), -26) ||
        !step(filter_->setParameter(Parameter::BandPassCentreFrequency, Scope::Global, 0, 2000), -29) ||
        !step(filter_->setParameter(Parameter::BandPassBandwidth, Scope::Global, 0, 4800), -30) ||
        !step(filter_->setStreamFormat(Scope::Input, 0, format), -31) ||
        !step(filter_->setStreamFormat(Scope::Output, 0, format), -32) ||
        !step(mixer_->setParameter(Parameter::MixerEnable, Scope::Input, 2, 0), -33) ||
        !step(graph_->connect(player, 0, mixer, 1), -34) ||
        !step(graph_->connect(output, 1, filter, 0), -35) ||
        !step(graph_->connect(filter, 0, mixer, 2), -36) || !step(graph_->connect(mixer, 0, output, 0), -37))
        return -1;
    // The callbacks run on the render thread, which the graph (owned here) stops before it goes.
    if (!step(output_->setInputCallback([this](uint32_t bus, uint32_t frames) {
            // The record buffers hold maximumFramesPerCycle samples each, so the clamp keeps a
            // larger request from writing past them. recordList_ stays empty until
            // startAudioTestCase fills it.
            return output_->render(bus, std::min<uint32_t>(frames, output_->maximumFramesPerCycle()),
                                   recordList_);
        }),
              -38) ||
        !step(filter_->addRenderNotify(
                  [this](uint32_t flags, uint32_t, uint32_t frames, const BufferList &buffers) {
                      // The notification also comes before rendering, when the buffers do not hold
                      // this cycle's samples yet; taking both would count the frames twice.
                      if (flags & kRenderPostRender)
                          grabRecordedFrameData(buffers, frames);
                      return 0;
                  }),
              -39) ||
        !step(player_->addRenderNotify(
                  [this](uint32_t flags, uint32_t, uint32_t frames, const BufferList &buffers) {
                      if (flags & kRenderPostRender)
                          grabPlayBackFrameData(buffers, frames);
                      return 0;
                  }),
              -40) ||
        !step(graph_->initialize(), -41))
        return -1;
    return 0;
}

// Returns 0 when the graph runs, but also when a cancel came first and nothing was started, so
// callers have to look at isCancelled() as well.
int VKRPlayAndRecord::startAudioTestCase() {
    const auto frames = static_cast<size_t>(fileTimeInFrames_.load());
    // Both sides start as zeros of the file's length, so frames that never arrive count as
    // silence.
    source_ = std::make_shared<std::vector<float>>(frames, 0.0f);
    received_.clear();
    for (uint32_t i = 0; i < numInputs_; ++i)
        received_.push_back(std::make_shared<std::vector<float>>(frames, 0.0f));
    // Record buffers hold the unit's largest cycle; only the frames delivered are copied.
    recordBuffers_.assign(numInputs_, std::vector<float>(output_->maximumFramesPerCycle(), 0.0f));
    // The list holds raw pointers into recordBuffers_, so it has to be rebuilt whenever those
    // vectors are assigned again.
    recordList_.clear();
    for (auto &buffer : recordBuffers_)
        recordList_.push_back({buffer.data(), static_cast<uint32_t>(buffer.size())});
    // A failed reset and an unreadable packet count share the code -43. The region is scheduled
    // before priming, since priming reads ahead from what is scheduled.
    auto count = file_->audioDataPacketCount();
    if (player_->reset(Scope::Global, 0) != kNoErr || !count.ok())
        return fail(-43, 1);
    if (player_->setScheduledRegion({0, file_, 0, 0, static_cast<uint32_t>(count.value())}) != kNoErr)
        return fail(-44, 1);
    if (player_->setPrime(0) != kNoErr)
        return fail(-45, 1);
    if (player_->setStartSampleTime(-1) != kNoErr)
        return fail(-46, 1);
    playFrameCount_ = 0;
    recordFrameCount_ = 0;
    auto &session = hardware::AudioSession::shared();
    // Output 0 removes any override and output 1 forces the speaker; any other ID leaves the route
    // as it is.
    if (outputID_ == 0 && !session.overrideOutput(hardware::AudioOutputOverride::None))
        return fail(-47, 1);
    if (outputID_ == 1 && !session.overrideOutput(hardware::AudioOutputOverride::Speaker))
        return fail(-48, 1);
    // The volume is changed under the run's lock, so a cancel comes either before (nothing plays
    // and the volume stays) or after, and then finds the volume to put back.
    auto &volume = hardware::VolumeController::shared();
    std::lock_guard lock(mutex_);
    if (cancelled_)
        return 0;
    auto previous = volume.activeCategoryVolume();
    if (!previous || !volume.setActiveCategoryVolume(static_cast<float>(volume_)))
        return fail(-51, 1);
    // Remembered before the graph starts, so that cancel() can put the volume back even when the
    // start fails.
    previousVolume_ = previous;
    return graph_->start() == kNoErr ? 0 : fail(-49, 1);
}

void VKRPlayAndRecord::grabPlayBackFrameData(const BufferList &buffers, uint32_t frames) {
    if (buffers.empty())
        return;
    // Frames past the end of the buffer are dropped: with 48,000 samples, a position of 47,872 and
    // a cycle of 512, 128 are copied. The test at < length also keeps length - at from wrapping
    // around.
    const uint64_t at = playFrameCount_;
    const uint64_t length = source_->size();
    if (at < length)
        std::copy_n(buffers[0].data, std::min<uint64_t>(frames, length - at), source_->data() + at);
    playFrameCount_ += frames;
}

void VKRPlayAndRecord::grabRecordedFrameData(const BufferList &buffers, uint32_t frames) {
    if (ended_)
        return;
    const uint64_t at = recordFrameCount_;
    // The cycle that reaches the file's length ends the recording and is not copied, which keeps
    // the copy below inside the buffers. With 48,000 frames and cycles of 512, the cycle at 47,616
    // would reach 48,128, so the last 384 samples stay zero.
    if (static_cast<float>(at + frames) >= fileTimeInFrames_) {
        if (!ended_.exchange(true)) {
            // The end runs on the run's queue: the render thread only wakes it.
            std::weak_ptr<VKRPlayAndRecord> weak = weak_from_this();
            queue_->async([weak] {
                if (auto run = weak.lock())
                    run->endAudioTestCase();
            });
        }
        return;
    }
    // Microphones without a buffer keep their zeros, which the correlation later turns into the
    // no-signal value. The exchange logs this once per run instead of once per cycle.
    const size_t delivered = std::min<size_t>(numInputs_, buffers.size());
    if (delivered < numInputs_ && !shortListLogged_.exchange(true))
        VKRLogf(kVKRLogError, "The recording delivers %d of %d microphones", static_cast<int>(delivered),
                static_cast<int>(numInputs_));
    for (size_t i = 0; i < delivered; ++i)
        std::copy_n(buffers[i].data, frames, received_[i]->data() + at);
    recordFrameCount_ += frames;
}

void VKRPlayAndRecord::endAudioTestCase() {
    {
        // The whole end under the lock: a cancel either comes first (and this does nothing) or
        // waits until the volume is back, so nothing of the run touches the device after it.
        std::lock_guard lock(mutex_);
        if (cancelled_)
            return;
        // The graph stops before the buffers are handed over, because its callbacks write into
        // them.
        graph_->stop();
        resetToPreviousVolumeLocked();
        results_ = makeSignalsDataObjects();
    }
    // Called after the lock is released: a delegate that asks for results() takes the same mutex,
    // which is not recursive, and would deadlock.
    if (auto delegate = delegate_.lock())
        delegate->playAndRecordFinished(this);
}

// Setting the flag under the lock makes a start that is still waiting for the mutex return without
// playing. The graph is stopped before the buffers are released, since the callbacks still use
// them. A second cancel finds no volume to restore.
void VKRPlayAndRecord::cancel() {
    std::lock_guard lock(mutex_);
    cancelled_ = true;
    if (graph_)
        graph_->stop();
    source_.reset();
    received_.clear();
    resetToPreviousVolumeLocked();
}

void VKRPlayAndRecord::resetToPreviousVolumeLocked() {
    if (!previousVolume_)
        return;
    const float previous = *previousVolume_;
    // Emptied before the volume is set, so a later call does nothing and cannot overwrite a level
    // chosen since.
    previousVolume_.reset();
    hardware::VolumeController::shared().setActiveCategoryVolume(previous);
}

std::vector<std::shared_ptr<VKRSignalData>> VKRPlayAndRecord::makeSignalsDataObjects() {
    std::vector<std::shared_ptr<VKRSignalData>> signals;
    const auto output = static_cast<uint32_t>(outputID_);
    // A sequential run has one recording, labelled with the run's inputID_. Otherwise the buffer's
    // index is the input ID, so three microphones give IDs 0, 1 and 2, all sharing one source
    // buffer.
    if (sequential_) {
        signals.push_back(std::make_shared<VKRSignalData>(
            source_, received_.empty() ? nullptr : received_[0], kVKRMinimumDelay, kVKRMaximumDelay,
            fileTimeInFrames_, output, static_cast<uint32_t>(inputID_), fileName_));
    } else {
        for (uint32_t i = 0; i < received_.size(); ++i)
            signals.push_back(std::make_shared<VKRSignalData>(source_, received_[i], kVKRMinimumDelay,
                                                              kVKRMaximumDelay, fileTimeInFrames_, output, i,
                                                              fileName_));
    }
    // The buffers belong to the signal data now.
    source_.reset();
    received_.clear();
    return signals;
}

// Empty until the run has ended normally.
std::vector<std::shared_ptr<VKRSignalData>> VKRPlayAndRecord::results() const {
    std::lock_guard lock(mutex_);
    return results_;
}

} // namespace Diagnostics
