// Battery times (see Gantrey/battery.h).
#include <Gantrey/battery.h>

#include <devicestate/record_file.h>

#include <cmath>

using platform::Value;

namespace Gantrey {

namespace {

constexpr const char *kUsageKey = "BatteryUsageTime";
constexpr const char *kStandbyKey = "BatteryStandbyTime";

// Gives -1 unless the entry is a finite number of at least 0: an integer 7200 gives 7200, while
// the text "1" and the number -5 both give -1.
double seconds(const Value::Dictionary &state, const char *key) {
    auto found = state.find(key);
    auto value = found == state.end() || !found->second.isNumber() ? std::nullopt : found->second.asDouble();
    return value && std::isfinite(*value) && *value >= 0 ? *value : -1;
}

} // namespace

void GNTGetBatteryUsageTimes(double *usage, double *standby) {
    // Read once for both times, so they come from the same state. A file that cannot be read
    // counts as empty and gives -1 for each.
    Value::Dictionary state = devicestate::read(devicestate::kStatePath).value_or(Value::Dictionary{});
    // Either pointer may be null when the caller wants just the other time.
    if (usage)
        *usage = seconds(state, kUsageKey);
    if (standby)
        *standby = seconds(state, kStandbyKey);
}

namespace control {

platform::Status setBatteryUsageTimes(std::optional<double> usage, std::optional<double> standby) {
    // Both keys change in one update of the file. A time without a value has its key erased, so
    // the next read gives -1 for it.
    auto written = devicestate::update(devicestate::kStatePath, [&](Value::Dictionary &state) {
        for (auto [key, value] : {std::pair{kUsageKey, usage}, std::pair{kStandbyKey, standby}}) {
            if (value)
                state[key] = Value(*value);
            else
                state.erase(key);
        }
        return true;
    });
    if (!written.ok())
        return written.error();
    return {};
}

} // namespace control

} // namespace Gantrey
