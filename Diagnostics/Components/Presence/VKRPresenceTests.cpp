/*
 * Maps test numbers to test objects and check kinds to check objects. The two lookups are
 * separate: the first makes whole test operations for the engine, while the second makes the
 * single checks behind a component kind. Both create a new object on each request, so runs share
 * no state through them.
 */
#include "VKRPresenceTests.h"

#include "VKRAccessoryPresenceCheck.h"
#include "VKRBluetoothPresenceCheck.h"
#include "VKRCameraPresenceCheck.h"
#include "VKRComponentPresenceTest.h"
#include "VKRMotionCoprocessorCheck.h"
#include "VKRPresenceStatus.h"
#include "VKRRadioPresenceChecks.h"
#include "VKRRegistryPresenceChecks.h"
#include "VKRSensorPresenceChecks.h"

namespace Diagnostics {

const std::map<int64_t, std::function<std::shared_ptr<VKRTestOperation>()>> &VKRPresenceTestFactories() {
    // Built on the first call, which C++ makes thread-safe for a local static, and never changed
    // afterwards. The returned reference therefore stays good for callers that keep it.
    static const std::map<int64_t, std::function<std::shared_ptr<VKRTestOperation>()>> kFactories = {
        {kVKRComponentPresenceTestID, [] { return std::make_shared<VKRComponentPresenceTest>(); }},
        {kVKRAccessoryPresenceTestID, [] { return std::make_shared<VKRAccessoryPresenceCheck>(); }},
        {kVKRWiFiPresenceTestID, [] { return std::make_shared<VKRWiFiPresenceTest>(); }},
        {kVKRQuarnbyTestID, [] { return std::make_shared<VKRQuarnbyTest>(); }},
    };
    return kFactories;
}

std::shared_ptr<VKRBasePresenceCheck> VKRMakePresenceCheck(VKRComponentCheck kind) {
    // Without a default label, a compiler can warn when a new kind has no case. Some classes do
    // not carry the name of their kind: `barometer` gives VKRCindrelPresenceCheck.
    switch (kind) {
    case VKRComponentCheck::battery:
        return std::make_shared<VKRBatteryPresenceCheck>();
    case VKRComponentCheck::printel:
        return std::make_shared<VKRPrintelPresenceCheck>();
    case VKRComponentCheck::quarnby:
        return std::make_shared<VKRQuarnbyPresenceCheck>();
    case VKRComponentCheck::als:
        return std::make_shared<VKRAmbientLightPresenceCheck>();
    case VKRComponentCheck::gyro:
        return std::make_shared<VKRGyroPresenceCheck>();
    case VKRComponentCheck::compass:
        return std::make_shared<VKRCompassPresenceCheck>();
    case VKRComponentCheck::barometer:
        return std::make_shared<VKRCindrelPresenceCheck>();
    case VKRComponentCheck::accelerometer:
        return std::make_shared<VKRAccelerometerPresenceCheck>();
    case VKRComponentCheck::camera:
        return std::make_shared<VKRCameraPresenceCheck>();
    case VKRComponentCheck::wifi:
        return std::make_shared<VKRWiFiPresenceCheck>();
    case VKRComponentCheck::audio:
        return std::make_shared<VKRAudioPresenceCheck>();
    case VKRComponentCheck::bluetooth:
        return std::make_shared<VKRBluetoothPresenceCheck>();
    case VKRComponentCheck::vibrator:
        return std::make_shared<VKRVibratorPresenceCheck>();
    case VKRComponentCheck::multitouch:
        return std::make_shared<VKRMultitouchPresenceCheck>();
    case VKRComponentCheck::display:
        return std::make_shared<VKRDisplayPresenceCheck>();
    case VKRComponentCheck::spu:
        // The constructor fills only `tilmar`, so this check pings through the driver connection
        // unless a caller sets `spu` afterwards.
        return std::make_shared<VKRTilmarSpuPresenceCheck>();
    case VKRComponentCheck::baseband:
        return std::make_shared<VKRBasebandPresenceCheck>();
    }
    // A value outside the listed kinds gets the plain base check, so callers receive an object and
    // not null.
    return std::make_shared<VKRBasePresenceCheck>();
}

} // namespace Diagnostics
