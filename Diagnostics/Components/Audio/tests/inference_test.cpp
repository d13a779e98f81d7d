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
        for (size_t i = row.delay; i < n; ++i)
            (*received)[i] = (*source)[i - row.delay];
        VKRSignalData signal(source, received, kVKRMinimumDelay, kVKRMaximumDelay, float(n), 1, 2,
                             "tone.wav");
        const float decibels = VKRAudioCalculation::calculateCrossCorrelation(signal);
        if (row.inside)
            EXPECT_NEAR(decibels, 10 * std::log10(energy), 0.01);
        else
            EXPECT_LT(decibels, 10 * std::log10(energy) - 10);
    }
    VKRSignalData silent(source, std::make_shared<std::vector<float>>(n, 0.0f), kVKRMinimumDelay,
                         kVKRMaximumDelay, float(n), 0, 0, "tone.wav");
    EXPECT_EQ(VKRAudioCalculation::calculateCrossCorrelation(silent), kVKRNoSignalDecibels);
    EXPECT_EQ(VKRDecibelResult(2, 1, "tone.wav", 0).stringValue(), "1,2,tone.wav");
}

Value modes2() { return Value::dictionary({{"dead", 2}, {"working", 0}}); }

TEST(BayesTest, PossibilitiesCountInBaseKWithMicrophoneZeroLeastSignificant) {
    VKRBayesTest bayes(3, 2, modes2(), Value::dictionary());
    ASSERT_TRUE(bayes.constructPossibilities());
    const auto &all = bayes.possibilities();
    ASSERT_EQ(all.size(), 32u);
    EXPECT_EQ(bayes.failKeys(), (std::vector<std::string>{"dead", "working"}));
    for (size_t j = 0; j < 3; ++j)
        EXPECT_EQ(all[0].getWorkingOfInput(j), "dead");
    EXPECT_EQ(all[1].getWorkingOfOutput(0), "working");
    EXPECT_EQ(all[1].getWorkingOfOutput(1), "dead");
    EXPECT_EQ(all[1].getWorkingOfInput(0), "dead");
    EXPECT_EQ(all[4].getWorkingOfInput(0), "working") << "the next input assignment after four outputs";
    EXPECT_EQ(all[0].getWorkingOfInput(3), std::nullopt);
}

TEST(BayesTest, UpdatesResetsTiesAndTruncatedKeys) {
    // One microphone, one output. The table says a high level means both work.
    auto table = [](const char *working, const char *dead) {
        Value t = Value::dictionary();
        for (const char *o : {"working", "dead"})
            for (const char *i : {"working", "dead"}) {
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
    VKRBayesTest fits(4, 3, five, Value());
    EXPECT_TRUE(fits.runBayesTestWithTestCase({}, Value::dictionary()));
    EXPECT_EQ(fits.possibilities().size(), 78125u);
}

} // namespace
