/*
 * Filters a signal around a centre frequency with a second-order recursion. The constructor and
 * both setters recompute the coefficients through design(), while process() carries the last two
 * inputs and outputs from call to call, so a signal can be fed in blocks. Changing a setting
 * leaves that history in place, and magnitude() evaluates the same coefficients without a filter
 * object.
 */
#include <audio/biquad.h>

#include <cmath>
#include <complex>
#include <numbers>

namespace audio {
namespace {

struct Coefficients {
    double b0, b2, a1, a2; // normalised by a0; b1 = 0
};

Coefficients bandPass(double centreHz, double octaves, double rate) {
    // Keeps w0 below pi, where sin(w0) would reach zero in the division that follows. At 44,100 Hz
    // the centre is capped at 21,609 Hz.
    const double nyquistSafe = std::min(centreHz, rate * 0.49);
    const double w0 = 2 * std::numbers::pi * nyquistSafe / rate;
    const double alpha = std::sin(w0) * std::sinh(std::log(2.0) / 2 * octaves * w0 / std::sin(w0));
    const double a0 = 1 + alpha;
    return {alpha / a0, -alpha / a0, -2 * std::cos(w0) / a0, (1 - alpha) / a0};
}

} // namespace

BandPassFilter::BandPassFilter(double centreHz, double bandwidthCents, double sampleRate)
    : centre_(centreHz), cents_(bandwidthCents), rate_(sampleRate) {
    design();
}

void BandPassFilter::setCentre(double hz) {
    centre_ = hz;
    design();
}

void BandPassFilter::setBandwidthCents(double cents) {
    cents_ = cents;
    design();
}

void BandPassFilter::design() {
    // 1,200 cents make an octave, so the default 4,800 gives a bandwidth of 4 octaves.
    auto c = bandPass(centre_, cents_ / 1200.0, rate_);
    b0_ = c.b0;
    b2_ = c.b2;
    a1_ = c.a1;
    a2_ = c.a2;
}

void BandPassFilter::process(const float *in, float *out, size_t frames) {
    double x1 = x1_, x2 = x2_, y1 = y1_, y2 = y2_;
    for (size_t i = 0; i < frames; ++i) {
        const double x = in[i];
        const double y = b0_ * x + b2_ * x2 - a1_ * y1 - a2_ * y2;
        // The older value is overwritten first, otherwise both would end up holding the newest
        // one. As in[i] has been read by now, in and out may be the same buffer.
        x2 = x1;
        x1 = x;
        y2 = y1;
        y1 = y;
        out[i] = static_cast<float>(y);
    }
    x1_ = x1;
    x2_ = x2;
    y1_ = y1;
    y2_ = y2;
}

void BandPassFilter::reset() { x1_ = x2_ = y1_ = y2_ = 0; }

double BandPassFilter::magnitude(double hz, double centreHz, double bandwidthOctaves, double sampleRate) {
    auto c = bandPass(centreHz, bandwidthOctaves, sampleRate);
    // A delay of one sample at this frequency, as a point on the unit circle; its square is the
    // delay of two.
    const std::complex<double> z1 = std::polar(1.0, -2 * std::numbers::pi * hz / sampleRate);
    const std::complex<double> z2 = z1 * z1;
    return std::abs((c.b0 + c.b2 * z2) / (1.0 + c.a1 * z1 + c.a2 * z2));
}

} // namespace audio
