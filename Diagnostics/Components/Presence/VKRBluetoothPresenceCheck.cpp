#include "VKRBluetoothPresenceCheck.h"

namespace Diagnostics {

platform::Value VKRBluetoothPresenceCheck::checkPresence(const VKRSubIdentifier &) {
    return platform::Value(2101);
}

} // namespace Diagnostics
