// The decibel value of a 10 s recording (a sweep through the acoustic model: delay 2,400, gain 0.3,
// noise) by calculateCrossCorrelation: against np.correlate(r[1900:1900+P+1099], s[:P], "valid"),
// its maximum and 10·log10 on the same data in the same run, median of 5 each. The values must
// agree within 0.01 dB.
#include "../bench_timing.h"
#include "numpy_run.h"

#include <VKRSignalData.h>

#include <audio/acoustic_model.h>

#include <cmath>
#include <cstdio>
#include <numbers>

namespace {

// With 441,000 samples P is 438,000. The slice of r is P + 1,099 long, so 'valid' yields 1,100
// lags, and it ends at 440,999, just inside the recording. Lag 0 stands for a delay of 1,900,
// which puts the modelled delay of 2,400 at lag 500. The sorted times[2] is the median of five.
const char *kScript = R"PY(
import sys, time
import numpy as np
folder = sys.argv[1]
s = np.fromfile(folder + '/s.f32', dtype=np.float32)
r = np.fromfile(folder + '/r.f32', dtype=np.float32)
P = len(s) - 3000
times = []
for _ in range(5):
    t = time.perf_counter()
    c = np.correlate(r[1900:1900 + P + 1099], s[:P], 'valid')
    db = 10 * np.log10(c.max())
    times.append(time.perf_counter() - t)
times.sort()
print('%.9f %.6f %d' % (times[2], db, len(c)))
)PY";

} // namespace

int main() {
    const size_t n = 441000;
    auto source = std::make_shared<std::vector<float>>(n);
    // k is ln 16, about 2.77. The derivative of the phase gives a frequency of f0 · exp(k · i /
    // n), so the sweep rises exponentially from 500 Hz to 8,000 Hz over the 10 s.
    const double f0 = 500, f1 = 8000, seconds = double(n) / 44100, k = std::log(f1 / f0);
    for (size_t i = 0; i < n; ++i)
        (*source)[i] = static_cast<float>(0.5 * std::sin(2 * std::numbers::pi * f0 * seconds / k *
                                                         (std::exp(k * double(i) / double(n)) - 1)));
    audio::AcousticModel model;
    model.outputs["receiver"] = {2400, 0.3};
    model.microphones["bott"] = {0, 1.0};
    model.noise = 0.001;
    audio::AcousticRecorder recorder(model, 11);
    auto received = std::make_shared<std::vector<float>>(n);
    // Playing and recording alternate in blocks of 1,024 with the play first, so both sides
    // advance by the same frames; the last block has 441,000 - 430 · 1,024 = 680.
    for (size_t at = 0; at < n; at += 1024) {
        const size_t frames = std::min<size_t>(1024, n - at);
        recorder.play("receiver", source->data() + at, frames);
        recorder.record("bott", received->data() + at, frames);
    }
    Diagnostics::VKRSignalData signal(source, received, Diagnostics::kVKRMinimumDelay,
                                      Diagnostics::kVKRMaximumDelay, float(n), 0, 0, "sweep.wav");

    bench::AudioScratch scratch;
    scratch.writeArray("s.f32", *source);
    scratch.writeArray("r.f32", *received);
    double numpy = 0, numpyDB = 0;
    size_t lags = 0;
    // An empty or partial answer yields fewer than three fields. The lag count guards the bounds
    // in the script: a slice one sample shorter would give 1,099.
    if (std::sscanf(scratch.python(kScript).c_str(), "%lf %lf %zu", &numpy, &numpyDB, &lags) != 3 ||
        lags != 1100) {
        std::fprintf(stderr, "bench audio_xcorr: the NumPy run answered nothing usable\n");
        return 1;
    }
    float ours = 0;
    std::vector<double> times;
    for (int i = 0; i < 5; ++i)
        times.push_back(bench::secondsOf(
            [&] { ours = Diagnostics::VKRAudioCalculation::calculateCrossCorrelation(signal); }));
    const double oursSeconds = bench::median(times);
    // As the value is 10·log10 of the peak, 0.01 dB lets the two peaks differ by about 0.23 %.
    if (std::fabs(double(ours) - numpyDB) > 0.01) {
        std::fprintf(stderr, "bench audio_xcorr: %.4f dB against NumPy's %.4f dB\n", double(ours), numpyDB);
        return 1;
    }
    std::printf("bench audio_xcorr: ratio %.2f (ours %.1f ms, numpy %.1f ms; %.3f dB both)\n",
                numpy / oursSeconds, oursSeconds * 1e3, numpy * 1e3, double(ours));
    return 0;
}
