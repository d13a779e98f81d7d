// VKRBluetoothPresenceCheck ("Bluetooth"): attaches to the Bluetooth session service, powers the
// radio on when it is off, runs one discovery scan and powers the radio back off; present when the
// scan started and stopped.
#pragma once

#include "VKRBasePresenceCheck.h"

namespace Diagnostics {

class VKRBluetoothPresenceCheck : public VKRBasePresenceCheck {
public:
    platform::Value checkPresence(const VKRSubIdentifier &identifier) override;
};

} // namespace Diagnostics
