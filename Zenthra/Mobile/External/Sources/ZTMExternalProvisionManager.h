// ZTMExternalProvisionManager: this flavour's built-in server certificates (from the settings'
// Base64 DER text) and the built-in key version "0".
#pragma once

#include <ZTMProvisionManager.h>

class ZTMExternalProvisionManager : public ZTMProvisionManager {
public:
    using ZTMProvisionManager::ZTMProvisionManager;

    platform::security::CertificateRef defaultPublicKeyCertificateForRealm(std::string_view realm) override;
    std::optional<std::string> defaultPublicKeyVersionForRealm(std::string_view) override { return "0"; }
};
