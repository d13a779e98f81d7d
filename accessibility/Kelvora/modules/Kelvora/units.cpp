// Whether the locale measures in imperial units, asked of a length formatter once per process.
#include "kelvora.h"

#include <axrt/formatting.h>
#include <axrt/runtime.h>

#include <optional>

namespace {

// The formatter's inch, foot, yard and mile units.
constexpr int kImperialUnitBits = 0x500;

std::optional<bool> &imperialFlag() {
    static std::optional<bool> flag;
    return flag;
}

// A fresh runtime (tests) asks the locale again.
[[maybe_unused]] const bool kResetRegistered = axcommon::registerWithRuntime(
    [](axrt::Runtime &runtime) { runtime.addResetHook([] { imperialFlag().reset(); }); });

} // namespace

extern "C" AX_EXPORT bool accessibilityUseImperialUnits() {
    std::optional<bool> &flag = imperialFlag();
    if (!flag)
        flag = (axrt::AXLengthFormatterUnitForMeters(1.0) & kImperialUnitBits) != 0;
    return *flag;
}
