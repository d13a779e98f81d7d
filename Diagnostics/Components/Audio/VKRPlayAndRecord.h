// VKRPlayAndRecord: one run of the audio test: a graph around one test-signal file that plays it
// through the mixer on the routed output while the band-pass-filtered microphones are recorded,
// frame by frame on the render thread, until the recording is as long as the file; then one
// VKRSignalData per microphone.
//
// Invariants: the render thread only copies into buffers made before the start and, at the end,
// sets one atomic "ended" flag and wakes the run's serial queue; that queue stops the graph,
// restores the volume, makes the signal data and tells the delegate, once. A cancelled run is
// never started and never tells its delegate. Locks: the run's, innermost.
#pragma once

#include "VKRAudioError.h"
#include "VKRSignalData.h"

#include <audio/graph.h>

#include <dispatch/queue.h>
#include <foundation/url.h>

#include <atomic>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace Diagnostics {

class VKRPlayAndRecord;

class VKRAudioPlayAndRecordDelegate {
public:
    virtual ~VKRAudioPlayAndRecordDelegate() = default;
    // On the run's queue, when `run` ended normally.
    virtual void playAndRecordFinished(VKRPlayAndRecord *run) = 0;
};

class VKRPlayAndRecord : public std::enable_shared_from_this<VKRPlayAndRecord> {
public:
    static std::shared_ptr<VKRPlayAndRecord>
    initWithFileURL(const platform::URL &fileURL, uint32_t numberOfInputs, int32_t inputID, int32_t outputID,
                    double volume, bool sendRawData, std::weak_ptr<VKRAudioPlayAndRecordDelegate> delegate,
                    bool sequentialAudioInput, VKRErrorSlot *error);
    ~VKRPlayAndRecord();

    int startAudioTestCase();
    void endAudioTestCase();
    void cancel();
    // Puts the volume found at the start back, once (the run's mutex held).
    void resetToPreviousVolumeLocked();
    void grabPlayBackFrameData(const audio::BufferList &buffers, uint32_t frames);
    void grabRecordedFrameData(const audio::BufferList &buffers, uint32_t frames);

    std::vector<std::shared_ptr<VKRSignalData>> results() const;
    const std::string &fileName() const { return fileName_; }
    float fileTimeInFrames() const { return fileTimeInFrames_; }
    bool isCancelled() const { return cancelled_; }
    bool hasEnded() const { return ended_; }

private:
    VKRPlayAndRecord() = default;
    int fail(int code, int status);
    int calculateFileDurationForFile(VKRErrorSlot *error);
    int createAUGraphWithError(VKRErrorSlot *error);
    std::vector<std::shared_ptr<VKRSignalData>> makeSignalsDataObjects();

    std::optional<platform::URL> fileURL_;
    std::string fileName_;
    uint32_t numInputs_ = 1;
    int32_t inputID_ = -1, outputID_ = 0;
    double volume_ = 0;
    bool sendRawData_ = false, sequential_ = true;
    std::weak_ptr<VKRAudioPlayAndRecordDelegate> delegate_;
    VKRErrorSlot *error_ = nullptr;
    std::atomic<float> fileTimeInFrames_{0};
    std::atomic<uint64_t> playFrameCount_{0}, recordFrameCount_{0};
    std::atomic<bool> cancelled_{false}, ended_{false}, shortListLogged_{false};

    std::shared_ptr<audio::AudioFile> file_;
    std::unique_ptr<audio::Graph> graph_;
    audio::Unit *output_ = nullptr, *player_ = nullptr, *filter_ = nullptr, *mixer_ = nullptr;
    std::vector<std::vector<float>> recordBuffers_;
    audio::BufferList recordList_;
    VKRSignalData::Buffer source_;
    std::vector<VKRSignalData::Buffer> received_;
    platform::QueueRef queue_;

    mutable std::mutex mutex_; // the run's lock
    std::optional<float> previousVolume_;
    std::vector<std::shared_ptr<VKRSignalData>> results_;
};

} // namespace Diagnostics
