// VKRComponentPresenceTest (2749): runs the presence check of the component type its predicates name
// and writes the check's status, serial and data into its record. Each test object makes its own
// checks on first use, so two tests never share one; the type map from names to the test's checks is
// made once per process.
#pragma once

#include "VKRBasePresenceCheck.h"
#include "VKRRecordTest.h"

#include <array>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace Diagnostics {

class VKRComponentPresenceTest;

// The checks of the map, in the order the map is built.
enum class VKRComponentCheck {
    battery,
    printel,
    quarnby,
    als,
    gyro,
    compass,
    barometer,
    accelerometer,
    camera,
    wifi,
    audio,
    bluetooth,
    vibrator,
    multitouch,
    display,
    spu,
    baseband,
};
inline constexpr size_t kVKRComponentCheckCount = 17;

using VKRPresenceFunction = std::function<std::shared_ptr<VKRBasePresenceCheck>(VKRComponentPresenceTest &)>;
using VKRPresenceMap = std::vector<std::pair<std::string, VKRPresenceFunction>>;

class VKRComponentPresenceTest : public VKRRecordTest {
public:
    std::string className() const override { return "VKRComponentPresenceTest"; }

    static const VKRPresenceMap &mapToPresenceFunction();

    // The check of a kind, made on first use (with this test's device); set replaces it.
    std::shared_ptr<VKRBasePresenceCheck> check(VKRComponentCheck kind);
    void setCheck(VKRComponentCheck kind, std::shared_ptr<VKRBasePresenceCheck> check);

    platform::Value pullSerialNumbers();
    platform::Value localTest();

protected:
    void run() override;

private:
    std::array<std::shared_ptr<VKRBasePresenceCheck>, kVKRComponentCheckCount> checks_;
};

// A new check object of a kind (its own initialiser).
std::shared_ptr<VKRBasePresenceCheck> VKRMakePresenceCheck(VKRComponentCheck kind);

} // namespace Diagnostics
