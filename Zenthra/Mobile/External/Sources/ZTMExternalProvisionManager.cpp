// ZTMExternalProvisionManager: the built-in certificate of a realm, decoded from the settings.
#include "ZTMExternalProvisionManager.h"

#include <ZTFEncryption.h>

platform::security::CertificateRef
ZTMExternalProvisionManager::defaultPublicKeyCertificateForRealm(std::string_view realm) {
    auto text = settings().defaultPublicKeyStringForRealm(realm);
    if (!text)
        return nullptr;
    auto der = ZTFDecodeBase64(*text);
    if (!der || der->empty())
        return nullptr;
    return platform::security::Certificate::fromDER(*der);
}
