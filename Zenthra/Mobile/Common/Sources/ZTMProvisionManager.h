// ZTMProvisionManager: which server public key and key version a realm's tokens use: the
// certificate the service last sent (kept in the keychain, named by the realm's preferences), else
// the built-in one with version "0". Stores a new certificate only after it verifies.
//
// Invariants:
// - A stored or built-in certificate is trusted as it is (the built-in one is the pin; a stored one
//   was verified on arrival); only its key is taken.
// - A new certificate that fails the basic X.509 evaluation (anchored, valid now) touches nothing.
// - A failed store removes nothing and leaves both preferences; on success no other item with the
//   same label remains, and label and version are written, in that order.
#pragma once

#include "ZTMKeychainManager.h"
#include "ZTMSettings.h"

#include <security/certificate.h>
#include <security/key.h>

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

class ZTMProvisionManagerProtocol {
public:
    virtual ~ZTMProvisionManagerProtocol() = default;
    virtual platform::security::KeyRef publicKeyForRealm(std::string_view realm) = 0;
    virtual std::string publicKeyVersionForRealm(std::string_view realm) = 0;
    virtual bool setPublicKeyWithCertificate(const platform::security::CertificateRef &certificate,
                                             std::optional<std::string_view> version,
                                             std::string_view realm) = 0;
    virtual void clearPublicKeyForRealm(std::string_view realm) = 0;
    virtual platform::security::CertificateRef
    defaultPublicKeyCertificateForRealm(std::string_view realm) = 0;
    virtual std::optional<std::string> defaultPublicKeyVersionForRealm(std::string_view realm) = 0;
    virtual std::optional<platform::Value> deviceIdentityForRealm(std::string_view) { return std::nullopt; }
    virtual std::vector<platform::security::CertificateRef>
    deviceIdentityCertificatesForRealm(std::string_view) {
        return {};
    }
    virtual void clearDeviceIdentityForRealm(std::string_view) {}
    virtual bool isDeviceIdentityValidForRealm(std::string_view) { return false; }
};

class ZTMProvisionManager : public ZTMProvisionManagerProtocol {
public:
    ZTMProvisionManager(std::shared_ptr<ZTMSettings> settings, std::shared_ptr<ZTMKeychainManager> keychain);
    // The provisioning manager of the default factory (null without one).
    static std::shared_ptr<ZTMProvisionManagerProtocol> sharedInstance();

    platform::security::KeyRef publicKeyForRealm(std::string_view realm) override;
    std::string publicKeyVersionForRealm(std::string_view realm) override;
    bool setPublicKeyWithCertificate(const platform::security::CertificateRef &certificate,
                                     std::optional<std::string_view> version,
                                     std::string_view realm) override;
    void clearPublicKeyForRealm(std::string_view realm) override;
    platform::security::CertificateRef defaultPublicKeyCertificateForRealm(std::string_view) override {
        return nullptr;
    }
    std::optional<std::string> defaultPublicKeyVersionForRealm(std::string_view) override {
        return std::nullopt;
    }

protected:
    ZTMSettings &settings() { return *settings_; }

private:
    platform::security::CertificateRef storedCertificate(const std::string &label) const;

    std::shared_ptr<ZTMSettings> settings_;
    std::shared_ptr<ZTMKeychainManager> keychain_;
};
