/*
 * Infers the most probable failure mode of each microphone and output from decibel measurements.
 * runBayesTestWithTestCase lists every combination of modes with its prior, multiplies in the
 * likelihood of each measurement, normalises, and reads the statuses off the best combination.
 * Combinations are numbered, and digit() extracts a component's mode from such a number.
 * Probabilities are worked on in a plain array and copied into the possibilities at the end, so
 * mostLikely sees nothing before that copy. Normalisation is deferred: one update leaves its sum
 * behind and the next one divides by it.
 */
#include "VKRBayesTest.h"

#include <VKRLogging.h>

#include <cmath>
#include <limits>

namespace Diagnostics {

using platform::Value;

std::optional<std::string> VKRPossibility::getWorkingOfInput(size_t index) const {
    // Without an owner or with an index past the components there is no mode to name. The answer
    // is the mode's key, not its status number, and is looked up in the owner, which therefore has
    // to outlive the possibility.
    if (!owner_ || index >= owner_->inputCount_)
        return std::nullopt;
    return owner_->failKeys_[owner_->digit(inputs_, static_cast<uint32_t>(index))];
}

std::optional<std::string> VKRPossibility::getWorkingOfOutput(size_t index) const {
    if (!owner_ || index >= owner_->outputCount_)
        return std::nullopt;
    return owner_->failKeys_[owner_->digit(outputs_, static_cast<uint32_t>(index))];
}

VKRBayesTest::VKRBayesTest(uint32_t inputCount, uint32_t outputCount, Value failureModes,
                           Value initialDistribution)
    : inputCount_(inputCount), outputCount_(outputCount), failureModes_(std::move(failureModes)),
      initialDistribution_(std::move(initialDistribution)) {
    // The order fixed here gives the digits their meaning: digit d stands for failKeys_[d] and
    // statuses_[d].
    if (const auto *modes = failureModes_.asDictionary())
        for (const auto &[key, status] : *modes) // the dictionary's code-point order
            failKeys_.push_back(key);
}

namespace {

// K^n in 64 bits; none past the limit.
std::optional<uint64_t> power(uint64_t k, uint64_t n, uint64_t limit) {
    uint64_t result = 1;
    for (uint64_t i = 0; i < n; ++i) {
        // Testing before multiplying avoids overflow. With k = 3 and a limit of 100, limit / k is
        // 33: 27 passes and gives 81, but 81 does not, so the fifth factor yields none.
        if (k != 0 && result > limit / k)
            return std::nullopt;
        result *= k;
    }
    return result;
}

// One row of possibilities times its factors, after the previous update's division (or its reset
// to 0.1), each added to the running sum in element order.
double updateRow(double *p, const double *factor, uint64_t n, double divisor, double sum) {
    for (uint64_t b = 0; b < n; ++b) {
        p[b] = p[b] / divisor * factor[b];
        sum += p[b];
    }
    return sum;
}

// Used when the previous update left no usable sum: the old values are replaced by 0.1, so the
// earlier measurements and the priors no longer count.
double restartRow(double *p, const double *factor, uint64_t n, double sum) {
    for (uint64_t b = 0; b < n; ++b) {
        p[b] = 0.1 * factor[b];
        sum += p[b];
    }
    return sum;
}

} // namespace

bool VKRBayesTest::constructPossibilities() {
    possibilities_.clear();
    probabilities_.clear();
    statuses_.clear();
    pending_ = pendingReset_ = false;
    pendingSum_ = 1.0;
    const uint64_t k = failKeys_.size();
    if (k == 0) {
        VKRLogf(kVKRLogError, "Bayes test: no failure modes");
        return false;
    }
    for (const auto &key : failKeys_) {
        auto status = failureModes_[key].asDouble();
        if (!status || !std::isfinite(*status)) {
            VKRLogf(kVKRLogError, "Bayes test: the failure mode %@ has no status number", key);
            return false;
        }
        // The fraction is cut off, so a status of 2.9 becomes 2.
        statuses_.push_back(static_cast<int64_t>(*status));
    }
    auto inputs = power(k, inputCount_, kVKRMaximumPossibilities);
    auto outputs = power(k, outputCount_, kVKRMaximumPossibilities);
    // Dividing the limit avoids computing a product that might overflow; outputs is at least 1
    // because k is not 0 here.
    if (!inputs || !outputs || *inputs > kVKRMaximumPossibilities / *outputs) {
        VKRLogf(kVKRLogError, "Bayes test: more than %d possibilities",
                static_cast<int>(kVKRMaximumPossibilities));
        return false;
    }
    // A mode without a prior gets 1.0. The priors need not add up to 1, as the first update's sum
    // normalises them.
    std::vector<double> priors(k, 1.0);
    for (size_t m = 0; m < k; ++m)
        if (auto prior = initialDistribution_[failKeys_[m]].asDouble())
            priors[m] = *prior;
    possibilities_.reserve(*inputs * *outputs);
    probabilities_.reserve(*inputs * *outputs);
    outputAssignments_ = *outputs;
    // Each output assignment's priors, component by component, worked out once.
    std::vector<double> outputPriors(*outputs * outputCount_);
    for (uint64_t b = 0; b < *outputs; ++b)
        for (uint32_t j = 0; j < outputCount_; ++j)
            outputPriors[b * outputCount_ + j] = priors[digit(b, j)];
    for (uint64_t a = 0; a < *inputs; ++a) {
        double inputPrior = 1.0;
        for (uint32_t j = 0; j < inputCount_; ++j)
            inputPrior *= priors[digit(a, j)];
        for (uint64_t b = 0; b < *outputs; ++b) {
            // Both vectors are filled in the same order, so the entry for a and b is at a *
            // outputs + b. With two modes, two inputs and one output there are 4 * 2 = 8 entries,
            // and a = 3, b = 1 is at index 7.
            VKRPossibility possibility(a, b, this);
            // The inputs' priors, then the outputs', in component order.
            possibility.probability = inputPrior;
            for (uint32_t j = 0; j < outputCount_; ++j)
                possibility.probability *= outputPriors[b * outputCount_ + j];
            possibilities_.push_back(possibility);
            probabilities_.push_back(possibility.probability);
        }
    }
    return true;
}

void VKRBayesTest::multiplyInMeasurement(const VKRDecibelResult &result) {
    const double value = result.decibelValue();
    // The table is keyed by whole decibels cut towards zero, so -37.8 is looked up as "-37"; a
    // value that is not finite is looked up as "-200".
    const double truncated = std::isfinite(value) ? std::trunc(value) : -200;
    const std::string decibels = std::to_string(static_cast<int64_t>(truncated));
    const size_t k = failKeys_.size();
    // One look-up per pair of modes (output mode, input mode).
    std::vector<double> likelihood(k * k, 0.0);
    const std::string name = result.stringValue();
    for (size_t o = 0; o < k; ++o)
        for (size_t i = 0; i < k; ++i) {
            static const Value kNone;
            // The key is the measurement's name, the output's mode and the input's mode, joined by
            // commas in that order; swapping the modes would read another entry.
            const Value &entry = probabilityData_
                                     ? (*probabilityData_)[name + "," + failKeys_[o] + "," + failKeys_[i]]
                                     : kNone;
            // A missing entry counts as likelihood 0 and so rules out the combinations with that
            // pair of modes.
            const double l = entry[decibels].asDouble().value_or(0);
            likelihood[o * k + i] = std::isfinite(l) ? l : 0;
        }
    pending_ = true;
    const uint32_t output = result.outputID(), input = result.inputID();
    if (output >= outputCount_ || input >= inputCount_ || probabilities_.empty()) {
        // Every possibility would be 0: the sum says start again.
        pendingReset_ = true;
        return;
    }
    // Possibilities run input assignment by input assignment, each over every output assignment,
    // so each input mode has one row of factors over the output assignments.
    const uint64_t columns = outputAssignments_;
    // Combinations that agree on the measured input's mode share a row. With k = 2, one output and
    // likelihoods 0.9, 0.2, 0.1, 0.4, the row of input mode 0 is 0.9, 0.1 and that of mode 1 is
    // 0.2, 0.4.
    std::vector<double> rows(k * columns);
    for (size_t inputMode = 0; inputMode < k; ++inputMode)
        for (uint64_t b = 0; b < columns; ++b)
            rows[inputMode * columns + b] = likelihood[digit(b, output) * k + inputMode];
    const uint64_t inputAssignments = probabilities_.size() / columns;
    double *p = probabilities_.data();
    double sum = 0;
    // The previous update's normalisation (or reset) is done here, before the multiplication, as a
    // pass of its own would.
    const bool reset = pendingReset_;
    // Read before the loop, because pendingSum_ is overwritten with this update's own sum
    // afterwards.
    const double divisor = pendingSum_;
    // No call inside the loop below, so the running sum stays in a register.
    std::vector<uint32_t> inputModes(inputAssignments);
    for (uint64_t a = 0; a < inputAssignments; ++a)
        inputModes[a] = digit(a, input);
    for (uint64_t a = 0; a < inputAssignments; ++a, p += columns) {
        const double *factor = &rows[inputModes[a] * columns];
        sum = reset ? restartRow(p, factor, columns, sum) : updateRow(p, factor, columns, divisor, sum);
    }
    // A sum of 0, infinity or NaN cannot be divided by, so the next step starts from 0.1
    // everywhere instead.
    pendingReset_ = !(sum > 0 && std::isfinite(sum));
    pendingSum_ = pendingReset_ ? 1.0 : sum;
}

// Carries out what the last update left pending, as no further update follows to do it. Without a
// measurement nothing is pending and the priors stay as they are.
void VKRBayesTest::applyPendingNormalisation() {
    if (!pending_)
        return;
    for (auto &p : probabilities_)
        p = pendingReset_ ? 0.1 : p / pendingSum_;
    pending_ = pendingReset_ = false;
    pendingSum_ = 1.0;
}

void VKRBayesTest::copyProbabilitiesToPossibilities() {
    for (size_t n = 0; n < possibilities_.size(); ++n)
        possibilities_[n].probability = probabilities_[n];
}

void VKRBayesTest::observeDBResult(const VKRDecibelResult &result) {
    multiplyInMeasurement(result);
    applyPendingNormalisation();
    copyProbabilitiesToPossibilities();
}

const VKRPossibility &VKRBayesTest::mostLikely() const {
    const VKRPossibility *best = &empty_;
    double highest = 0;
    for (const auto &p : possibilities_)
        if (p.probability >= highest) {
            highest = p.probability;
            best = &p;
        }
    return *best;
}

// The assignment is a number in base k with component 0 as its lowest digit. With k = 3,
// assignment 7 has digit 1 for component 0 and digit 2 for component 1.
uint32_t VKRBayesTest::digit(uint64_t assignment, uint32_t component) const {
    const uint64_t k = failKeys_.size();
    for (uint32_t j = 0; j < component; ++j)
        assignment /= k;
    return static_cast<uint32_t>(assignment % k);
}

Value VKRBayesTest::evaluateResults() const {
    const VKRPossibility &best = mostLikely();
    const bool any = !possibilities_.empty();
    Value::Array inputs, outputs;
    // The place in the array is the component's ID. Without possibilities every status is 0, since
    // statuses_ may be empty then.
    for (uint32_t j = 0; j < outputCount_; ++j)
        outputs.push_back(Value(any ? statuses_[digit(best.outputAssignment(), j)] : int64_t(0)));
    for (uint32_t j = 0; j < inputCount_; ++j)
        inputs.push_back(Value(any ? statuses_[digit(best.inputAssignment(), j)] : int64_t(0)));
    return Value::dictionary({{"input", Value(std::move(inputs))}, {"output", Value(std::move(outputs))}});
}

std::optional<Value> VKRBayesTest::runBayesTestWithTestCase(const std::vector<VKRDecibelResult> &testCase,
                                                            const Value &probabilityData) {
    if (!constructPossibilities())
        return std::nullopt;
    // The table is borrowed from the caller for this call, so the pointer is cleared again before
    // returning.
    probabilityData_ = &probabilityData;
    for (const auto &result : testCase)
        multiplyInMeasurement(result);
    applyPendingNormalisation();
    copyProbabilitiesToPossibilities();
    probabilityData_ = nullptr;
    return evaluateResults();
}

} // namespace Diagnostics
