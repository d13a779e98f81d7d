/*
 * Checks the device property first and reads the user default only if that passes; an integer 1 is
 * not a boolean and fails.
 */
#include <ExtensionsCommon/internal_install_gate.h>

#include <Tessivo/device_property.h>
#include <foundation/user_defaults.h>

bool SDQInternalInstallGate() {
    auto property = Tessivo::deviceProperty(kSDQInternalInstallProperty);
    if (!property || !property->isBoolean() || property->asBool() != true)
        return false;
    int64_t mode = platform::UserDefaults::standard().integerForKey(kSDQInternalModeDefault);
    return mode == 0 || mode == 2;
}
