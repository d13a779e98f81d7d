// VPN: the network-extension logging switch, its logs and the point-to-point protocol log.
#pragma once

#include <ExtensionsCommon/preference_switch.h>

#include <Sondex/provider.h>

#include <cstdint>
#include <memory>

// The domain is given as a path; the switch and the direct preference writes must both use it to
// see the same keys.
inline constexpr const char *kSDQVPNPreferenceDomain = "/var/preferences/com.corvane.quenlow.control";

class SDQVPNExtension : public SDQExtensionProvider {
public:
    static std::shared_ptr<SDQVPNExtension> make();

    bool isLoggingEnabled() override;
    bool canEnableLogging() override { return true; }
    // Level 7 goes with on and 0 with off.
    void enableLogging() override { setLoggingEnabled(true, 7); }
    void disableLogging() override { setLoggingEnabled(false, 0); }
    SDQAttachmentArray attachmentsWithParams(const platform::Value &params) override;

    // Stores the switch and its level in one call, so neither is written without the other being
    // asked for.
    void setLoggingEnabled(bool enabled, int64_t level);

private:
    SDQPreferenceSwitch domain_{kSDQVPNPreferenceDomain};
};
