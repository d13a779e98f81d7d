// VKRBayesTest: which outputs and microphones work, from every measurement: every assignment of a
// failure mode to each output and microphone (a VKRPossibility) starts from its priors, is updated
// by each measurement's likelihood under it, and the most probable one (ties to the later) gives one
// status per component.
//
// Invariants: the failure-mode keys go in code-point order; at most kVKRMaximumPossibilities
// possibilities (K^(I+O) in 64-bit integers, checked before anything is allocated); every mode needs
// a numeric status. A run refused for either answers none (logged at level 3). Likelihoods are
// looked up once per measurement and pair of modes. During a run the probabilities live in one
// contiguous array, each measurement's division by the previous sum fused into its update (the
// same operations in the same order as dividing first), and reach the possibilities once at the end.
#pragma once

#include "VKRSignalData.h"

#include <foundation/value.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace Diagnostics {

inline constexpr uint64_t kVKRMaximumPossibilities = 1000000;

// One assignment of failure modes: the input assignment number a and the output one b, whose base-K
// digits (least significant for component 0) index the failure-mode keys.
class VKRBayesTest;

class VKRPossibility {
public:
    VKRPossibility() = default;
    VKRPossibility(uint64_t inputs, uint64_t outputs, const VKRBayesTest *owner)
        : inputs_(inputs), outputs_(outputs), owner_(owner) {}
    // The failure-mode key of a component, or none past the components.
    std::optional<std::string> getWorkingOfInput(size_t index) const;
    std::optional<std::string> getWorkingOfOutput(size_t index) const;
    uint64_t inputAssignment() const { return inputs_; }
    uint64_t outputAssignment() const { return outputs_; }
    double probability = 1.0;

private:
    uint64_t inputs_ = 0, outputs_ = 0;
    const VKRBayesTest *owner_ = nullptr;
};

class VKRBayesTest {
public:
    VKRBayesTest(uint32_t inputCount, uint32_t outputCount, platform::Value failureModes,
                 platform::Value initialDistribution);
    // The possibilities point at the object that made them.
    VKRBayesTest(const VKRBayesTest &) = delete;
    VKRBayesTest &operator=(const VKRBayesTest &) = delete;

    // {"input": [status...], "output": [status...]}, or none when refused.
    std::optional<platform::Value> runBayesTestWithTestCase(const std::vector<VKRDecibelResult> &testCase,
                                                            const platform::Value &probabilityData);

    const std::vector<std::string> &failKeys() const { return failKeys_; }
    const std::vector<VKRPossibility> &possibilities() const { return possibilities_; }
    bool constructPossibilities();
    uint32_t inputCount() const { return inputCount_; }
    uint32_t outputCount() const { return outputCount_; }
    // One measurement's update of every possibility (normalised, or reset to 0.1).
    void observeDBResult(const VKRDecibelResult &result);
    const VKRPossibility &mostLikely() const;
    platform::Value evaluateResults() const;
    // The mode of component j in assignment x: (x ÷ K^j) mod K.
    uint32_t digit(uint64_t assignment, uint32_t component) const;

private:
    // The update without the normalisation, which is left pending for the next update or the end.
    void multiplyInMeasurement(const VKRDecibelResult &result);
    void applyPendingNormalisation();
    void copyProbabilitiesToPossibilities();

    uint32_t inputCount_, outputCount_;
    platform::Value failureModes_, initialDistribution_;
    const platform::Value *probabilityData_ = nullptr; // the table of the run in progress
    std::vector<std::string> failKeys_;
    std::vector<int64_t> statuses_;
    std::vector<VKRPossibility> possibilities_;
    std::vector<double> probabilities_; // possibilities_' probabilities while a run goes on
    // What the previous update left for the next: divide by its sum, or start again from 0.1.
    double pendingSum_ = 1.0;
    bool pendingReset_ = false;
    bool pending_ = false;
    VKRPossibility empty_;
    uint64_t outputAssignments_ = 0;
    friend class VKRPossibility;
};

} // namespace Diagnostics
