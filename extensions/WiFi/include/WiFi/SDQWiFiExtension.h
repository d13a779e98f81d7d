// WiFi: the Wi-Fi crash-log folder, after a fresh dump on internal installs; when the dumper cannot
// be reached, a driver capture instead, handed over zipped with the plain Wi-Fi logs.
#pragma once

#include <Sondex/provider.h>

#include <foundation/clock.h>

#include <memory>

// Each service gets this long to answer (on the platform clock).
inline const platform::Duration kSDQWiFiServiceWait = platform::seconds(60);
inline const platform::Duration kSDQWiFiCaptureSettle = platform::seconds(9);

class SDQWiFiExtension : public SDQExtensionProvider {
public:
    static std::shared_ptr<SDQWiFiExtension> make();

    bool isLoggingEnabled() override;
    SDQAttachmentArray attachmentsWithParams(const platform::Value &params) override;
};
