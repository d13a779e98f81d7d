/*
 * Both calls pass their test hook first; then one runs a block and drops its exceptions, while the
 * other answers a flag, where a set answer spares the property lookup.
 */
#include "seams.h"

#include <FaultledgerSupport/report_calls.h>

#include <Tessivo/device_property.h>

using FaultledgerSupport::seams::Call;

void FLSLogSafely(const std::function<void()> &block) {
    FaultledgerSupport::seams::before(Call::LogSafely);
    if (!block)
        return;
    try {
        block();
    } catch (...) {
    }
}

bool IsCarryDeviceWithStallmonEnabled() {
    FaultledgerSupport::seams::before(Call::CarryDevice);
    if (auto set = FaultledgerSupport::seams::answers().carryDevice)
        return *set;
    auto value = Tessivo::deviceProperty(kFLSCarryDeviceWithStallmonEnabledKey);
    return value && value->asBool().value_or(false);
}
