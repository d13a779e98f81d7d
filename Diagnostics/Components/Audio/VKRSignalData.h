// VKRSignalData: one microphone of one run: the played signal (shared by the run's signal data),
// the filtered recording, the delay window, the length and the names. VKRDecibelResult: one
// measurement, named "%d,%d,%@" (output, input, file). VKRAudioCalculation: the decibel value of a
// signal data by cross-correlation over the delay window.
#pragma once

#include <memory>
#include <string>
#include <vector>

namespace Diagnostics {

inline constexpr uint32_t kVKRMinimumDelay = 1900;
inline constexpr uint32_t kVKRMaximumDelay = 3000;
// The value of a recording whose best correlation is not positive (or not a number).
inline constexpr float kVKRNoSignalDecibels = -200;

class VKRSignalData {
public:
    using Buffer = std::shared_ptr<std::vector<float>>;
    VKRSignalData(Buffer source, Buffer received, uint32_t minimumDelay, uint32_t maximumDelay,
                  float fileTimeInFrames, uint32_t outputID, uint32_t inputID, std::string fileName);

    const std::vector<float> *sourceSignal() const { return source_.get(); }
    const std::vector<float> *receivedSignal() const { return received_.get(); }
    uint32_t minimumDelay() const { return minimumDelay_; }
    uint32_t maximumDelay() const { return maximumDelay_; }
    float fileTimeInFrames() const { return fileTimeInFrames_; }
    uint32_t outputID() const { return outputID_; }
    uint32_t inputID() const { return inputID_; }
    const std::string &fileName() const { return fileName_; }
    void freeSourceData() { source_.reset(); }
    void freeReceivedData() { received_.reset(); }

private:
    Buffer source_, received_;
    uint32_t minimumDelay_, maximumDelay_;
    float fileTimeInFrames_;
    uint32_t outputID_, inputID_;
    std::string fileName_;
};

class VKRDecibelResult {
public:
    VKRDecibelResult(uint32_t inputID, uint32_t outputID, std::string fileName, float decibelValue)
        : inputID_(inputID), outputID_(outputID), filename_(std::move(fileName)),
          decibelValue_(decibelValue) {}
    uint32_t inputID() const { return inputID_; }
    uint32_t outputID() const { return outputID_; }
    const std::string &filename() const { return filename_; }
    float decibelValue() const { return decibelValue_; }
    std::string stringValue() const;

private:
    uint32_t inputID_, outputID_;
    std::string filename_;
    float decibelValue_;
};

struct VKRAudioCalculation {
    // 10·log10 of the largest correlation of the source with the recording delayed by
    // minimumDelay..maximumDelay-1 frames; kVKRNoSignalDecibels when that is not positive.
    static float calculateCrossCorrelation(const VKRSignalData &signal);
};

} // namespace Diagnostics
