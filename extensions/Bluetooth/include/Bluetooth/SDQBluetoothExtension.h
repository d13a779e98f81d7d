// Bluetooth: the Bluetooth daemon's diagnostic logging switch (mode and level, which the daemon reads
// again on its user signal 2) and its three log files.
#pragma once

#include <ExtensionsCommon/preference_switch.h>

#include <Sondex/provider.h>

#include <memory>
#include <string>

inline constexpr const char *kSDQBluetoothPreferenceDomain =
    "/var/mobile/Library/Preferences/com.corvane.Bluewren.debug";

class SDQBluetoothExtension : public SDQExtensionProvider {
public:
    static std::shared_ptr<SDQBluetoothExtension> make();

    bool isLoggingEnabled() override;
    bool canEnableLogging() override { return true; }
    void enableLogging() override { setLoggingEnabled(true, "Notice"); }
    void disableLogging() override { setLoggingEnabled(false, "Error"); }
    SDQAttachmentArray attachmentsWithParams(const platform::Value &params) override;

    void setLoggingEnabled(bool enabled, const std::string &level);

private:
    SDQPreferenceSwitch domain_{kSDQBluetoothPreferenceDomain};
};
