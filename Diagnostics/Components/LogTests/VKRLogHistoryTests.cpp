/*
 * Turns a table of rows into runnable tests that each publish one section of log data. A factory
 * found by test ID builds the operation, whose main() takes the device, reads values through the
 * replaceable sources and lines through the device's log utilities, then stores the results.
 * Results must be set before finish(), and each path through the main() methods does so, also when
 * there is no device. Factories and history tests hold references into the row table, which
 * therefore has to live, unchanged, as long as the process.
 */
#include "VKRLogHistoryTests.h"

#include "VKRLogTestDevice.h"

#include <VKRDevice.h>

namespace Diagnostics {

namespace {

using platform::Value;
using Key = VKRLogSectionKey;

// An empty input becomes an empty array and not null, so a "lines" field keeps its type when
// nothing matched.
Value linesOf(const std::vector<std::string> &lines) {
    Value::Array out;
    out.reserve(lines.size());
    for (const auto &line : lines)
        out.emplace_back(line);
    return Value(std::move(out));
}

// An empty list gives an empty array, for which getLogLinesForLogIds returns nothing without
// reading a log.
Value idsOf(const std::vector<std::string> &ids) {
    Value::Array out(ids.begin(), ids.end());
    return Value(std::move(out));
}

} // namespace

// Each row sets the answer's section name and its fields; the identifiers matter only where the
// keys include lines, so 3733 has none. Rows may share a section: 3738 and 3745 both answer
// "backup" from the same identifiers and differ in test ID and class name.
const std::vector<VKRLogHistoryRow> &VKRLogHistoryRows() {
    static const std::vector<VKRLogHistoryRow> kRows = {
        {3732,
         "VKRUsageProfileTest",
         {"1", "2", "3"},
         "usage",
         {Key::currentUsageTime, Key::currentStandbyTime, Key::batteryLevel, Key::logCreatedDate,
          Key::lines}},
        {3733, "VKRVersionTest", {}, "version", {Key::logCreatedDate, Key::systemVersion, Key::deviceType}},
        {3734, "VKRAppCrashHistoryTest", {"109", "116"}, "appCrash", {Key::logCreatedDate, Key::lines}},
        {3735, "VKRAppHangHistoryTest", {"109", "116"}, "appHang", {Key::logCreatedDate, Key::lines}},
        {3736,
         "VKRAppExceededMemoryUsageHistoryTest",
         {"198"},
         "appMemory",
         {Key::logCreatedDate, Key::lines}},
        {3737,
         "VKRUnsupportedAppTest",
         {"109", "116", "198"},
         "unsupportedApp",
         {Key::deviceVersion, Key::lines}},
        {2386,
         "VKRUncleanShutdownHistoryTest",
         {"110", "115"},
         "shutdown",
         {Key::logCreatedDate, Key::lines}},
        {3738, "VKRBackupHistoryTest", {"backup"}, "backup", {Key::logCreatedDate, Key::lines}},
        {3745, "VKRBackupRestoreHistoryTest", {"backup"}, "backup", {Key::logCreatedDate, Key::lines}},
        {3739, "VKRQuilletUsageTest", {"189"}, "Quillet", {Key::lines}},
        {3740, "VKRVispenUsageTest", {"191"}, "vispen", {Key::lines}},
        {3741, "VKRCellularCallStatisticsTest", {"195"}, "callStatistics", {Key::lines}},
        {3744,
         "VKRTemperatureHistoryTest",
         {"ThermalUIAlertEnter", "ThermalUIAlertExit", "ThermalLevel"},
         "thermal",
         {Key::lines}},
        {3742, "VKRBatteryFullyChargedTest", {"1", "2", "3"}, "fullCharge", {Key::lines}},
    };
    return kRows;
}

void VKRLogHistoryTest::main() {
    auto owner = device();
    if (!owner) {
        // Without a device the answer has no section at all, unlike the battery test, which still
        // names its section and sets it to null.
        setResults(Value::dictionary());
        finish();
        return;
    }
    const VKRLogTestDeviceValues &sources = VKRLogTestDeviceValueSources();
    Value section = Value::dictionary();
    // Refers into section, so it may be used only until section is moved into the results.
    auto &fields = *section.asDictionary();
    // Only the row's keys appear in the answer. A source with nothing to give still leaves its
    // key, holding null.
    for (Key key : row_.keys) {
        switch (key) {
        case Key::currentUsageTime:
            fields["currentUsageTime"] = VKRLogTestDeviceValue(sources.currentUsageTime, *owner);
            break;
        case Key::currentStandbyTime:
            fields["currentStandbyTime"] = VKRLogTestDeviceValue(sources.currentStandbyTime, *owner);
            break;
        case Key::batteryLevel:
            fields["batteryLevel"] = VKRLogTestDeviceValue(sources.batteryLevel, *owner);
            break;
        case Key::logCreatedDate:
            fields["logCreatedDate"] = VKRLogTestDeviceValue(sources.createdAtDateString, *owner);
            break;
        case Key::systemVersion:
            // Shares its field with Key::deviceVersion below, so a row listing both would keep the
            // later one; 3733 uses this key and 3737 the other.
            fields["deviceVersion"] = VKRLogTestDeviceValue(sources.systemVersion, *owner);
            break;
        case Key::deviceVersion:
            fields["deviceVersion"] = VKRLogTestDeviceValue(sources.deviceVersion, *owner);
            break;
        case Key::deviceType:
            fields["deviceType"] = VKRLogTestDeviceValue(sources.deviceType, *owner);
            break;
        case Key::lines:
            // The first such request on a log utility object reads the general logs; later tests
            // on the same object select from the kept lines.
            fields["lines"] = linesOf(owner->logging()->getLogLinesForLogIds(idsOf(row_.logIds)));
            break;
        }
    }
    setResults(Value::dictionary({{row_.section, std::move(section)}}));
    finish();
}

void VKRBatteryCapacityTest::main() {
    auto owner = device();
    std::optional<Value::Dictionary> gauge;
    if (owner)
        gauge = owner->logging()->getGasGaugeData();
    // A missing device and a gauge that could not be read give the same answer, a null "battery".
    setResults(Value::dictionary({{"battery", gauge ? Value(std::move(*gauge)) : Value()}}));
    finish();
}

void VKRPowerLogDataTest::main() {
    auto owner = device();
    std::string path;
    // The && skips the collection when there is no device. The path is filled only on success, so
    // it is used below only when collected is true.
    bool collected = owner && owner->logging()->collectLogfile(&path, kVKRCollectPowerLogs);
    setResultsFilename(collected ? std::optional<std::string>(path) : std::nullopt);
    setResults(Value::dictionary());
    finish();
}

const std::map<int64_t, std::function<std::shared_ptr<VKRTestOperation>()>> &VKRLogTestFactories() {
    static const auto kFactories = [] {
        std::map<int64_t, std::function<std::shared_ptr<VKRTestOperation>()>> factories;
        // Capturing by reference is sound because row is an element of the static table; a loop
        // over a copy would leave the factories with dangling references.
        for (const auto &row : VKRLogHistoryRows())
            factories[row.testID] = [&row] { return std::make_shared<VKRLogHistoryTest>(row); };
        // Assigned after the rows, so a row with the same ID would be replaced without notice;
        // test IDs have to stay distinct.
        factories[kVKRBatteryCapacityTestID] = [] { return std::make_shared<VKRBatteryCapacityTest>(); };
        factories[kVKRPowerLogDataTestID] = [] { return std::make_shared<VKRPowerLogDataTest>(); };
        return factories;
    }();
    return kFactories;
}

} // namespace Diagnostics
