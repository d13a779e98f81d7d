// The cross-correlation over the delay window and the Bayesian inference: the order of the
// possibilities, the updates and their reset, ties, the truncated decibel keys and the limits.
#include <VKRBayesTest.h>
#include <VKRSignalData.h>

#include <gtest/gtest.h>

#include <cmath>
#include <random>

namespace {

using namespace Diagnostics;
using platform::Value;

// Checks the two numeric steps of the audio test on made-up data: the level worked out from a
// played and a received signal, and the run that turns a list of levels into a status for each
// microphone and output. The level test delays seeded noise by a known lag, so the right answer is
// the noise's own energy. The Bayes tests build a probability table, pass measurements to
// runBayesTestWithTestCase and read the answer or possibilities(). A table key is a measurement's
// stringValue() followed by the output's mode and then the input's.
std::shared_ptr<std::vector<float>> noise(size_t n, unsigned seed) {
    std::mt19937 random(seed);
    std::normal_distribution<float> gauss(0, 0.3f);
    auto out = std::make_shared<std::vector<float>>(n);
    for (auto &v : *out)
        v = gauss(random);
    return out;
}

TEST(AudioCalculation, TheBestLagInsideTheWindowGivesTheLevel) {
    const size_t n = 20000;
    auto source = noise(n, 1);
    double energy = 0;
    // The sum stops kVKRMaximumDelay samples early, so that a source sample delayed by up to that
    // much still falls inside the received buffer. That makes one reference energy valid for all
    // the rows inside the window.
    for (size_t p = 0; p < n - kVKRMaximumDelay; ++p)
        energy += double((*source)[p]) * (*source)[p];
    struct Row {
        size_t delay;
        bool inside;
    };
    for (const Row &row :
         {Row{2000, true}, Row{1900, true}, Row{2999, true}, Row{1800, false}, Row{3100, false}}) {
        SCOPED_TRACE(row.delay);
        auto received = std::make_shared<std::vector<float>>(n, 0.0f);
        // A pure shift with gain 1: at the matching lag each product is a sample squared, so the
        // correlation equals the energy above. The first row.delay samples stay zero.
        for (size_t i = row.delay; i < n; ++i)
            (*received)[i] = (*source)[i - row.delay];
        VKRSignalData signal(source, received, kVKRMinimumDelay, kVKRMaximumDelay, float(n), 1, 2,
                             "tone.wav");
        const float decibels = VKRAudioCalculation::calculateCrossCorrelation(signal);
        // Noise does not resemble itself at another lag, so when the true delay lies outside the
        // window the best lag found must come out more than 10 dB lower.
        if (row.inside)
            EXPECT_NEAR(decibels, 10 * std::log10(energy), 0.01);
        else
            EXPECT_LT(decibels, 10 * std::log10(energy) - 10);
    }
    // With nothing received the correlation is zero at each lag and has no logarithm, so the
    // result has to be exactly the no-signal constant.
    VKRSignalData silent(source, std::make_shared<std::vector<float>>(n, 0.0f), kVKRMinimumDelay,
                         kVKRMaximumDelay, float(n), 0, 0, "tone.wav");
    EXPECT_EQ(VKRAudioCalculation::calculateCrossCorrelation(silent), kVKRNoSignalDecibels);
    // The constructor takes the input first, but the string puts the output first: input 2 and
    // output 1 give "1,2". The table keys depend on this order.
    EXPECT_EQ(VKRDecibelResult(2, 1, "tone.wav", 0).stringValue(), "1,2,tone.wav");
}

Value modes2() { return Value::dictionary({{"dead", 2}, {"working", 0}}); }

// With k modes, possibility n holds the output modes in n % k^outputs and the input modes in n /
// k^outputs, one base-k digit per component. Here k is 2 with dead = 0 and working = 1, so index 1
// changes output 0 alone and index 4 = 2^2 changes input 0 alone.
TEST(BayesTest, PossibilitiesCountInBaseKWithMicrophoneZeroLeastSignificant) {
    VKRBayesTest bayes(3, 2, modes2(), Value::dictionary());
    ASSERT_TRUE(bayes.constructPossibilities());
    const auto &all = bayes.possibilities();
    // Three inputs and two outputs with two modes each: 2^5 = 32.
    ASSERT_EQ(all.size(), 32u);
    EXPECT_EQ(bayes.failKeys(), (std::vector<std::string>{"dead", "working"}));
    for (size_t j = 0; j < 3; ++j)
        EXPECT_EQ(all[0].getWorkingOfInput(j), "dead");
    EXPECT_EQ(all[1].getWorkingOfOutput(0), "working");
    EXPECT_EQ(all[1].getWorkingOfOutput(1), "dead");
    EXPECT_EQ(all[1].getWorkingOfInput(0), "dead");
    EXPECT_EQ(all[4].getWorkingOfInput(0), "working") << "the next input assignment after four outputs";
    // Inputs are numbered 0 to 2 here; an index past the count gives nullopt.
    EXPECT_EQ(all[0].getWorkingOfInput(3), std::nullopt);
}

TEST(BayesTest, UpdatesResetsTiesAndTruncatedKeys) {
    // One microphone, one output. The table says a high level means both work.
    auto table = [](const char *working, const char *dead) {
        Value t = Value::dictionary();
        for (const char *o : {"working", "dead"})
            for (const char *i : {"working", "dead"}) {
                // Only the pair with both parts working favours the high level. The other three
                // pairs share one distribution, so a low level cannot tell which part is dead.
                const bool both = std::string(o) == "working" && std::string(i) == "working";
                (*t.asDictionary())[std::string("0,0,a.wav,") + o + "," + i] =
                    Value::dictionary({{both ? working : dead, 0.9}, {both ? dead : working, 0.1}});
            }
        return t;
    };
    const Value priors = Value::dictionary({{"working", 0.9}, {"dead", 0.1}});
    const Value modes = Value::dictionary({{"working", 0}, {"dead", 2}});
    struct Row {
        const char *what;
        std::vector<float> levels;
        Value input, output;
    };
    // The priors give 0.81 to both working, 0.09 to each case with one dead part and 0.01 to both
    // dead. A level of 30.7 looks up "30" and leaves 0.81 × 0.9 = 0.729 against 0.009 and 0.001.
    // Two lookups of "0" give 0.81 × 0.1 × 0.1 = 0.0081 for both working but 0.09 × 0.9 × 0.9 =
    // 0.0729 for each case with one dead part.
    const Row rows[] = {
        {"no measurements: the priors", {}, Value::array({0}), Value::array({0})},
        {"a strong level", {30.7f}, Value::array({0}), Value::array({0})},
        // -0.9 and 0.9 both look up the key 0, which blames one part: "input dead" and "output dead"
        // tie, and the later possibility (input working, output dead) wins.
        {"keys truncated toward zero", {-0.9f, 0.9f}, Value::array({0}), Value::array({2})},
        // 40 is in no entry: everything learnt is dropped and all four tie; the last one (both
        // working) wins.
        {"an unknown level resets to a tie", {0.5f, 40.0f}, Value::array({0}), Value::array({0})},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.what);
        VKRBayesTest bayes(1, 1, modes, priors);
        std::vector<VKRDecibelResult> measurements;
        for (float level : row.levels)
            measurements.emplace_back(0, 0, "a.wav", level);
        auto answer = bayes.runBayesTestWithTestCase(measurements, table("30", "0"));
        ASSERT_TRUE(answer);
        EXPECT_EQ((*answer)["input"], row.input);
        EXPECT_EQ((*answer)["output"], row.output);
    }
}

// The size limit lies between 5^7 = 78125, which must run, and 5^9 = 1953125, which must be
// refused before any possibility is built. 5^80 does not fit in 64 bits, so the count itself has
// to be guarded: a wrapped product could look small enough.
TEST(BayesTest, RefusesNoModesNonNumericStatusesAndTooManyPossibilities) {
    const Value five = Value::dictionary({{"a", 0}, {"b", 1}, {"c", 2}, {"d", 3}, {"e", 4}});
    EXPECT_FALSE(
        VKRBayesTest(2, 1, Value::dictionary(), Value()).runBayesTestWithTestCase({}, Value::dictionary()));
    EXPECT_FALSE(VKRBayesTest(1, 1, Value::dictionary({{"a", "zero"}}), Value())
                     .runBayesTestWithTestCase({}, Value::dictionary()));
    VKRBayesTest huge(5, 4, five, Value());
    EXPECT_FALSE(huge.runBayesTestWithTestCase({}, Value::dictionary())) << "5^9 possibilities";
    EXPECT_TRUE(huge.possibilities().empty());
    EXPECT_FALSE(VKRBayesTest(40, 40, five, Value()).runBayesTestWithTestCase({}, Value::dictionary()))
        << "overflow caught";
    // Null priors, an empty table and no measurements are still a valid run.
    VKRBayesTest fits(4, 3, five, Value());
    EXPECT_TRUE(fits.runBayesTestWithTestCase({}, Value::dictionary()));
    EXPECT_EQ(fits.possibilities().size(), 78125u);
}

TEST(BayesTest, ARunGivesTheNumbersOfNormalisingAfterEveryMeasurement) {
    // The run folds each normalisation into the next update; an update at a time, normalised at
    // once, must give the very same numbers, through resets (a level no entry has, a microphone past
    // the count) too.
    const std::vector<std::string> keys = {"dead", "weak", "working"};
    // The position of a mode in keys is its digit in the possibility index, so keys must be in the
    // order the run uses.
    const Value modes = Value::dictionary({{"dead", 2}, {"weak", 3}, {"working", 0}});
    const std::vector<double> prior = {0.2, 0.1, 0.7};
    const Value priors = Value::dictionary({{"dead", 0.2}, {"weak", 0.1}, {"working", 0.7}});
    const uint32_t inputs = 3, outputs = 2, k = 3;
    std::mt19937 random(5);
    // The lower bound keeps the table entries above zero, so a sum of zero can only come from a
    // missing entry.
    std::uniform_real_distribution<double> unit(0.01, 1.0);
    Value table = Value::dictionary();
    for (uint32_t o = 0; o < outputs; ++o)
        for (uint32_t i = 0; i < inputs; ++i)
            for (const auto &om : keys)
                for (const auto &im : keys) {
                    Value entry = Value::dictionary();
                    for (int db = 0; db < 5; ++db)
                        entry.set(std::to_string(db), unit(random));
                    table.set(std::to_string(o) + "," + std::to_string(i) + ",a.wav," + om + "," + im, entry);
                }
    std::vector<VKRDecibelResult> measurements;
    // The input follows the running count modulo 3 while the output alternates, so six
    // measurements in a row cover the six pairs. Only decibel keys 0 to 4 exist, so 9.0 forces a
    // reset.
    for (float level : {1.5f, 3.2f, 9.0f, 0.4f, 2.0f, 4.9f})
        for (uint32_t o = 0; o < outputs; ++o)
            measurements.emplace_back(static_cast<uint32_t>(measurements.size() % inputs), o, "a.wav", level);
    // Level 1 is in the table, so it is microphone 7 alone that causes this reset. It falls
    // between the two 0.4 measurements, and five more follow it.
    measurements.insert(measurements.begin() + 7, VKRDecibelResult(7, 0, "a.wav", 1));

    // Takes one base-k digit: assignment 5, component 1 gives 5 / 3 = 1, then 1 % 3 = 1, "weak".
    auto mode = [&](uint64_t assignment, uint32_t component) {
        for (uint32_t j = 0; j < component; ++j)
            assignment /= k;
        return static_cast<uint32_t>(assignment % k);
    };
    const uint64_t columns = 9; // k^outputs
    std::vector<double> expected(27 * columns, 1.0);
    // The comparison at the end is exact, and floating-point products can round differently in
    // another order, so the order of these factors matters.
    for (uint64_t n = 0; n < expected.size(); ++n) {
        for (uint32_t j = 0; j < inputs; ++j)
            expected[n] *= prior[mode(n / columns, j)];
        for (uint32_t j = 0; j < outputs; ++j)
            expected[n] *= prior[mode(n % columns, j)];
    }
    for (const auto &m : measurements) {
        double sum = 0;
        for (uint64_t n = 0; n < expected.size(); ++n) {
            const std::string key = m.stringValue() + "," + keys[mode(n % columns, m.outputID())] + "," +
                                    keys[mode(n / columns, m.inputID())];
            expected[n] *= m.inputID() < inputs
                               ? table[key][std::to_string(int(m.decibelValue()))].asDouble().value_or(0)
                               : 0;
            sum += expected[n];
        }
        // A zero sum has nothing to normalise, so each possibility restarts at 0.1, priors
        // included. These do not add up to 1, but the next division by the sum corrects that.
        for (auto &p : expected)
            p = sum > 0 ? p / sum : 0.1;
    }
    VKRBayesTest bayes(inputs, outputs, modes, priors);
    ASSERT_TRUE(bayes.runBayesTestWithTestCase(measurements, table));
    ASSERT_EQ(bayes.possibilities().size(), expected.size());
    // If all were still exactly 0.1, the run would have ended on a reset and the equality above
    // would show nothing about later updates.
    size_t resets = 0;
    for (size_t n = 0; n < expected.size(); ++n) {
        EXPECT_EQ(bayes.possibilities()[n].probability, expected[n]) << n;
        resets += expected[n] == 0.1;
    }
    EXPECT_LT(resets, expected.size()) << "the measurements after the reset count";
}

} // namespace
