// The checks that decide with one registry lookup or property read: the audio codec, the multitouch
// controller, the vibrator and the display; and the battery, whose answer is its serial number.
#pragma once

#include "VKRBasePresenceCheck.h"

namespace Diagnostics {

class VKRAudioPresenceCheck : public VKRBasePresenceCheck {
public:
    platform::Value checkPresence(const VKRSubIdentifier &identifier) override;
};

class VKRMultitouchPresenceCheck : public VKRBasePresenceCheck {
public:
    platform::Value checkPresence(const VKRSubIdentifier &identifier) override;
};

class VKRVibratorPresenceCheck : public VKRBasePresenceCheck {
public:
    platform::Value checkPresence(const VKRSubIdentifier &identifier) override;
};

class VKRDisplayPresenceCheck : public VKRBasePresenceCheck {
public:
    platform::Value checkPresence(const VKRSubIdentifier &identifier) override;
};

class VKRBatteryPresenceCheck : public VKRBasePresenceCheck {
public:
    platform::Value checkPresence(const VKRSubIdentifier &identifier) override;
    std::optional<platform::Value> serialNumber(const VKRSubIdentifier &identifier) override;
};

// Entries of the service plane whose "name" is `name`; the handles found are released here.
bool VKRServicePlaneHasName(const char *name, int capacity);

} // namespace Diagnostics
