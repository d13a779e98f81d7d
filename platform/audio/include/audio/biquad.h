// The band-pass filter: a biquad with constant skirt shape and unity gain at its centre frequency
// f0, its bandwidth in octaves (cents ÷ 1,200) between the -3 dB points. The state is double
// precision, one per channel, kept across calls and cleared by reset().
#pragma once

#include <cstddef>

namespace audio {

class BandPassFilter {
public:
    BandPassFilter(double centreHz = 2000, double bandwidthCents = 4800, double sampleRate = 44100);

    void setCentre(double hz);
    void setBandwidthCents(double cents);
    double centre() const { return centre_; }
    double bandwidthCents() const { return cents_; }

    void process(const float *in, float *out, size_t frames);
    void reset();

    // |H| of this design at `hz` (the formula the filter realises).
    static double magnitude(double hz, double centreHz, double bandwidthOctaves, double sampleRate);

private:
    void design();
    double centre_, cents_, rate_;
    double b0_ = 0, b2_ = 0, a1_ = 0, a2_ = 0;
    double x1_ = 0, x2_ = 0, y1_ = 0, y2_ = 0;
};

} // namespace audio
