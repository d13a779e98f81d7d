// The acoustic path of the simulated device: for each output ("receiver", "speaker") and each
// microphone data source (its four-character identifier) a delay in frames and a gain (0 = dead).
// What an output plays reaches microphone m after the output's delay plus m's delay, scaled by both
// gains, with seeded Gaussian noise added and the sum clipped to ±1. Nothing else plays into a
// microphone: a route of headphones or line out reaches none.
//
// Description, "Audio" section: {"outputs": {"receiver": {"delay": n, "gain": g}, ...},
// "microphones": {"bott": {"delay": n, "gain": g}, ...}, "noise": standard deviation, "seed": n,
// "cycleFrames": n}. Paths not named have delay 0 and gain 0; delays above 65,536 frames are
// refused (the path is dead).
#pragma once

#include <foundation/value.h>

#include <cstdint>
#include <map>
#include <optional>
#include <random>
#include <string>
#include <vector>

namespace audio {

inline constexpr uint32_t kMaximumPathDelay = 65536;

struct AcousticPath {
    uint32_t delayFrames = 0;
    double gain = 0;
};

struct AcousticModel {
    std::map<std::string, AcousticPath> outputs;
    std::map<std::string, AcousticPath> microphones;
    double noise = 0;
    uint64_t seed = 1;
    std::optional<uint32_t> cycleFrames;

    static AcousticModel fromValue(const platform::Value &section);
    // The simulated device's "Audio" section now.
    static AcousticModel current();
};

// What the microphones hear of what was played, cycle by cycle.
class AcousticRecorder {
public:
    AcousticRecorder(AcousticModel model, uint64_t seed);

    // The next `frames` played on `output` (empty: nowhere the microphones hear).
    void play(const std::string &output, const float *samples, size_t frames);
    // The last `frames` played, as microphone `identifier` heard them.
    void record(const std::string &identifier, float *out, size_t frames);

private:
    static constexpr size_t kHistory = size_t(1) << 18;
    AcousticModel model_;
    std::map<std::string, std::vector<float>> history_; // per output, a ring of kHistory frames
    uint64_t played_ = 0;                               // frames played so far
    std::mt19937_64 random_;
    std::normal_distribution<double> gauss_{0.0, 1.0};
};

} // namespace audio
