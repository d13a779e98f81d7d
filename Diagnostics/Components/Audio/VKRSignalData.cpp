/*
 * Turns a played signal and its recording into one decibel value by looking for the delay at which
 * they match best. Inputs that cannot be correlated give the no-signal value instead of an error.
 */
#include "VKRSignalData.h"

#include <audio/vector.h>

#include <cmath>

namespace Diagnostics {

VKRSignalData::VKRSignalData(Buffer source, Buffer received, uint32_t minimumDelay, uint32_t maximumDelay,
                             float fileTimeInFrames, uint32_t outputID, uint32_t inputID,
                             std::string fileName)
    : source_(std::move(source)), received_(std::move(received)), minimumDelay_(minimumDelay),
      maximumDelay_(maximumDelay), fileTimeInFrames_(fileTimeInFrames), outputID_(outputID),
      inputID_(inputID), fileName_(std::move(fileName)) {}

// The output comes before the input, the reverse of the constructor's order: input 2 on output 0
// gives "0,2,sweep-3s.wav".
std::string VKRDecibelResult::stringValue() const {
    return std::to_string(outputID_) + "," + std::to_string(inputID_) + "," + filename_;
}

float VKRAudioCalculation::calculateCrossCorrelation(const VKRSignalData &signal) {
    const auto *source = signal.sourceSignal();
    const auto *received = signal.receivedSignal();
    if (!source || !received || signal.maximumDelay() <= signal.minimumDelay())
        return kVKRNoSignalDecibels;
    const size_t lags = signal.maximumDelay() - signal.minimumDelay();
    const float used = signal.fileTimeInFrames() - static_cast<float>(signal.maximumDelay());
    // Written as a negation so that NaN is refused too.
    if (!(used >= 1))
        return kVKRNoSignalDecibels;
    // With 48,000 frames there are 45,000 taps and 1,100 lags, and the last lag reads up to 1,900
    // + 1,099 + 45,000 = 47,999 samples.
    const size_t taps = static_cast<size_t>(used);
    // Both buffers hold fileTimeInFrames samples, so the last lag still reads inside them.
    if (source->size() < taps || received->size() < signal.minimumDelay() + lags - 1 + taps)
        return kVKRNoSignalDecibels;
    std::vector<float> correlation(lags);
    audio::convolve(received->data() + signal.minimumDelay(), 1, source->data(), 1, correlation.data(), 1,
                    lags, taps);
    float peak = 0;
    size_t at = 0;
    audio::maximumWithIndex(correlation.data(), lags, &peak, &at);
    if (!(peak > 0))
        return kVKRNoSignalDecibels;
    // A peak of 1,000 gives 30.
    return static_cast<float>(10 * std::log10(peak));
}

} // namespace Diagnostics
