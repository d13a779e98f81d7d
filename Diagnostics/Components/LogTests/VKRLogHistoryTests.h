// The log-history, battery and power-log tests: each answers one section from its device's logs
// (VKRLogUtilities) and device values; the power-log data test hands the engine its archive as the
// result file. The history tests differ only in their row (identifiers, section, keys).
#pragma once

#include <VKRTestOperation.h>

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace Diagnostics {

inline constexpr int64_t kVKRBatteryCapacityTestID = 2389;
inline constexpr int64_t kVKRPowerLogDataTestID = 3743;

// The keys a history section may carry.
enum class VKRLogSectionKey {
    currentUsageTime,
    currentStandbyTime,
    batteryLevel,
    logCreatedDate,
    lines,
    systemVersion, // answered as "deviceVersion"
    deviceVersion,
    deviceType,
};

struct VKRLogHistoryRow {
    int64_t testID;
    const char *className;
    std::vector<std::string> logIds;
    const char *section;
    std::vector<VKRLogSectionKey> keys;
};

const std::vector<VKRLogHistoryRow> &VKRLogHistoryRows();

class VKRLogHistoryTest : public VKRTestOperation {
public:
    explicit VKRLogHistoryTest(const VKRLogHistoryRow &row) : row_(row) {}
    std::string className() const override { return row_.className; }
    void main() override;

private:
    const VKRLogHistoryRow &row_;
};

class VKRBatteryCapacityTest : public VKRTestOperation {
public:
    std::string className() const override { return "VKRBatteryCapacityTest"; }
    void main() override;
};

class VKRPowerLogDataTest : public VKRTestOperation {
public:
    std::string className() const override { return "VKRPowerLogDataTest"; }
    void main() override;
};

// The tests of this folder in the engine's registry, each a factory of a fresh test object.
const std::map<int64_t, std::function<std::shared_ptr<VKRTestOperation>()>> &VKRLogTestFactories();

} // namespace Diagnostics
