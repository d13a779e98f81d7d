// VKRAudioDevice: the audio test's driver of the audio hardware: it prepares the session, finds the
// built-in microphone and its data sources, and runs one play-and-record run per microphone
// (sequential) or one for all (simultaneous), waiting at most 30 s for each.
//
// Invariants: the device keeps only the current run; a run whose wait timed out is cancelled under
// the device's lock (graph stopped, volume restored, buffers freed) and its late end is ignored;
// the end's append and the play's copy of the results both hold the device's lock. Locks: the
// device's, then the run's.
#pragma once

#include "VKRPlayAndRecord.h"

#include <hardware/audio_session.h>

#include <dispatch/semaphore.h>
#include <foundation/clock.h>

#include <memory>
#include <mutex>
#include <optional>
#include <vector>

namespace Diagnostics {

inline constexpr platform::Duration kVKRRunWait = std::chrono::seconds(30);

class VKRAudioDevice : public VKRAudioPlayAndRecordDelegate,
                       public std::enable_shared_from_this<VKRAudioDevice> {
public:
    using Play = std::vector<std::vector<std::shared_ptr<VKRSignalData>>>;

    static std::shared_ptr<VKRAudioDevice> initWithSequentialAudioInput(bool sequential, VKRErrorSlot *error);
    bool initilizeAudioSessionWithError(VKRErrorSlot *error);
    int numberOfInputComponents() const;
    std::optional<hardware::AudioPort> getBuiltInMicrophonePortWithError(VKRErrorSlot *error) const;
    std::optional<hardware::AudioDataSource> getAllMicrophoneSourceForPort(const hardware::AudioPort &port,
                                                                           VKRErrorSlot *error) const;
    bool isHeadphonesConnected() const;
    std::optional<Play> playSignalFile(const platform::URL &file, int32_t outputID, double volume,
                                       bool sendRawData, VKRErrorSlot *error);
    bool startPlayAndRecordWithError(VKRErrorSlot *error);
    void cancel();
    void playAndRecordFinished(VKRPlayAndRecord *run) override;

    bool sequentialAudioInput() const { return sequential_; }
    bool isCancelled() const;

private:
    bool sequential_ = true;
    mutable std::mutex mutex_;
    bool cancelled_ = false;
    std::shared_ptr<VKRPlayAndRecord> playAndRecord_;
    std::shared_ptr<platform::Semaphore> audioPlayingSemaphore_;
    Play results_;
};

} // namespace Diagnostics
