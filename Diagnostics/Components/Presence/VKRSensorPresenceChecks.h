// The five HID sensor checks: each samples its sensor for 2 s at its interval and answers 0 when a
// sample arrived, its not-found status when none did, or the manager's 2140/2141.
#pragma once

#include "VKRHIDEventManager.h"

namespace Diagnostics {

class VKRAmbientLightPresenceCheck : public VKRHIDEventManager {
public:
    VKRAmbientLightPresenceCheck();
    platform::Value checkPresence(const VKRSubIdentifier &identifier) override;
    bool enTestMode = false;
    bool enMonitorMode = false;
    int32_t placement = 0;
};

class VKRAccelerometerPresenceCheck : public VKRHIDEventManager {
public:
    VKRAccelerometerPresenceCheck();
    platform::Value checkPresence(const VKRSubIdentifier &identifier) override;
};

class VKRGyroPresenceCheck : public VKRHIDEventManager {
public:
    VKRGyroPresenceCheck();
    platform::Value checkPresence(const VKRSubIdentifier &identifier) override;
    bool getTemperature = false;
    double lastTimestamp = 0;
};

class VKRCompassPresenceCheck : public VKRHIDEventManager {
public:
    VKRCompassPresenceCheck();
    platform::Value checkPresence(const VKRSubIdentifier &identifier) override;
};

class VKRCindrelPresenceCheck : public VKRHIDEventManager {
public:
    VKRCindrelPresenceCheck();
    platform::Value checkPresence(const VKRSubIdentifier &identifier) override;
};

} // namespace Diagnostics
