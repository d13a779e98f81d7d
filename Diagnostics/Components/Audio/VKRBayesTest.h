// VKRBayesTest: which outputs and microphones work, from every measurement: every assignment of a
// failure mode to each output and microphone (a VKRPossibility) starts from its priors, is updated
// by each measurement's likelihood under it, and the most probable one (ties to the later) gives one
// status per component.
//
// Invariants: the failure-mode keys go in code-point order; at most kVKRMaximumPossibilities
// possibilities (K^(I+O) in 64-bit integers, checked before anything is allocated); every mode needs
// a numeric status. A run refused for either answers none (logged at level 3). Likelihoods are
// looked up once per measurement and pair of modes.
#pragma once

#include "VKRSignalData.h"

#include <foundation/value.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace Diagnostics {

inline constexpr uint64_t kVKRMaximumPossibilities = 1000000;

class VKRPossibility {
public:
    VKRPossibility() = default;
    VKRPossibility(std::vector<uint32_t> inputs, std::vector<uint32_t> outputs,
                   const std::vector<std::string> *keys)
        : inputs_(std::move(inputs)), outputs_(std::move(outputs)), keys_(keys) {}
    std::optional<std::string> getWorkingOfInput(size_t index) const;
    std::optional<std::string> getWorkingOfOutput(size_t index) const;
    const std::vector<uint32_t> &inputModes() const { return inputs_; }
    const std::vector<uint32_t> &outputModes() const { return outputs_; }
    double probability = 1.0;

private:
    std::vector<uint32_t> inputs_, outputs_; // mode indexes into the keys
    const std::vector<std::string> *keys_ = nullptr;
};

class VKRBayesTest {
public:
    VKRBayesTest(uint32_t inputCount, uint32_t outputCount, platform::Value failureModes,
                 platform::Value initialDistribution);

    // {"input": [status...], "output": [status...]}, or none when refused.
    std::optional<platform::Value> runBayesTestWithTestCase(const std::vector<VKRDecibelResult> &testCase,
                                                            const platform::Value &probabilityData);

    const std::vector<std::string> &failKeys() const { return failKeys_; }
    const std::vector<VKRPossibility> &possibilities() const { return possibilities_; }
    bool constructPossibilities();
    void observeDBResult(const VKRDecibelResult &result);
    const VKRPossibility &mostLikely() const;
    platform::Value evaluateResults() const;

private:
    uint32_t inputCount_, outputCount_;
    platform::Value failureModes_, initialDistribution_, probabilityData_;
    std::vector<std::string> failKeys_;
    std::vector<int64_t> statuses_;
    std::vector<VKRPossibility> possibilities_;
    VKRPossibility empty_;
};

} // namespace Diagnostics
