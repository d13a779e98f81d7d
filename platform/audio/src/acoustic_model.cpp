/*
 * Turns the device's description into delays and gains, then uses them to work out what a
 * microphone hears of the sound played. Played frames go into one ring per output, all written at
 * the shared position played_, and a recording reads those rings back at a delay and sums them. A
 * cycle therefore has to be played before it is recorded, since record() looks at the frames that
 * end at played_.
 */
#include <audio/acoustic_model.h>

#include <hardware/simulator.h>

#include <algorithm>
#include <cmath>

namespace audio {
namespace {

std::map<std::string, AcousticPath> paths(const platform::Value &value) {
    std::map<std::string, AcousticPath> out;
    const auto *entries = value.asDictionary();
    if (!entries)
        return out;
    for (const auto &[name, entry] : *entries) {
        AcousticPath path;
        auto delay = entry["delay"].asDouble().value_or(0);
        auto gain = entry["gain"].asDouble().value_or(0);
        // The check comes before the cast because converting a NaN or an out-of-range double to
        // uint32_t is undefined. An entry that fails it is still stored, with delay 0 and gain 0.
        if (std::isfinite(delay) && delay >= 0 && delay <= kMaximumPathDelay && std::isfinite(gain)) {
            path.delayFrames = static_cast<uint32_t>(delay);
            path.gain = gain;
        }
        out[name] = path;
    }
    return out;
}

} // namespace

AcousticModel AcousticModel::fromValue(const platform::Value &section) {
    AcousticModel model;
    model.outputs = paths(section["outputs"]);
    model.microphones = paths(section["microphones"]);
    const double noise = section["noise"].asDouble().value_or(0);
    model.noise = std::isfinite(noise) && noise > 0 ? noise : 0;
    model.seed = section["seed"].asUInt64().value_or(1);
    if (auto frames = section["cycleFrames"].asUInt64(); frames && *frames > 0 && *frames <= 1u << 20)
        model.cycleFrames = static_cast<uint32_t>(*frames);
    return model;
}

AcousticModel AcousticModel::current() { return fromValue(hardware::section("Audio")); }

AcousticRecorder::AcousticRecorder(AcousticModel model, uint64_t seed)
    : model_(std::move(model)), random_(seed) {
    // record() looks up a ring for every output of the model with at(), which throws if one is
    // absent, so all of them are made here.
    for (const auto &[name, path] : model_.outputs)
        history_[name].assign(kHistory, 0.0f);
}

void AcousticRecorder::play(const std::string &output, const float *samples, size_t frames) {
    // Outputs that are not playing get silence written, which keeps all rings in step and stops
    // old sound from returning when a ring wraps.
    for (auto &[name, ring] : history_) {
        const bool here = name == output;
        for (size_t i = 0; i < frames; ++i)
            ring[(played_ + i) & (kHistory - 1)] = here ? samples[i] : 0.0f;
    }
    played_ += frames;
}

void AcousticRecorder::record(const std::string &identifier, float *out, size_t frames) {
    auto mic = model_.microphones.find(identifier);
    const AcousticPath heard = mic == model_.microphones.end() ? AcousticPath{} : mic->second;
    std::fill(out, out + frames, 0.0f);
    // With fewer frames played than asked for, this starts at 0 instead of wrapping below it. With
    // 3,000 played and 1,024 asked for it is 1,976; a total delay of 500 then reads frames 1,476
    // to 2,499.
    const uint64_t first = played_ - std::min<uint64_t>(played_, frames);
    for (const auto &[name, path] : model_.outputs) {
        const double gain = path.gain * heard.gain;
        if (gain == 0)
            continue;
        const uint64_t delay = uint64_t(path.delayFrames) + heard.delayFrames;
        const auto &ring = history_.at(name);
        for (size_t i = 0; i < frames; ++i) {
            const uint64_t t = first + i;
            // Frames from before the first one played stay silent; the unsigned subtraction below
            // would otherwise wrap.
            if (t >= delay)
                out[i] += static_cast<float>(gain * ring[(t - delay) & (kHistory - 1)]);
        }
    }
    for (size_t i = 0; i < frames; ++i) {
        // Each noisy sample advances the generator, so a seed repeats the same result only for the
        // same sequence of record() calls.
        const double noisy = out[i] + (model_.noise > 0 ? model_.noise * gauss_(random_) : 0.0);
        out[i] = static_cast<float>(std::clamp(noisy, -1.0, 1.0));
    }
}

} // namespace audio
