// The WAVE reader, the band-pass filter against its formula, and the vector routines against plain
// double-precision sums.
#include <audio/biquad.h>
#include <audio/vector.h>
#include <audio/wave.h>

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <random>

namespace {

using namespace audio;

// Runs the sample-level audio code on its own, with no graph, thread or device. Wave bytes come
// from writeWave and go straight back into readWave, either untouched, for the layouts it must
// accept, or damaged at one spot, for the inputs it must refuse. The filter is driven block by
// block as a render cycle would drive it and its settled output level is compared with the design.
// The vector routines are compared with sums written out in the test. The tests share no state, so
// they can run in any order.
TEST(WaveReader, EveryIntegerAndFloatLayoutReadsChannelZero) {
    const std::vector<float> samples = {0.0f, 0.5f, -0.5f, 0.25f, -1.0f};
    struct Row {
        uint16_t bits;
        bool isFloat;
        uint16_t channels;
        float tolerance;
    };
    // The tolerances follow the step of each layout: 8 bits step by 1/128, so 1/64 allows two
    // steps, and 16 bits step by about 3e-5, so 1e-4 allows three. The float rows demand equality,
    // which works because the samples are exact binary fractions.
    for (const Row &row : {Row{8, false, 1, 1.0f / 64}, Row{16, false, 2, 1e-4f}, Row{24, false, 1, 1e-6f},
                           Row{32, false, 3, 1e-8f}, Row{32, true, 1, 0}, Row{64, true, 2, 0}}) {
        SCOPED_TRACE(std::to_string(row.bits) + (row.isFloat ? " float" : " int"));
        auto wave = readWave(writeWave(samples, row.bits, row.isFloat, 44100, row.channels));
        ASSERT_TRUE(wave.ok()) << wave.error().description();
        // A packet is one frame across the channels, so the three-channel row must also count 5,
        // not 15.
        EXPECT_EQ(wave->packetCount, samples.size());
        EXPECT_EQ(wave->channels, row.channels);
        for (size_t i = 0; i < samples.size(); ++i)
            EXPECT_NEAR(wave->samples[i], samples[i], row.tolerance) << i;
    }
}

TEST(WaveReader, RefusesOtherRatesFormatsTruncationAndHugeCounts) {
    const std::string good = writeWave({0.1f, 0.2f}, 16, false);
    // Overwrites bytes in place, so the length and the later offsets stay as they were and just
    // one field is wrong.
    auto patched = [&](size_t offset, std::string bytes) {
        std::string copy = good;
        copy.replace(offset, bytes.size(), bytes);
        return copy;
    };
    struct Row {
        const char *what;
        std::string bytes;
    };
    // The explicit length 2 keeps the zero byte that a plain C string would end at. The truncated
    // row loses one of its four data bytes while the header still promises four.
    const Row rows[] = {
        {"empty", ""},
        {"not RIFF", patched(0, "RIFX")},
        {"48 kHz", writeWave({0.1f}, 16, false, 48000)},
        {"12-bit", patched(34, std::string("\x0c\x00", 2))},
        {"A-law", patched(20, std::string("\x06\x00", 2))},
        {"data past the end", good.substr(0, good.size() - 1)},
        {"over 2^31 frames", patched(40, std::string("\xfe\xff\xff\xff", 4))},
        {"no data", good.substr(0, 36)},
    };
    for (const Row &row : rows)
        EXPECT_FALSE(readWave(row.bytes).ok()) << row.what;
}

// A sine through the filter, measured once it settled, against |H| of the design.
TEST(BandPassFilter, GainWithinATenthOfADecibelOfTheBiquadsFormula) {
    // The centre, then three octaves below it and three above (a factor of 8 each way).
    for (double hz : {2000.0, 250.0, 16000.0}) {
        BandPassFilter filter(2000, 4800);
        const size_t n = 44100;
        std::vector<float> in(n), out(n);
        for (size_t i = 0; i < n; ++i)
            in[i] = static_cast<float>(0.5 * std::sin(2 * std::numbers::pi * hz * double(i) / 44100));
        // 44100 is 43 blocks of 1024 and a last one of 68, hence the min.
        for (size_t at = 0; at < n; at += 1024) // in cycles, the state carried across
            filter.process(in.data() + at, out.data() + at, std::min<size_t>(1024, n - at));
        double power = 0;
        // The first half second is skipped as settling time. The rest holds whole periods at each
        // frequency (1000, 125 and 8000), so the mean is not skewed by a partial one.
        for (size_t i = n / 2; i < n; ++i)
            power += double(out[i]) * out[i];
        // A sine of amplitude A has mean square A²/2, so the root of twice the mean is A. Dividing
        // by the input's 0.5 gives the gain, and unity reads 0 dB.
        const double measured = 20 * std::log10(std::sqrt(2 * power / double(n - n / 2)) / 0.5);
        // The width is 4 octaves here and 4800 cents in the constructor: 1200 cents make an
        // octave.
        const double expected = 20 * std::log10(BandPassFilter::magnitude(hz, 2000, 4, 44100));
        EXPECT_NEAR(measured, expected, 0.1) << hz;
        if (hz == 2000) {
            EXPECT_NEAR(measured, 0, 0.1);
        }
    }
    // State left over from the first pulse would add its tail to the second response, so the two
    // must match exactly.
    BandPassFilter filter;
    std::vector<float> pulse(64, 0.0f), first(64), again(64);
    pulse[0] = 1;
    filter.process(pulse.data(), first.data(), 64);
    filter.reset();
    filter.process(pulse.data(), again.data(), 64);
    EXPECT_EQ(first, again);
}

TEST(VectorRoutines, CorrelationAndMaximumAgreeWithPlainSums) {
    std::mt19937 random(5);
    std::uniform_real_distribution<float> uniform(-1, 1);
    for (size_t lags : {1u, 15u, 16u, 1100u}) {
        const size_t taps = 333;
        // The last lag reads up to index lags + taps - 2, which this length covers.
        std::vector<float> signal(lags + taps), filter(taps), result(lags);
        for (auto &v : signal)
            v = uniform(random);
        for (auto &v : filter)
            v = uniform(random);
        convolve(signal.data(), 1, filter.data(), 1, result.data(), 1, lags, taps);
        std::vector<float> backwards(lags);
        // Starting at the last tap with stride -1 walks the filter backwards, which turns the
        // correlation into a true convolution.
        convolve(signal.data(), 1, filter.data() + taps - 1, -1, backwards.data(), 1, lags, taps);
        for (size_t k = 0; k < lags; ++k) {
            double sum = 0, reversed = 0;
            for (size_t p = 0; p < taps; ++p) {
                sum += double(signal[k + p]) * filter[p];
                reversed += double(signal[k + p]) * filter[taps - 1 - p];
            }
            EXPECT_NEAR(result[k], sum, 1e-4) << k;
            EXPECT_NEAR(backwards[k], reversed, 1e-4) << k;
        }
    }
    // The NaN must not win or hide later values, and of the two sevens the first, at index 1, is
    // reported.
    std::vector<float> values = {1, 7, NAN, 3, 7, 2, 0, 1, 6, 5, 4};
    float maximum = 0;
    size_t index = 99;
    maximumWithIndex(values.data(), values.size(), &maximum, &index);
    EXPECT_EQ(maximum, 7);
    EXPECT_EQ(index, 1u);
    // An empty input gives minus infinity, so 7 from the previous call must be overwritten.
    maximumWithIndex(values.data(), 0, &maximum, &index);
    EXPECT_TRUE(std::isinf(maximum) && maximum < 0);
}

} // namespace
